// Groups of web views, drags and paired animations (see LMRAppWindow.h).
#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAnimation.h"
#include "core/app/LMRWebviewGroup.h"
#include "platform/foundation/ThreadCheck.h"
#include "runtime/Boxing.h"
#include "runtime/Method.h"
#include "runtime/Send.h"

// Runs groups of web views of which one shows at a time, records drags and reports their end, and
// moves a web view together with a follower. A group starts with member 0 selected and may later
// be placed in a parent frame; each selection hides the other members through the window, so that
// plugins hear of it. Groups and drags sit in lists under the window's mutex, which is released
// before a selection is made or a delegate is called.
RT_DEFINE(LMRWebviewGroup, rt::Object, [](auto&) {})

LMRWebviewGroup::LMRWebviewGroup(std::string groupID, vor::Json styles, std::vector<rt::Ref<LMRCoreAppFrame>> members,
                                 LMRAppWindow* window)
    : window_(window), groupID_(std::move(groupID)), styles_(std::move(styles)), members_(std::move(members)) {}

std::vector<rt::Ref<LMRCoreAppFrame>> LMRWebviewGroup::subWebviews() const {
  std::lock_guard<std::mutex> g(mutex_);
  return members_;
}

int64_t LMRWebviewGroup::selectIndex() const {
  std::lock_guard<std::mutex> g(mutex_);
  return selectIndex_;
}

void LMRWebviewGroup::setSelectIndex(int64_t index) {
  // Works on a copy of the members, because showing and hiding reach plugins: one that asked this
  // group for its members under the lock would block on the mutex.
  std::vector<rt::Ref<LMRCoreAppFrame>> members = subWebviews();
  // An index out of range leaves the selection as it was; with two members only 0 and 1 pass, and
  // an empty group accepts none.
  if (index < 0 || index >= static_cast<int64_t>(members.size())) return;
  {
    std::lock_guard<std::mutex> g(mutex_);
    selectIndex_ = index;
  }
  rt::Ref<LMRAppWindow> window = window_.lock();
  for (size_t i = 0; i < members.size(); ++i) {
    bool hidden = static_cast<int64_t>(i) != index;
    if (window) {
      window->setFrameHidden(members[i].get(), hidden);
    } else {
      members[i]->setHidden(hidden);  // a group of no window: no plugin to tell
    }
    // Members are made without their pages: one is loaded once it shows.
    if (!hidden && members[i]->isInViewTree()) {
      if (std::string url = members[i]->takePendingLoad(); !url.empty()) members[i]->loadPage(url);
    }
  }
}

void LMRWebviewGroup::placeIn(LMRCoreAppFrame* parent) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (!parent) return;
  rt::Ref<LMRCoreAppFrame> keep(parent);
  bool error = false;
  CGRect area = KXPluginParamHelper::getValueFromJSRect(&styles_, parent->bounds().size, &error);
  // When the styles give an error, the members fill the parent.
  if (error) area = parent->bounds();
  for (const auto& m : subWebviews()) {
    // Skips the parent itself and any member that contains it, since attaching either would make a
    // loop in the view tree.
    if (m.get() == parent || parent->isDescendantOfView(m.get())) continue;
    if (m->superview().get() != parent) {
      m->removeFromSuperview();
      parent->appendNView(m.get(), m->frameID());
    }
    m->setFrame(area);
  }
  // Selecting again after attaching is what loads the shown member's page, as setSelectIndex
  // leaves it pending outside the view tree. A negative index becomes 0.
  int64_t selected = selectIndex();
  setSelectIndex(selected < 0 ? 0 : selected);
}

rt::Ref<LMRWebviewGroup> LMRAppWindow::createWebviewGroup(const vor::Json& styles, const std::string& groupID,
                                                          std::vector<rt::Ref<LMRCoreAppFrame>> members) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  // Must run before `members` is moved into the group. The mark makes showFrame and hideFrame
  // return early, so they cannot show a member beside the selected one.
  for (const auto& m : members) m->setBelongTo(LMRCoreAppFrame::kBelongToGroup);
  auto group = rt::make<LMRWebviewGroup>(groupID, styles, std::move(members), this);
  {
    std::lock_guard<std::mutex> g(mutex_);
    // An id names one group: a new group replaces the earlier one in the list.
    std::erase_if(groups_, [&](const auto& old) { return old->groupID() == groupID; });
    groups_.push_back(group);
  }
  group->setSelectIndex(0);
  return group;
}

rt::Ref<LMRWebviewGroup> LMRAppWindow::getWebviewGroupByID(const std::string& groupID) const {
  std::lock_guard<std::mutex> g(mutex_);
  for (const auto& group : groups_) {
    if (group->groupID() == groupID) return group;
  }
  return nullptr;
}

void LMRAppWindow::dragWebview(const vor::Json& webview, const vor::Json& options, const vor::Json& bind,
                               const vor::Json& trigger, const vor::Json& callbackId, rt::Object* delegate) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  std::lock_guard<std::mutex> g(mutex_);
  // Each call appends, so one web view may have several entries. The delegate is held weakly and a
  // recorded drag does not keep it alive.
  drags_.push_back(Drag{webview, options, bind, trigger, callbackId, rt::WeakRef<rt::Object>(delegate)});
}

std::vector<LMRAppWindow::Drag> LMRAppWindow::drags() const {
  std::lock_guard<std::mutex> g(mutex_);
  return drags_;
}

bool LMRAppWindow::endDrag(const std::string& webviewId, UIView* view, int64_t action) {
  rt::Ref<rt::Object> delegate;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Searches from the newest entry back and passes over those whose delegate is gone, so an
    // older entry with a living delegate can still answer.
    for (auto it = drags_.rbegin(); it != drags_.rend() && !delegate; ++it) {
      if (it->webview == vor::Json(webviewId)) delegate = it->delegate.lock();
    }
  }
  if (!delegate) return false;
  rt::SEL sel = rt::selIfKnown("drag_view:doAction:");
  if (!sel || !rt::findMethod(delegate->isa(), sel)) return false;
  rt::send<void>(delegate.get(), sel, static_cast<rt::Object*>(view), action);
  return true;
}

void LMRAppWindow::animationWithWebview(const vor::Json& webview, const vor::Json& follow, rt::Object* delegate,
                                        vor::Json context) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  auto frameOf = [this](const vor::Json& options) -> rt::Ref<LMRCoreAppFrame> {
    std::optional<std::string> id = KXPluginParamHelper::getStringValueInDict(&options, "webview");
    return id ? getFrameByIDWithOutClosing(*id) : nullptr;
  };
  rt::Ref<LMRCoreAppFrame> moved = webview.is_object() ? frameOf(webview) : nullptr;
  if (!moved) return;
  rt::Ref<LMRCoreAppFrame> follower = follow.is_object() ? frameOf(follow) : nullptr;
  CGRect area = bounds();
  // Only the origin changes, and a side without a readable length keeps its present value: a frame
  // at (0, 100) with a left of 40 and no top goes to (40, 100).
  auto target = [&](const vor::Json& options, const LMRCoreAppFrame* f) {
    CGRect r = f->frame();
    if (auto left = KXPluginParamHelper::getLengthValue(options.contains("left") ? &options["left"] : nullptr,
                                                        area.size.width)) {
      r.origin.x = *left;
    }
    if (auto top = KXPluginParamHelper::getLengthValue(options.contains("top") ? &options["top"] : nullptr,
                                                       area.size.height)) {
      r.origin.y = *top;
    }
    return r;
  };
  CGRect movedTo = target(webview, moved.get());
  CGRect followTo = follower ? target(follow, follower.get()) : CGRect{};
  double ms = KXPluginParamHelper::getFloatValue(webview.contains("duration") ? &webview["duration"] : nullptr, 300);
  // Written as a negation so that NaN, which fails every comparison, also becomes 0. The value is
  // in milliseconds: the default 300 runs for 0.3 seconds.
  if (!(ms >= 0)) ms = 0;
  if (delegate) LMRCoreAnimation::Instance()->trackDelegate(delegate);
  rt::WeakRef<rt::Object> weakDelegate(delegate);
  UIView::animateWithDuration(
      ms / 1000.0,
      [&] {
        moved->setFrame(movedTo);
        if (follower) follower->setFrame(followTo);
      },
      [moved, weakDelegate, context = std::move(context), hasDelegate = delegate != nullptr](bool finished) {
        if (!hasDelegate) return;
        // The delegate may have gone during the animation; the cast then gives null and nothing is
        // called.
        rt::Ref<rt::Object> d = LMRCoreAnimation::Instance()->trackedDelegate(weakDelegate);
        if (auto* listener = dynamic_cast<LMRCoreAnimationDelegate*>(d.get())) {
          listener->webViewAnimationDidEnd(moved->frameID(), moved->viewUUID(), finished, context);
        }
      });
}
