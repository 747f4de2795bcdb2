// The player's gestures: a tap shows or hides the bars (and in full screen reports
// where it landed), a double tap plays or pauses when the page allows it, a sideways
// pan seeks, and in full screen an up-or-down pan changes the screen's brightness
// (left half) or the volume (right half). Touches on the bottom band stay with its
// controls.
#include <algorithm>
#include <cmath>

#include "platform/ui/UIScreen.h"
#include "platform/ui/UITouch.h"
#include "plugins/video/H5VideoPlayView.h"
#include "plugins/video/H5VideoVolumeView.h"

float H5VideoPlayView::newValue(float value, float delta, float reference, float minValue, float maxValue) {
  double n = value;
  // A view laid out at zero size has no length to measure a pan against.
  if (reference != 0) {
    const float step = delta / reference * maxValue;
    if (std::isfinite(step)) n = value + static_cast<double>(step) * 1.5;
  }
  // NaN would pass both bounds below and reach the seek.
  if (std::isnan(n)) n = minValue;
  n = std::max(n, static_cast<double>(minValue));
  n = std::min(n, static_cast<double>(maxValue));
  return static_cast<float>(n);
}

bool H5VideoPlayView::gestureRecognizerShouldReceiveTouch(UIGestureRecognizer*, UITouch* touch) {
  if (!bottomBarBackView_) return true;
  return !CGRectContainsPoint(bottomBarBackView_->frame(), touch->locationInView(this));
}

bool H5VideoPlayView::gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer*,
                                                                                          UIGestureRecognizer* other) {
  if (!nativePage_) return true;
  // On a natively rendered page the player's gestures share only with the page's
  // scrolling, and never with another tap.
  if (!other || rt::isKindOf<UITapGestureRecognizer>(other)) return false;
  rt::ClassInfo* scroll = rt::getClass("UIScrollView");
  rt::Ref<UIView> view = other->view();
  return scroll && view && rt::isKindOf(view.get(), scroll);
}

void H5VideoPlayView::singleTap(UIGestureRecognizer* recognizer) {
  if (nativePage_) tellNativeDelegate([](WXH5VideoPlayViewDelegate& d) { d.clickEvent(); });
  if (isFullScreen_) {
    const CGPoint at = recognizer->locationInView(this);
    const CGRect screen = UIScreen::mainScreen()->bounds();
    vor::Json detail = {{"detail",
                         {{"screenX", at.x},
                          {"screenY", at.y},
                          {"screenWidth", screen.size.width},
                          {"screenHeight", screen.size.height}}}};
    tellDelegate([&](H5VideoPlayViewDelegate& d) { d.clickFullScreenEvent(detail); });
  }
  // Hidden bars sit just below the view. The native page's player compares whole
  // points, so a band a fraction short of the edge counts as out of view.
  double barTop = bottomBarBackView_ ? bottomBarBackView_->frame().origin.y : 0;
  double height = bounds().size.height;
  if (nativePage_) {
    barTop = std::round(barTop);
    height = std::round(height);
  }
  if (bottomBarBackView_ && barTop >= height)
    showBar();
  else
    hideBar();
}

void H5VideoPlayView::doubleTap(UIGestureRecognizer*) {
  if (!setting_->enablePlayGesture) return;
  if (videoPlayer_ && videoPlayer_->isPlaying())
    pause();
  else
    play();
}

void H5VideoPlayView::directionGestureAction(H5UIDirectionGestureRecognizer* pan) {
  if (centerPlayButton_ && !centerPlayButton_->isHidden()) return;
  const H5VideoPlaySetting& s = *setting_;
  const bool seeking = s.isEnableProgressGesture && !isStreamVideo_;
  const bool leftHalf = pan->beginPressPoint().x < bounds().size.width / 2;
  const CGPoint delta = pan->delta();
  auto brightnessStep = [&] {
    UIScreen* screen = UIScreen::mainScreen().get();
    screen->setBrightness(newValue(static_cast<float>(screen->brightness()), static_cast<float>(-delta.y),
                                   static_cast<float>(bounds().size.height), 0.01f, 1.0f));
  };

  switch (pan->state()) {
    case UIGestureRecognizerStateBegan:
      lastSlideProgress_ = videoPlayer_ ? static_cast<float>(videoPlayer_->currentPlaybackTime()) : 0;
      break;
    case UIGestureRecognizerStateChanged:
      if (pan->isHorizontal() && seeking) {
        manualSliderValueStart();
        const int64_t total = totalSeconds();
        const float p = newValue(lastSlideProgress_, static_cast<float>(delta.x),
                                 static_cast<float>(bounds().size.width), 0, static_cast<float>(total));
        slider_->setValue(p);
        lastSlideProgress_ = p;
        const std::string text = foramtStringByPosition(static_cast<int64_t>(p)) + "/" + foramtStringByPosition(total);
        H5VideoPlayOverlayView* overlay = videoPlayOverlayView();
        overlay->initProgressViewWithText(text);
        overlay->updateProgress(text);
        playTimeLabel_->setText(
            foramtStringByPosition(static_cast<int64_t>(std::max(slider_->value(), lastSlideProgress_))));
      } else if (pan->isVertical() && isFullScreen_ && s.vslideGestureInFullscreen) {
        if (leftHalf) {
          brightnessStep();
        } else if (!s.isMuted && videoPlayer_) {
          const float v = newValue(videoPlayer_->playbackVolume(), static_cast<float>(-delta.y),
                                   static_cast<float>(bounds().size.height), 0, 1.0f);
          videoPlayer_->setPlaybackVolume(v);
          if (nativePage_)
            volumeOverlay()->setVolume(v > 0 && v < 0.1f ? 0.1f : v);
          else if (!(v > 0 && v < 0.1f))
            volumeOverlay()->setVolume(v);
          H5SwitchButton* mute = muteButton();
          if (!mute->isHidden()) mute->setOn(!(videoPlayer_->playbackVolume() > 0));
        }
      }
      break;
    case UIGestureRecognizerStateEnded:
    case UIGestureRecognizerStateCancelled:
      if (pan->isHorizontal() && seeking) {
        if (videoPlayOverlayView_) videoPlayOverlayView_->hideProgressView();
        manualSliderValueEnd();
      } else if (pan->isVertical() && isFullScreen_) {
        if (!s.vslideGestureInFullscreen) return;
        if (leftHalf) brightnessStep();
      }
      lastSlideProgress_ = 0;
      break;
    default:
      break;
  }
}
