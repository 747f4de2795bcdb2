#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vor {

namespace {

struct Entry {
  NotificationCenter::Token token = 0;
  const void* observer = nullptr;
  std::string name;
  bool anySender = true;
  rt::WeakRef<rt::Object> sender;
  NotificationCenter::Handler handler;
  // Guarded by Impl::m.
  bool removed = false;
  std::vector<std::thread::id> delivering;  // one element per call under way
};

using EntryPtr = std::shared_ptr<Entry>;

}  // namespace

// Handlers run unlocked. Entries (and the captures of their handlers) are released
// outside the lock, since a capture's destructor may post or remove observers.
struct NotificationCenter::Impl {
  std::mutex m;
  std::condition_variable delivered;
  std::vector<EntryPtr> entries;  // registration order
  Token nextToken = 1;

  // `posted` is the weak identity of the notification's sender. A dead sender's
  // identity is never handed to a later object at the same address, and nothing is
  // retained here (a release under the lock could run a destructor that re-enters).
  static bool matches(const Entry& e, const Notification& n, const void* posted) {
    if (e.name != n.name) return false;
    return e.anySender || (posted && e.sender.identity() == posted);
  }

  // Takes the removed entries out, then waits until no other thread is inside one of
  // their handlers, so the caller may free what the handlers use.
  template <class Pred>
  void remove(Pred pred) {
    std::vector<EntryPtr> gone;
    std::unique_lock<std::mutex> lk(m);
    for (auto i = entries.begin(); i != entries.end();) {
      if (pred(**i)) {
        (*i)->removed = true;
        gone.push_back(std::move(*i));
        i = entries.erase(i);
      } else {
        ++i;
      }
    }
    const auto self = std::this_thread::get_id();
    delivered.wait(lk, [&] {
      return std::all_of(gone.begin(), gone.end(), [&](const EntryPtr& e) {
        return std::all_of(e->delivering.begin(), e->delivering.end(),
                           [&](std::thread::id t) { return t == self; });
      });
    });
    lk.unlock();
  }
};

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may be removed by static destructors at exit.
  static NotificationCenter* center = new NotificationCenter();
  return *center;
}

NotificationCenter::NotificationCenter() : impl_(std::make_unique<Impl>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::Token NotificationCenter::addObserver(const void* observer, std::string name,
                                                          rt::Object* sender, Handler handler) {
  auto e = std::make_shared<Entry>();
  e->observer = observer;
  e->name = std::move(name);
  e->anySender = sender == nullptr;
  e->sender = sender;
  e->handler = std::move(handler);
  std::lock_guard<std::mutex> g(impl_->m);
  e->token = impl_->nextToken++;
  impl_->entries.push_back(std::move(e));
  return impl_->entries.back()->token;
}

void NotificationCenter::removeObserver(const void* observer, std::string_view name) {
  impl_->remove(
      [&](const Entry& e) { return e.observer == observer && (name.empty() || e.name == name); });
}

void NotificationCenter::removeObserver(Token token) {
  impl_->remove([&](const Entry& e) { return e.token == token; });
}

size_t NotificationCenter::observerCountForTesting() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->entries.size();
}

void NotificationCenter::post(std::string name, rt::Object* object, Json userInfo) {
  post(Notification{std::move(name), rt::Ref<rt::Object>(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& n) {
  std::vector<EntryPtr> targets;
  {
    const void* posted = n.object ? n.object->weakControl() : nullptr;
    std::lock_guard<std::mutex> g(impl_->m);
    for (const EntryPtr& e : impl_->entries) {
      if (Impl::matches(*e, n, posted)) targets.push_back(e);
    }
  }
  const auto self = std::this_thread::get_id();
  for (const EntryPtr& e : targets) {
    {
      std::lock_guard<std::mutex> g(impl_->m);
      if (e->removed) continue;
      e->delivering.push_back(self);
    }
    struct Done {
      Impl& impl;
      Entry& e;
      std::thread::id self;
      ~Done() {
        std::lock_guard<std::mutex> g(impl.m);
        e.delivering.erase(std::find(e.delivering.begin(), e.delivering.end(), self));
        impl.delivered.notify_all();
      }
    } done{*impl_, *e, self};
    e->handler(n);
  }
}

}  // namespace vor
