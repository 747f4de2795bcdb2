/*
 * Stands between the player view and the element. Layout builds the player once inside the
 * container; from then on the player's reports come back here and are queued as named events for
 * the weakly held delegate, while the two undelayed full-screen calls reach it at once. Entering
 * notes the container's place and takes the core's mode; leaving puts the views back, returns the
 * mode and reports the change.
 */
#include "plugins/video/WXH5VideoContext.h"

#include <algorithm>

#include "core/app/LMRCore.h"
#include "packages/layout/LayoutConstraint.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/ThreadCheck.h"

RT_DEFINE(WXH5VideoContext, rt::Object)

namespace {

vor::Json fullScreenDetail(bool on, int64_t orientation) {
  // Only 1 and 2 count as vertical; any other value, 0 included, gives "horizontal".
  const bool vertical = orientation == 1 || orientation == 2;
  return {{"detail", {{"fullScreen", on}, {"direction", vertical ? "vertical" : "horizontal"}}}};
}

int64_t indexIn(const UIView& parent, const UIView* child) {
  const auto& subs = parent.subviews();
  for (size_t i = 0; i < subs.size(); ++i)
    if (subs[i].get() == child) return static_cast<int64_t>(i);
  return -1;
}

}  // namespace

WXH5VideoContext::WXH5VideoContext() : container_(rt::make<UIView>()) {}

void WXH5VideoContext::creatFrame(CGRect frame, rt::Ref<H5VideoPlaySetting> setting, const vor::Json* styles) {
  VOR_CHECK_MAIN_THREAD("WXH5VideoContext::creatFrame");
  container_->setFrame(frame);
  // destroy() keeps this pointer, so a layout after it does not build a second player.
  if (!videoPlayView_) {
    videoPlayView_ = rt::make<WXH5VideoPlayView>();
    // Set before the build, so that a report raised during it already finds its receiver.
    videoPlayView_->setDelegate(this);
    videoPlayView_->creatWithFrame(frame, std::move(setting), styles);
    container_->addSubview(videoPlayView_.get());
  }
  videoPlayView_->setFrame(container_->bounds());
}

void WXH5VideoContext::destroy() {
  if (videoPlayView_) videoPlayView_->destroy();
  // The player closed in full screen gives the core's mode back.
  if (fullScreen_) {
    LMRCore::setFullScreen(false);
    fullScreen_ = false;
  }
}

void WXH5VideoContext::hideStatusBar() {
  if (fullScreen_) LMRCore::setFullScreen(true);
}

void WXH5VideoContext::showStatusBar() {
  // fullScreen_ stays true, so this context still owns the mode and hideStatusBar can turn it on
  // again.
  if (fullScreen_) LMRCore::setFullScreen(false);
}

void WXH5VideoContext::sendEvt(const std::string& name, const vor::Json* params) {
  // The queued block holds the context and its own copy of the parameters, because callers pass
  // the address of a local that is gone by then. A delegate that has died meanwhile simply gets
  // nothing.
  rt::Ref<WXH5VideoContext> self(this);
  std::optional<vor::Json> copy = params ? std::optional<vor::Json>(*params) : std::nullopt;
  vor::mainQueue().async([self, name, copy] {
    rt::Ref<rt::Object> owner = self->delegate_.lock();
    if (auto* d = dynamic_cast<WXH5VideoContextDelegate*>(owner.get())) d->sendEvent(name, copy ? &*copy : nullptr);
  });
}

void WXH5VideoContext::playerViewEnterFullScreen(H5VideoPlayView*, int64_t o) {
  // If the mode is already on, it is not claimed: fullScreen_ stays false, and leaving will not
  // switch off a mode that someone else set.
  if (!LMRCore::isFullScreen()) {
    LMRCore::setFullScreen(true);
    fullScreen_ = true;
  }
  vor::Json d = fullScreenDetail(true, o);
  sendEvt("fullscreenchange", &d);
}

void WXH5VideoContext::playerViewEnterFullScreenNoDelay(H5VideoPlayView*, int64_t o) {
  // The view has left the container for the window; where the container stands now is
  // where it goes back.
  rt::Ref<UIView> parent = container_->superview();
  containerIndex_ = parent ? indexIn(*parent, container_.get()) : -1;
  rt::Ref<rt::Object> owner = delegate_.lock();
  if (auto* d = dynamic_cast<WXH5VideoContextDelegate*>(owner.get())) d->videoPlayerEnterFullScreen(o);
}

void WXH5VideoContext::playerViewExitFullScreenNoDelay(H5VideoPlayView*, int64_t o) {
  rt::Ref<rt::Object> owner = delegate_.lock();
  if (auto* d = dynamic_cast<WXH5VideoContextDelegate*>(owner.get())) d->videoPlayerExitFullScreen(o);
}

int64_t WXH5VideoContext::playerViewExitFullScreenAt(H5VideoPlayView* view) {
  view->removeFromSuperview();
  container_->addSubview(view);
  int64_t index = 0;
  rt::Ref<UIView> parent = container_->superview();
  if (parent && !parent->subviews().empty()) {
    const int64_t last = static_cast<int64_t>(parent->subviews().size()) - 1;
    // With three siblings the last index is 2: a saved 1 is returned as 1, while -1 or a 5 that no
    // longer fits gives 2.
    index = containerIndex_ >= 0 && containerIndex_ <= last ? containerIndex_ : last;
    rt::Ref<UIView> keep = container_;
    container_->removeFromSuperview();
    parent->addSubview(container_.get());
  }
  containerIndex_ = -1;
  if (fullScreen_) {
    LMRCore::setFullScreen(false);
    fullScreen_ = false;
  }
  UIView* box = container_.get();
  // Done after the player is back in the container, so its edges are tied to the container's and
  // it fills it again.
  vor::layout::remake(view, [box](vor::layout::Maker& m) { m.edgesEqualTo(box); });
  vor::layout::apply(box);
  vor::Json d = fullScreenDetail(false, 1);
  sendEvt("fullscreenchange", &d);
  return index;
}

void WXH5VideoContext::clickEvent() { sendEvt("click", nullptr); }
void WXH5VideoContext::playerViewPlay(H5VideoPlayView*) { sendEvt("play", nullptr); }
void WXH5VideoContext::playerViewPause(H5VideoPlayView*) { sendEvt("pause", nullptr); }
void WXH5VideoContext::playerViewEnded(H5VideoPlayView*) { sendEvt("ended", nullptr); }
void WXH5VideoContext::playerViewPlayerError(H5VideoPlayView*, NSError*) { sendEvt("error", nullptr); }
void WXH5VideoContext::playerViewBuffering(H5VideoPlayView*) { sendEvt("waiting", nullptr); }
void WXH5VideoContext::playerViewTimeUpdateTotal(H5VideoPlayView*, float current, float total) {
  // A position past the end is cut to the total: 2.04 of 2 becomes 2. A total of 0 gives no bound,
  // so the position is passed on as it is.
  const float c = current > total && total > 0 ? total : current;
  vor::Json d = {{"detail", {{"currentTime", c}, {"duration", total}}}};
  sendEvt("timeupdate", &d);
}
void WXH5VideoContext::clickFullScreenEvent(const vor::Json& detail) { sendEvt("fullscreenclick", &detail); }
void WXH5VideoContext::controlstoggleEvent(const vor::Json& detail) { sendEvt("controlstoggle", &detail); }
