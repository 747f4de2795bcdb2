// View animations: the model changes at once; only the completion waits, on the main
// run loop's clock.
#include <map>
#include <memory>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIView.h"

namespace {

struct Animation;

struct Animations {
  uint64_t nextId = 1;
  // Pending animations by id, so removals end them in the order they began. Each is
  // owned by its timer: work the main loop drops (a program run's end) takes the
  // animation and what its completion holds with it, while the program still stands.
  std::map<uint64_t, std::weak_ptr<Animation>> pending;
  // Open blocks; a null entry is performWithoutAnimation.
  std::vector<std::shared_ptr<Animation>> open;
};

Animations& animations() {
  // Never destroyed: a timer dropped late in the process ends its animation after
  // static destruction began.
  static Animations* a = new Animations();
  return *a;
}

struct Animation {
  uint64_t id = 0;
  vor::WorkId timer = 0;
  std::vector<rt::WeakRef<UIView>> views;
  std::function<void(bool)> completion;

  ~Animation() {
    auto& pending = animations().pending;
    auto it = pending.find(id);
    if (it != pending.end() && it->second.expired()) pending.erase(it);
  }

  bool touched(const UIView* v) const {
    for (auto& w : views) {
      if (w.lock().get() == v) return true;
    }
    return false;
  }
};

void finish(const std::shared_ptr<Animation>& a) {
  auto& all = animations();
  auto it = all.pending.find(a->id);
  if (it == all.pending.end()) return;
  all.pending.erase(it);
  if (a->completion) a->completion(true);
}

// Pops the open block even when the changes throw.
struct OpenBlock {
  explicit OpenBlock(std::shared_ptr<Animation> a) { animations().open.push_back(std::move(a)); }
  ~OpenBlock() { animations().open.pop_back(); }
  OpenBlock(const OpenBlock&) = delete;
  OpenBlock& operator=(const OpenBlock&) = delete;
};

}  // namespace

void UIView::noteAnimatableChange() {
  auto& open = animations().open;
  if (open.empty() || !open.back()) return;
  Animation& a = *open.back();
  if (!a.touched(this)) a.views.emplace_back(this);
}

void UIView::animateWithDuration(double duration, double delay, UIViewAnimationOptions,
                                 const std::function<void()>& changes, std::function<void(bool)> completion) {
  auto a = std::make_shared<Animation>();
  a->id = animations().nextId++;
  a->completion = std::move(completion);
  {
    OpenBlock block(a);
    if (changes) changes();
  }
  animations().pending[a->id] = a;
  double total = std::max(0.0, delay) + std::max(0.0, duration);
  a->timer = vor::RunLoop::main().after(vor::seconds(total), [a] { finish(a); });
}

void UIView::animateWithDuration(double duration, const std::function<void()>& changes,
                                 std::function<void(bool)> completion) {
  animateWithDuration(duration, 0, 0, changes, std::move(completion));
}

void UIView::performWithoutAnimation(const std::function<void()>& changes) {
  OpenBlock block(nullptr);
  if (changes) changes();
}

void CALayer::removeAllAnimations() {
  VOR_CHECK_MAIN_THREAD("layer changes");
  auto& all = animations();
  std::vector<std::shared_ptr<Animation>> ended;
  for (auto it = all.pending.begin(); it != all.pending.end();) {
    std::shared_ptr<Animation> a = it->second.lock();
    if (a && a->touched(view_)) {
      ended.push_back(std::move(a));
      it = all.pending.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& a : ended) {
    vor::RunLoop::main().cancel(a->timer);
    if (a->completion) vor::RunLoop::main().post([c = std::move(a->completion)] { c(false); });
  }
}
