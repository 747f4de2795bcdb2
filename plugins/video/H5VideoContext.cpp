/*
 * Hosts one player view in a container view and stands between the player and the page. Layout
 * runs from the container inwards: the container gets the position, and `fillContainer` stretches
 * the player over it. Events run outwards: `asyncSendEvt` posts to the main loop, where `sendEvt`
 * finds the page's callback for the event and hands it to the delegate. `fullScreen_` means that
 * this context, and not someone else, switched the core to full screen; the core is switched back
 * only while it is set.
 */
#include "plugins/video/H5VideoContext.h"

#include <cctype>

#include "core/app/LMRCore.h"
#include "packages/layout/LayoutConstraint.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIColor.h"
#include "runtime/Ascii.h"

RT_DEFINE(H5VideoContext, rt::Object)

rt::Ref<H5VideoContext> H5VideoContext::contextWithFrame(CGRect frame, rt::Ref<H5VideoPlaySetting> setting,
                                                         const vor::Json& styles) {
  VOR_CHECK_MAIN_THREAD("H5VideoContext");
  auto context = rt::make<H5VideoContext>();
  context->videoPlayView_ = H5VideoPlayView::playViewWithFrame(frame, std::move(setting), &styles);
  context->videoPlayView_->setDelegate(context.get());
  context->hostedView_ = rt::make<UIView>();
  context->hostedView_->setBackgroundColor(UIColor::clearColor());
  context->isfist_ = false;
  context->hostedFrame_ = frame;
  return context;
}

// The player lives in the container's coordinates, so only the size is taken over: a container at
// (10, 20) of 320 by 180 gives the player (0, 0, 320, 180).
void H5VideoContext::fillContainer() {
  CGRect f = hostedView_->frame();
  hostedFrame_ = CGRectMake(0, 0, f.size.width, f.size.height);
  videoPlayView_->setFrame(hostedFrame_);
}

void H5VideoContext::setHostedView(UIView* view) {
  if (!view) return;
  if (videoPlayView_->superview()) videoPlayView_->removeFromSuperview();
  view->addSubview(hostedView_.get());
  hostedView_->addSubview(videoPlayView_.get());
  // The container has to take the player's frame before `fillContainer` moves the player to 0, 0;
  // the other way round the position would be lost.
  hostedView_->setFrame(videoPlayView_->frame());
  fillContainer();
}

void H5VideoContext::onLayout_(H5VideoPlayView* view) {
  if (view != videoPlayView_.get()) return;
  rt::Ref<UIView> superview = view->superview();
  // Handles a player that was put straight into some other view. `isfist_` turns true once the
  // container has been inserted, so this happens at most once for a context.
  if (superview && !isfist_ && superview != hostedView_) {
    const auto siblings = superview->subviews();  // a copy: the walk changes the list
    for (size_t i = 0; i < siblings.size(); ++i) {
      if (!rt::cast<H5VideoPlayView>(siblings[i].get())) continue;
      // The container goes in at the index of the first player view among the siblings, which
      // keeps that place in the drawing order. Adding the player to it then takes the player out
      // of the superview.
      superview->insertSubviewAtIndex(hostedView_.get(), static_cast<int64_t>(i));
      if (hostedView_->subviews().empty()) hostedView_->addSubview(view);
      isfist_ = true;
      break;
    }
  }
  hostedView_->setFrame(view->frame());
  fillContainer();
  view->updateLayout();
}

void H5VideoContext::setFrame(CGRect frame) {
  hostedView_->setFrame(frame);
  fillContainer();
  videoPlayView_->updateLayout();
}

void H5VideoContext::setHidden(bool hidden) { videoPlayView_->qx_setHidden(hidden); }

void H5VideoContext::hideStatusBar() {
  if (fullScreen_) LMRCore::setFullScreen(true);
}

// `fullScreen_` stays set, so `hideStatusBar` can switch the core back and leaving full screen
// still clears it.
void H5VideoContext::showStatusBar() {
  if (fullScreen_) LMRCore::setFullScreen(false);
}

void H5VideoContext::destroy() {
  VOR_CHECK_MAIN_THREAD("H5VideoContext::destroy");
  // Read before the player is destroyed, since its clean-up may change the answer.
  const bool wasFullScreen = videoPlayView_->isFullScreen();
  videoPlayView_->destroy();
  hostedView_->removeFromSuperview();
  // The view's own clean-up gives back what it set (orientation, lock); the core's
  // full-screen mode is this context's, and the page hears the player left it.
  if (fullScreen_) {
    LMRCore::setFullScreen(false);
    fullScreen_ = false;
  }
  if (wasFullScreen) sendFullscreenchangeEvtWithStatus(false, 1);
  playerSlot_.reset();
}

// --- events --------------------------------------------------------------------------

void H5VideoContext::setListener(const std::string& callbackId, const std::string& event,
                                 const std::string& webviewId) {
  // One listener for each event: registering again replaces the earlier one. Keys are lower case
  // and `sendEvt` looks names up as given, so names passed to `asyncSendEvt` must be lower case.
  listeners_[vor::asciiLower(event)] = {callbackId, webviewId};
}

std::optional<std::pair<std::string, std::string>> H5VideoContext::listener(const std::string& event) const {
  auto it = listeners_.find(vor::asciiLower(event));
  if (it == listeners_.end()) return std::nullopt;
  return it->second;
}

void H5VideoContext::sendTimeupdateEvtWithCurrentTime(float currentTime, float total) {
  // A time past the end is reported as the end: 10.3 of 10 becomes 10. With a total of 0 or less
  // there is nothing to limit by and the time goes out as it is.
  const float current = total > 0 && currentTime > total ? total : currentTime;
  asyncSendEvt("timeupdate", vor::Json{{"detail", {{"currentTime", current}, {"duration", total}}}});
}

void H5VideoContext::sendFullscreenchangeEvtWithStatus(bool status, int64_t direction) {
  // Only 1 and 2 count as vertical. 3 becomes 2 and fails the test, and 0 becomes -1, which as an
  // unsigned number is huge and fails too.
  const bool vertical = static_cast<uint64_t>(direction - 1) < 2;
  asyncSendEvt("fullscreenchange",
               vor::Json{{"detail", {{"fullScreen", status}, {"direction", vertical ? "vertical" : "horizontal"}}}});
}

void H5VideoContext::asyncSendEvt(const std::string& event, std::optional<vor::Json> params) {
  // The posted block owns a reference, so the context lives until the event is delivered, also
  // when `destroy` sent it.
  rt::Ref<H5VideoContext> self(this);
  vor::RunLoop::main().post([self, event, params = std::move(params)] {
    self->sendEvt(event, params ? &*params : nullptr);
  });
}

void H5VideoContext::sendEvt(const std::string& event, const vor::Json* params) {
  auto it = listeners_.find(event);
  // No listener, or one with an empty callback id, drops the event without a sign to the sender.
  if (it == listeners_.end() || it->second.first.empty()) return;
  rt::Ref<rt::Object> owner = delegate_.lock();
  auto* d = dynamic_cast<H5VideoContextDelegate*>(owner.get());
  if (!d) return;
  // The web view named at registration goes first; the context's own id serves listeners
  // registered without one.
  const std::string& webview = it->second.second.empty() ? webviewId_ : it->second.second;
  d->sendEventToJsCallback(event, it->second.first, params, webview);
}

// --- full screen -----------------------------------------------------------------------

void H5VideoContext::playerViewEnterFullScreen(H5VideoPlayView*, int64_t interfaceOrientation) {
  // If the core is already in full screen, `fullScreen_` stays as it is, so a mode set by someone
  // else is not ended when this player leaves.
  if (!LMRCore::isFullScreen()) {
    LMRCore::setFullScreen(true);
    fullScreen_ = true;
  }
  sendFullscreenchangeEvtWithStatus(true, interfaceOrientation);
}

void H5VideoContext::playerViewExitFullScreen(H5VideoPlayView* view) {
  // The player returns to the container first, since the constraints made below pin it to the
  // container's edges.
  if (view->superview()) view->removeFromSuperview();
  hostedView_->addSubview(view);
  if (fullScreen_) {
    LMRCore::setFullScreen(false);
    fullScreen_ = false;
  }
  UIView* container = hostedView_.get();
  vor::layout::remake(view, [container](vor::layout::Maker& m) { m.edgesEqualTo(container); });
  // The container is a plain view: it solves the pinning when told to, here at once
  // and again inside the 0.3 s animation.
  vor::layout::apply(container);
  UIView::animateWithDuration(0.3, [container] { vor::layout::apply(container); });
  sendFullscreenchangeEvtWithStatus(false, 1);
}
