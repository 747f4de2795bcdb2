// Showing, hiding and closing frames with animations (see LMRAppWindow.h).
#include <cmath>

#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/app/LMRWebviewGroup.h"
#include "core/web/LMRCoreAnimation.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/web/LMRWebEngine.h"
#include "core/base/LMRKeys.h"
#include "core/engine/KXPlugin.h"
#include "core/engine/LMRFeatureManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ThreadCheck.h"
#include "runtime/Boxing.h"

namespace {

// Brings frames on and off the screen, telling plugins and posting notifications as they appear or
// go. A show attaches the frame, unhides it, starts its pending load and animates it to its
// resting place; hiding and closing animate it away and finish in the completion, which holds the
// frame strongly and the window weakly. setFrameHidden tells plugins only of a real change, and
// callers that report at another moment switch that off. Durations that are not finite and
// positive become 0.
double safeDuration(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0; }

// A type that is neither one of these nor "fade-in" gets no starting state, so the frame appears
// in place.
bool entersFromRight(const std::string& type) { return type == "slide-in-right" || type == "pop-in"; }
bool leavesToRight(const std::string& type) { return type == "slide-out-right" || type == "pop-out"; }

}  // namespace

void LMRAppWindow::showFrame(LMRCoreAppFrame* frame, const std::string& aniType, double duration,
                             LMRCoreAppFrame* assign, LMRCoreAppFrame* behind, rt::Object* delegate,
                             vor::Json context) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  (void)assign;
  // Members of a group are shown by the group's selection, so a direct show does nothing.
  if (!frame || frame->belongTo() == LMRCoreAppFrame::kBelongToGroup) return;
  rt::Ref<LMRCoreAppFrame> keep(frame);
  if (contentView_) {
    // `behind` counts only as a direct child of the container, since a view can be inserted below
    // a sibling alone; otherwise the frame goes on top.
    if (behind && behind != frame && behind->superview().get() == contentView_.get()) {
      contentView_->insertSubviewBelowSubview(frame, behind);
    } else {
      contentView_->addSubview(frame);
    }
    // A width below 1 is taken as not laid out yet, and the frame then fills the container.
    if (frame->frame().size.width < 1) frame->setFrame(contentView_->bounds());
  }
  frame->setBelongTo(LMRCoreAppFrame::kBelongToWindow);
  // Plugins hear it when the animation has ended.
  setFrameHidden(frame, false, false);
  if (std::string url = frame->takePendingLoad(); !url.empty()) frame->loadPage(url);
  // Read after the resize above, so that the motion ends at the final place. With x 0 and width
  // 390, "slide-in-right" starts at x 390 and ends at 0.
  const CGRect rest = frame->frame();
  if (entersFromRight(aniType)) {
    CGRect start = rest;
    start.origin.x += rest.size.width;
    UIView::performWithoutAnimation([&] { frame->setFrame(start); });
  } else if (aniType == "fade-in") {
    UIView::performWithoutAnimation([&] { frame->setAlpha(0); });
  }
  if (delegate) LMRCoreAnimation::Instance()->trackDelegate(delegate);
  rt::WeakRef<rt::Object> weakDelegate(delegate);
  rt::WeakRef<LMRAppWindow> weakSelf(this);
  UIView::animateWithDuration(
      safeDuration(duration),
      [&] {
        frame->setFrame(rest);
        frame->setAlpha(1);
      },
      [keep, weakSelf, weakDelegate, context = std::move(context), hasDelegate = delegate != nullptr](bool finished) {
        // Reported without a test for change: showing a frame that is already visible tells
        // plugins again. Plugins come first, then observers, then the delegate.
        if (rt::Ref<LMRAppWindow> self = weakSelf.lock()) self->tellPluginsShown(keep.get(), true);
        vor::NotificationCenter::defaultCenter().post(LMRCoreAppFrameShowNotificationKey, keep.get());
        if (!hasDelegate) return;
        rt::Ref<rt::Object> d = LMRCoreAnimation::Instance()->trackedDelegate(weakDelegate);
        if (auto* listener = dynamic_cast<LMRCoreAnimationDelegate*>(d.get())) {
          listener->animationDidEnd(nullptr, finished, context);
        }
      });
}

void LMRAppWindow::setFrameHidden(LMRCoreAppFrame* frame, bool hidden, bool tellPlugins) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (!frame) return;
  // The old state has to be read before it is overwritten; hiding a hidden frame then tells
  // plugins nothing.
  const bool changed = frame->isHiddenState() != hidden;
  frame->setHidden(hidden);
  if (changed && tellPlugins) tellPluginsShown(frame, !hidden);
}

void LMRAppWindow::setFrameContentHidden(LMRCoreAppFrame* frame, bool hidden) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  // Only the web view inside the frame is switched. The frame's own hidden state stays, and
  // plugins hear of it through a hook of its own.
  UIView* content = frame && frame->webEngine() ? frame->webEngine()->webview() : nullptr;
  if (!content) return;
  const bool changed = content->isHidden() != hidden;
  content->setHidden(hidden);
  if (!changed) return;
  rt::Ref<LMRAppContext> ctx = context_.lock();
  if (!ctx) return;
  for (const auto& plugin : ctx->feature()->allPlugins()) plugin->onAppFrameContentShown(frame, !hidden);
}

void LMRAppWindow::tellPluginsShown(LMRCoreAppFrame* frame, bool shown) {
  VOR_CHECK_MAIN_THREAD("plugin life cycle");
  rt::Ref<LMRAppContext> ctx = context_.lock();
  if (!ctx) return;
  // Every plugin hears it, as a close: a player another page placed in the frame
  // pauses and resumes with it. Each hook tells its own frame's work from the rest.
  for (const auto& plugin : ctx->feature()->allPlugins()) {
    if (shown) {
      plugin->onAppFrameDidShow(frame);
    } else {
      plugin->onAppFrameDidHidden(frame);
    }
  }
}

void LMRAppWindow::showFrame(LMRCoreAppFrame* frame) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (!frame || frame->belongTo() == LMRCoreAppFrame::kBelongToGroup) return;
  if (contentView_) {
    contentView_->addSubview(frame);
    if (frame->frame().size.width < 1) frame->setFrame(contentView_->bounds());
  }
  frame->setBelongTo(LMRCoreAppFrame::kBelongToWindow);
  setFrameHidden(frame, false, false);
  // No animation runs here to bring the alpha back to 1, so it is set directly.
  frame->setAlpha(1);
  if (std::string url = frame->takePendingLoad(); !url.empty()) frame->loadPage(url);
  tellPluginsShown(frame, true);
  vor::NotificationCenter::defaultCenter().post(LMRCoreAppFrameShowNotificationKey, frame);
}

bool LMRAppWindow::delayShowFrame(LMRCoreAppFrame* frame) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (!frame || frame->isLoaded()) return false;
  vor::Json options = frame->options();
  auto it = options.is_object() ? options.find(g_lmr_string_delay) : options.end();
  // Only a boolean true delays the show; a number or a string under this key counts as no delay.
  if (it == options.end() || !it->is_boolean() || !it->get<bool>()) return false;
  setFrameHidden(frame, true);
  rt::WeakRef<LMRCoreAppFrame> weak(frame);
  rt::WeakRef<LMRAppWindow> weakSelf(this);
  auto& center = vor::NotificationCenter::defaultCenter();
  // One observation per delayed show; it ends with the load (or stays harmless: the
  // frame is held weakly).
  auto token = std::make_shared<vor::NotificationCenter::Token>();
  *token = center.addObserver(token.get(), LMRCoreAppFrameDidLoadNotificationKey, frame,
                              [weak, weakSelf, token](const vor::Notification&) {
                                vor::NotificationCenter::defaultCenter().removeObserver(*token);
                                rt::Ref<LMRCoreAppFrame> f = weak.lock();
                                rt::Ref<LMRAppWindow> self = weakSelf.lock();
                                // A frame that began closing while it loaded stays hidden, so
                                // plugins are not told of a show during its close.
                                if (f && self && !f->isClosing()) self->setFrameHidden(f.get(), false);
                              });
  return true;
}

void LMRAppWindow::removeFrameFromParent(LMRCoreAppFrame* frame) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (frame) frame->removeFromSuperview();
}

void LMRAppWindow::appendWebviewGroup(const std::string& groupID, const std::string& webviewID) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  {
    std::lock_guard<std::mutex> g(mutex_);
    // The request is recorded even if the group or the web view does not exist; placing happens
    // only when both are found now.
    groupRequests_.emplace_back(groupID, webviewID);
  }
  rt::Ref<LMRWebviewGroup> group = getWebviewGroupByID(groupID);
  rt::Ref<LMRCoreAppFrame> parent = getFrameByIDWithOutClosing(webviewID);
  if (group && parent) group->placeIn(parent.get());
}

std::vector<std::pair<std::string, std::string>> LMRAppWindow::webviewGroupRequests() const {
  std::lock_guard<std::mutex> g(mutex_);
  return groupRequests_;
}

void LMRAppWindow::setFrame(LMRCoreAppFrame* frame, bool visiable) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  setFrameHidden(frame, !visiable);
}

void LMRAppWindow::hideFrame(LMRCoreAppFrame* frame, const std::string& aniType, double duration) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (!frame || frame->belongTo() == LMRCoreAppFrame::kBelongToGroup) return;
  rt::Ref<LMRCoreAppFrame> keep(frame);
  rt::WeakRef<LMRAppWindow> weakSelf(this);
  // Kept because the slide moves the frame itself, and a later show takes the current position as
  // its resting place: a frame slid from x 0 to 390 must be back at 0 by then.
  const CGRect rest = frame->frame();
  UIView::animateWithDuration(
      safeDuration(duration),
      [&] {
        if (leavesToRight(aniType)) {
          CGRect end = rest;
          end.origin.x += rest.size.width;
          frame->setFrame(end);
        } else if (aniType == "fade-out") {
          frame->setAlpha(0);
        }
      },
      [keep, weakSelf, rest](bool) {
        // A close begun during the hide takes over; restoring position and alpha here would make
        // the closing frame jump back.
        if (keep->isClosing()) return;
        rt::Ref<LMRAppWindow> self = weakSelf.lock();
        // Hidden before it is put back, so the return is not seen; plugins are told after that,
        // hence the false.
        if (self) self->setFrameHidden(keep.get(), true, false);
        UIView::performWithoutAnimation([&] {
          keep->setFrame(rest);
          keep->setAlpha(1);
        });
        if (self) self->tellPluginsShown(keep.get(), false);
        vor::NotificationCenter::defaultCenter().post(LMRCoreAppFrameHideNotificationKey, keep.get());
      });
}

void LMRAppWindow::closeFrame(LMRCoreAppFrame* frame, const std::string& aniType, double duration) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (!frame || frame->isClosing()) return;
  rt::Ref<LMRCoreAppFrame> keep(frame);
  // Set before the animation starts, so a second close returns above and the completion of a
  // running hide sees it.
  frame->setClosing(true);
  rt::WeakRef<LMRAppWindow> weakSelf(this);
  // A hidden or detached frame has nothing to animate: it gets duration 0 and an empty animation,
  // and the completion still leads to closeNow.
  const bool onScreen = frame->isInViewTree() && !frame->isHiddenState();
  UIView::animateWithDuration(
      onScreen ? safeDuration(duration) : 0,
      [&] {
        if (!onScreen) return;
        CGRect end = frame->frame();
        if (leavesToRight(aniType)) {
          end.origin.x += end.size.width;
          frame->setFrame(end);
        } else if (aniType == "fade-out") {
          frame->setAlpha(0);
        }
      },
      [keep, weakSelf](bool) {
        if (rt::Ref<LMRAppWindow> self = weakSelf.lock()) self->closeNow(keep);
      });
}

vor::Json LMRAppWindow::getOpendFrameAllInfo(const std::string& frameID) const {
  vor::Json out = vor::Json::array();
  for (const auto& f : allFrames()) {
    // Goes one level deep: if A opened B and B opened C, asking for A lists B alone.
    if (f->isClosing() || f->opener() != frameID) continue;
    // A missing name becomes null and user data that is no object becomes an empty object, so each
    // entry carries the same three keys.
    vor::Json name = f->viewName().empty() ? vor::Json(nullptr) : vor::Json(f->viewName());
    vor::Json extras = f->userData();
    out.push_back({{g_lmr_string_uuid, f->frameID()},
                   {g_lmr_string_id, name},
                   {g_lmr_string_extras, extras.is_object() ? extras : vor::Json::object()}});
  }
  return out;
}

void LMRAppWindow::removeFormUIStrack(KXNativeView* view) {
  VOR_CHECK_MAIN_THREAD("window manager changes");
  if (!view || view->belongTo() != KXNativeView::kBelongToAppWindow) return;
  // Detaches only from the container itself. The view stays in nativeViews_ and can be found and
  // shown again.
  if (contentView_ && view->superview().get() == contentView_.get()) view->removeFromSuperview();
}
