// The player's controls: the top bar (full screen only), the bottom band with its
// seven controls, the poster and centre button, the overlay's place, the buffering
// indicator, the bars' showing and hiding (8 s after the last showing), and the
// controls' actions. Positions are constraints, solved when the views lay out.
#include <algorithm>

#include "packages/hud/ProgressHUD.h"
#include "packages/layout/LayoutConstraint.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIImage.h"
#include "plugins/video/H5VideoPlayView.h"
#include "plugins/video/H5VideoPoster.h"

using vor::layout::Attribute;
using vor::layout::Maker;

namespace {

// A plain view whose subviews follow their constraints.
class H5ConstrainedView : public UIView {
 public:
  // A control remade inside a bar takes its new place when that bar lays out, which is why the
  // constraint methods also call setNeedsLayout on the bars.
  void layoutSubviews() override { vor::layout::apply(this); }
};

constexpr double kBarHeight = 44;
constexpr double kTopBarHeight = 50;
// Seconds. showBar and the release of the slider each start this wait afresh.
constexpr double kHideBarDelay = 8.0;
constexpr double kBarAnimation = 0.3;
constexpr const char* kResetTime = "0:00:00";

rt::Ref<UIColor> barColor() { return UIColor::blackColor()->colorWithAlphaComponent(0.2); }

// sizeToFit measures the reset text, and doBottomBarConstraint later takes that frame width as the
// label's fixed width. The digits are monospaced, so a time of the same pattern fits and the
// slider beside it does not shift as the seconds run.
rt::Ref<UILabel> timeLabel() {
  auto label = rt::make<UILabel>();
  label->setTextColor(UIColor::whiteColor());
  label->setFont(UIFont::monospacedDigitSystemFontOfSize(12, UIFontWeightRegular));
  label->setText(kResetTime);
  label->sizeToFit();
  return label;
}

void setImages(H5SwitchButton* button, const char* off, const char* offFallback, const char* on,
               const char* onFallback) {
  button->setOffImage(UIImage::imageNamed(off, offFallback));
  button->setOnImage(UIImage::imageNamed(on, onFallback));
}

}  // namespace

// --- building ----------------------------------------------------------------------------

void H5VideoPlayView::initTopBar() {
  // The bar gets no constraints of its own here; doTopBarBackViewConstraint places it, out of
  // sight unless the view is in full screen.
  topView_ = rt::make<H5ConstrainedView>();
  topView_->setBackgroundColor(barColor());
  addSubview(topView_.get());

  backFullButton_ = UIButton::buttonWithType(UIButtonTypeSystem);
  backFullButton_->setTintColor(UIColor::whiteColor());
  backFullButton_->setImage(UIImage::imageNamed("MarloweApi.bundle/back_barbutton"), UIControlStateNormal);
  backFullButton_->addTarget(this, [this](UIControl*, UIEvent*) { onBackFullButtonClick(); },
                             UIControlEventTouchUpInside);
  topView_->addSubview(backFullButton_.get());

  titleLabel_ = rt::make<UILabel>(CGRectMake(0, 0, 300, 30));
  titleLabel_->setTextColor(UIColor::whiteColor());
  titleLabel_->setText(setting_->title.value_or(""));
  topView_->addSubview(titleLabel_.get());

  UIView* bar = topView_.get();
  vor::layout::remake(backFullButton_.get(), [bar](Maker& m) {
    m.left().equalTo(bar).offset(20);
    m.centerY().equalTo(bar);
    m.width().equalToConstant(40);
    m.height().equalToConstant(40);
  });
  // The title hangs on the back button's right edge, so it starts 20 + 40 + 20 = 80 points from
  // the bar's left.
  UIView* back = backFullButton_.get();
  vor::layout::remake(titleLabel_.get(), [bar, back](Maker& m) {
    m.left().equalTo(back, Attribute::Right).offset(20);
    m.centerY().equalTo(bar);
    m.width().equalToConstant(300);
    m.height().equalToConstant(40);
  });
}

void H5VideoPlayView::initBottomBar() {
  // Two layers: the back view spans the full width and paints the band, while bottomBarView_
  // inside it is clear, holds the controls and is kept within the safe area.
  bottomBarBackView_ = rt::make<H5ConstrainedView>();
  bottomBarBackView_->setBackgroundColor(barColor());
  addSubview(bottomBarBackView_.get());
  bottomBarView_ = rt::make<H5ConstrainedView>();
  bottomBarView_->setBackgroundColor(UIColor::clearColor());
  bottomBarBackView_->addSubview(bottomBarView_.get());

  playAndPauseButton_ = rt::make<H5SwitchButton>();
  setImages(playAndPauseButton_.get(), "QXKXVideo.bundle/player_play", "player_play", "QXKXVideo.bundle/player_stop",
            "player_stop");
  playAndPauseButton_->addTarget(this, [this](UIControl*, UIEvent*) { onClickPlayPauseSwitchButton(); },
                                 UIControlEventTouchUpInside);

  playTimeLabel_ = timeLabel();
  if (nativePage_) playTimeLabel_->setTextAlignment(NSTextAlignmentCenter);

  slider_ = rt::make<UISlider>();
  slider_->setThumbImage(UIImage::imageNamed("QXKXVideo.bundle/slider_thumb", "slider_thumb"), UIControlStateNormal);
  if (nativePage_) {
    slider_->setMaximumTrackTintColor(UIColor::lightGrayColor());
    slider_->setMinimumTrackTintColor(UIColor::colorWithRed(0.2, 0.2, 0.8, 1.0));
  } else {
    slider_->setMaximumTrackTintColor(UIColor::colorWithRed(158 / 255.0, 158 / 255.0, 158 / 255.0, 0.8));
    slider_->setMinimumTrackTintColor(UIColor::whiteColor());
  }
  // Starts disabled, the same state that resetUI returns it to.
  slider_->setEnabled(false);
  slider_->addTarget(this, [this](UIControl*, UIEvent*) { onSliderValueChange(); }, UIControlEventValueChanged);
  slider_->addTarget(this, [this](UIControl*, UIEvent*) { onSliderTouchDown(); }, UIControlEventTouchDown);
  // All three ways a touch can end lead to the same handler. If one were left out,
  // lockAutoUpdateSlider_ would stay set and the bars would not hide again on their own after that
  // drag.
  slider_->addTarget(this, [this](UIControl*, UIEvent*) { onSliderTouchUp(); },
                     UIControlEventTouchUpInside | UIControlEventTouchUpOutside | UIControlEventTouchCancel);

  durationLabel_ = timeLabel();
  durationLabel_->setTextAlignment(NSTextAlignmentCenter);

  danmuSwitchView_ = rt::make<H5DanmuSwitchView>();
  // Selected is the playing state: onDanmuSwitchViewValueChanged plays the danmaku when selected
  // and pauses it otherwise.
  danmuSwitchView_->setSelected(true);
  danmuSwitchView_->addTarget(this, [this](UIControl*, UIEvent*) { onDanmuSwitchViewValueChanged(); },
                              UIControlEventValueChanged);

  H5SwitchButton* mute = muteButton();
  setImages(mute, "QXKXVideo.bundle/video_ic_muteon", "video_ic_muteon", "QXKXVideo.bundle/video_ic_muteoff",
            "video_ic_muteoff");
  mute->addTarget(this, [this](UIControl*, UIEvent*) { onClickisMuteSwitchButton(); }, UIControlEventTouchUpInside);

  fullScreenSwitchButton_ = rt::make<H5SwitchButton>();
  setImages(fullScreenSwitchButton_.get(), "QXKXVideo.bundle/full_screen", "full-screen",
            "QXKXVideo.bundle/exitfullscreen", "exitfullscreen");
  fullScreenSwitchButton_->addTarget(this, [this](UIControl*, UIEvent*) { onClickEnterFullScreenButton(); },
                                     UIControlEventValueChanged);

  // All seven are added whatever the settings say; setUpBottomBar then hides the unwanted ones.
  // The casts give the braced list a single element type.
  for (UIView* control : {static_cast<UIView*>(playAndPauseButton_.get()), static_cast<UIView*>(playTimeLabel_.get()),
                          static_cast<UIView*>(slider_.get()), static_cast<UIView*>(durationLabel_.get()),
                          static_cast<UIView*>(danmuSwitchView_.get()), static_cast<UIView*>(mute),
                          static_cast<UIView*>(fullScreenSwitchButton_.get())})
    bottomBarView_->addSubview(control);
}

// Only hides, never shows again, so it expects freshly built controls. It must run before
// doBottomBarConstraint, which decides from isHidden which controls get a place and what their
// neighbours attach to.
void H5VideoPlayView::setUpBottomBar() {
  const H5VideoPlaySetting& s = *setting_;
  if (!s.isShowControls) bottomBarBackView_->setHidden(true);
  if (!s.isShowPlayBtn) playAndPauseButton_->setHidden(true);
  if (!s.isShowMuteBtn) muteButton()->setHidden(true);
  // The two labels and the slider are hidden as a group; doBottomBarConstraint relies on this and
  // asks the slider alone for all three.
  if (!s.isShowProgress) {
    playTimeLabel_->setHidden(true);
    durationLabel_->setHidden(true);
    slider_->setHidden(true);
  }
  if (!s.isShowFullscreenBtn) fullScreenSwitchButton_->setHidden(true);
  // Both settings are needed: "danmu-btn" true with "enable-danmu" false still leaves the switch
  // hidden.
  if (!(s.enableDanmu && s.isShowDanmuBtn)) danmuSwitchView_->setHidden(true);
}

void H5VideoPlayView::initOtherView() {
  // With autoplay there is neither a poster nor a centre button, so both members stay null and
  // users of them have to allow for that.
  if (setting_->isAutoplay) return;
  if (setting_->poster && !setting_->poster->empty()) {
    createThumbImageView();
    // Tested again because createThumbImageView makes nothing while there is no videoPlayer_.
    if (thumbImageView_) h5Video_setImageUrl(thumbImageView_.get(), *setting_->poster);
  }
  centerPlayButton_ = UIButton::buttonWithType(UIButtonTypeSystem);
  centerPlayButton_->setTintColor(UIColor::whiteColor());
  centerPlayButton_->setImage(UIImage::imageNamed("QXKXVideo.bundle/player_play", "player_play"),
                              UIControlStateNormal);
  centerPlayButton_->addTarget(this, [this](UIControl*, UIEvent*) { onClickCenterPlayPauseSwitchButton(); },
                               UIControlEventTouchUpInside);
  // The button is built even when the setting turns it off, so centerPlayButton_ exists whenever
  // autoplay is off.
  centerPlayButton_->setHidden(!setting_->isShowCenterPlayBtn);
  addSubview(centerPlayButton_.get());
  vor::layout::remake(centerPlayButton_.get(), [this](Maker& m) {
    m.centerEqualTo(this);
    m.width().equalToConstant(64);
    m.height().equalToConstant(64);
  });
}

void H5VideoPlayView::createThumbImageView() {
  // A second call keeps the existing poster instead of stacking another.
  if (setting_->isAutoplay || thumbImageView_ || !videoPlayer_) return;
  thumbImageView_ = rt::make<UIImageView>();
  applyPosterContentMode();
  // The poster's edges match this view's, but an aspect-fill image can draw beyond them; clipping
  // here cuts off the overflow.
  setClipsToBounds(true);
  // Index 1 puts the poster above the lowest subview and beneath those already at index 1 or
  // higher.
  insertSubviewAtIndex(thumbImageView_.get(), 1);
  vor::layout::remake(thumbImageView_.get(), [this](Maker& m) { m.edgesEqualTo(this); });
}

// For a 100 x 100 poster in a 320 x 180 view, fill stretches it to 320 x 180, cover scales it to
// 320 x 320 and loses the top and bottom, and contain shows it whole at 180 x 180.
void H5VideoPlayView::applyPosterContentMode() {
  if (!thumbImageView_) return;
  switch (setting_->objectFit) {
    case 1:
      thumbImageView_->setContentMode(UIViewContentModeScaleToFill);
      break;
    case 2:
      thumbImageView_->setContentMode(UIViewContentModeScaleAspectFill);
      break;
    default:
      thumbImageView_->setContentMode(UIViewContentModeScaleAspectFit);
      break;
  }
}

// Made on first use and added above the subviews present at that moment. Code that must not create
// the overlay reads videoPlayOverlayView_ directly, as onClickRepeatPlay does.
H5VideoPlayOverlayView* H5VideoPlayView::videoPlayOverlayView() {
  if (!videoPlayOverlayView_) {
    videoPlayOverlayView_ = rt::make<H5VideoPlayOverlayView>();
    videoPlayOverlayView_->setDelegate(this);
    addSubview(videoPlayOverlayView_.get());
    vor::layout::remake(videoPlayOverlayView_.get(), [this](Maker& m) { m.edgesEqualTo(this); });
    setNeedsLayout();
  }
  return videoPlayOverlayView_.get();
}

// --- layout ------------------------------------------------------------------------------

void H5VideoPlayView::layoutSubviews() { vor::layout::apply(this); }

void H5VideoPlayView::updateLayout() { doBottomBarConstraint(); }

void H5VideoPlayView::setFrame(CGRect frame) {
  // An unchanged frame is ignored, so an indicator waiting in isShowBuffingView2_ keeps waiting
  // until the size or place really changes.
  if (frame == this->frame()) return;
  LMRNView::setFrame(frame);
  if (nativePage_) {
    // On a native page the engine's view is sized by hand here.
    if (videoPlayer_) videoPlayer_->view()->setFrame(bounds());
    // Centred again in the new size.
    if (isShowBuffingView_) {
      // The dismissal has to come first: showBuffuingView does not call the HUD again while
      // isShowBuffingView_ is set.
      dismissBuffuingView();
      showBuffuingView();
    }
    return;
  }
  // Brings back the indicator that onStatusBarOrientationChange took down, now that the view has
  // its new frame.
  if (isShowBuffingView2_) {
    showBuffuingView();
    isShowBuffingView2_ = false;
  }
}

void H5VideoPlayView::safeAreaInsetsDidChange() {
  LMRNView::safeAreaInsetsDidChange();
  if (!bottomBarBackView_) return;
  // Whether the bar is shown is read from its last laid-out frame. In a view 300 high, a hidden
  // band starts at y = 300 and stays hidden; a shown one starts at 256 and stays shown.
  doBottomBarBackViewConstraint(bottomBarBackView_->frame().origin.y < bounds().size.height);
}

void H5VideoPlayView::doTopBarBackViewConstraint(bool shown) {
  if (!topView_) return;
  // Asking for the bar is not enough: outside full screen, or with controls turned off, it stays
  // away even when shown is true.
  const bool visible = shown && isFullScreen_ && setting_->isShowControls;
  vor::layout::remake(topView_.get(), [this, visible](Maker& m) {
    if (visible) {
      m.top().equalTo(this);
      m.height().equalToConstant(kTopBarHeight);
    } else {
      // Parked 50 points above the top edge with no height, so showing it again slides it down.
      m.top().equalTo(this).offset(-kTopBarHeight);
      m.height().equalToConstant(0);
    }
    m.left().equalTo(this);
    m.width().equalTo(this);
  });
  setNeedsLayout();
}

void H5VideoPlayView::doBottomBarBackViewConstraint(bool shown) {
  if (!bottomBarBackView_) return;
  const UIEdgeInsets insets = safeAreaInsets();
  // Five points of the side inset are given back because the play button adds its own offset of 5:
  // an inset of 44 gives 39, and the button starts at 44. Without an inset, max turns -5 into 0.
  const double left = std::max(0.0, insets.left - 5);
  const double right = std::max(0.0, insets.right - 5);
  const double bottom = insets.bottom;
  // The top bar goes along with the bottom one, so callers that only place the bottom bar keep the
  // two in step.
  doTopBarBackViewConstraint(shown);

  // In full screen the band grows over the bottom inset: 44 + 34 = 78 for an inset of 34. The
  // button's on state stands for full screen here, so requestFullScreen must switch the button
  // before it calls showBar.
  const double height = shown && bottom > 0 && fullScreenSwitchButton_->isOn() ? kBarHeight + bottom : kBarHeight;
  vor::layout::remake(bottomBarBackView_.get(), [this, shown, height](Maker& m) {
    m.left().equalTo(this);
    m.right().equalTo(this);
    // Hidden means hanging just below the view's bottom edge, not setHidden, so the change can be
    // animated as a slide.
    if (shown)
      m.bottom().equalTo(this);
    else
      m.top().equalTo(this, Attribute::Bottom);
    m.height().equalToConstant(height);
  });
  UIView* band = bottomBarBackView_.get();
  vor::layout::remake(bottomBarView_.get(), [band, left, right](Maker& m) {
    m.left().equalTo(band).offset(left);
    m.right().equalTo(band).offset(-right);
    // Pinned to the top of the band, so in a taller band the controls keep their 44 points and the
    // extra height lies beneath them.
    m.top().equalTo(band);
    m.height().equalToConstant(kBarHeight);
  });
  // Both are marked: this view lays out the band, and the band lays out bottomBarView_.
  setNeedsLayout();
  bottomBarBackView_->setNeedsLayout();
}

void H5VideoPlayView::doBottomBarConstraint() {
  if (!bottomBarView_) return;
  // Placing the controls also puts both bars away, so after updateLayout they stay hidden until
  // showBar.
  doBottomBarBackViewConstraint(false);

  UIView* holder = bottomBarView_.get();
  H5SwitchButton* play = playAndPauseButton_.get();
  H5SwitchButton* mute = muteButton();
  H5SwitchButton* full = fullScreenSwitchButton_.get();
  UIView* danmu = danmuSwitchView_.get();
  UILabel* time = playTimeLabel_.get();
  UILabel* total = durationLabel_.get();
  const bool sliderShown = !slider_->isHidden();

  // Hidden controls are passed over here and below; their visible neighbours attach to the next
  // visible control or to the holder's edge.
  if (!play->isHidden()) {
    vor::layout::remake(play, [holder](Maker& m) {
      m.left().equalTo(holder).offset(5);
      m.top().equalTo(holder);
      m.bottom().equalTo(holder);
      m.width().equalToConstant(40);
    });
    // The image is constrained inside its button and placed when the button lays out, hence the
    // setNeedsLayout calls at the end.
    vor::layout::remake(play->imageview(), [play](Maker& m) {
      m.centerEqualTo(play);
      m.width().equalToConstant(20);
    });
  }
  if (sliderShown) {
    vor::layout::remake(time, [holder, play, time](Maker& m) {
      if (play->isHidden())
        m.left().equalTo(holder).offset(5);
      else
        m.left().equalTo(play, Attribute::Right);
      m.centerY().equalTo(holder);
      // The width comes from the label's current frame, which timeLabel measured from the reset
      // text.
      m.width().equalToConstant(time->frame().size.width);
    });
    // The slider has no width of its own; it takes what is left between the two labels.
    vor::layout::remake(slider_.get(), [holder, time, total](Maker& m) {
      m.left().equalTo(time, Attribute::Right).offset(5);
      m.right().equalTo(total, Attribute::Left).offset(-5);
      m.centerY().equalTo(holder);
    });
    // The nearest visible control to the right, in the order danmu, mute, full screen. With all
    // three in a holder 375 wide, full screen spans 328 to 360, mute 291 to 323 and danmu 236 to
    // 286, so the duration label ends at 231. With none of them it ends at 365.
    UIView* firstRight = !danmu->isHidden() ? danmu : !mute->isHidden() ? mute : !full->isHidden() ? full : nullptr;
    vor::layout::remake(total, [holder, total, firstRight](Maker& m) {
      if (firstRight)
        m.right().equalTo(firstRight, Attribute::Left).offset(-5);
      else
        m.right().equalTo(holder).offset(-10);
      m.centerY().equalTo(holder);
      m.width().equalToConstant(total->frame().size.width);
    });
  }
  if (!danmu->isHidden()) {
    vor::layout::remake(danmu, [holder, mute, full](Maker& m) {
      if (mute->isHidden() && full->isHidden())
        m.right().equalTo(holder).offset(-10);
      else
        m.right().equalTo(mute->isHidden() ? static_cast<UIView*>(full) : mute, Attribute::Left).offset(-5);
      m.centerY().equalTo(holder);
      m.width().equalToConstant(50);
      m.height().equalToConstant(kBarHeight);
    });
  }
  if (!mute->isHidden()) {
    vor::layout::remake(mute, [holder, full](Maker& m) {
      if (full->isHidden())
        m.right().equalTo(holder).offset(-10);
      else
        m.right().equalTo(full, Attribute::Left).offset(-5);
      m.top().equalTo(holder);
      m.bottom().equalTo(holder);
      m.width().equalToConstant(32);
    });
    vor::layout::remake(mute->imageview(), [mute](Maker& m) {
      m.centerEqualTo(mute);
      m.width().equalToConstant(24);
      m.height().equalToConstant(24);
    });
  }
  if (!full->isHidden()) {
    vor::layout::remake(full, [holder](Maker& m) {
      m.right().equalTo(holder).offset(-15);
      m.top().equalTo(holder);
      m.bottom().equalTo(holder);
      m.width().equalToConstant(32);
    });
    vor::layout::remake(full->imageview(), [full](Maker& m) {
      m.centerEqualTo(full);
      m.width().equalToConstant(22);
      m.height().equalToConstant(22);
    });
  }
  holder->setNeedsLayout();
  for (UIView* control : {static_cast<UIView*>(play), static_cast<UIView*>(mute), static_cast<UIView*>(full)})
    control->setNeedsLayout();
}

// --- the bars ------------------------------------------------------------------------------

void H5VideoPlayView::showBar() {
  doTopBarBackViewConstraint(true);
  doBottomBarBackViewConstraint(true);
  doConstraintAnimation();
  toggleEvent(true);
  // The earlier request must go before a new one is made. Bars shown at 0 s and again at 5 s then
  // hide at 13 s; otherwise the first request would hide them at 8 s.
  cancelHideBar();
  hideBarDelay();
}

// The event goes out on every call, even when the bars are already away, so resetUI reports show
// as false too.
void H5VideoPlayView::hideBar() {
  doTopBarBackViewConstraint(false);
  doBottomBarBackViewConstraint(false);
  doConstraintAnimation();
  toggleEvent(false);
}

void H5VideoPlayView::toggleEvent(bool show) {
  // The payload is nested, for example {"detail": {"show": true}}.
  tellDelegate([&](H5VideoPlayViewDelegate& d) { d.controlstoggleEvent(vor::Json{{"detail", {{"show", show}}}}); });
}

void H5VideoPlayView::hideBarDelay() {
  vor::RunLoop::main().performAfterDelay(this, vor::seconds(kHideBarDelay), [this] { hideBar(); });
}

// The cancel names only the target, not a block, so any other delayed request made for this view
// would be dropped with it.
void H5VideoPlayView::cancelHideBar() { vor::RunLoop::main().cancelPerformRequests(this); }

void H5VideoPlayView::doConstraintAnimation() {
  setNeedsLayout();
  if (bottomBarBackView_) bottomBarBackView_->setNeedsLayout();
  // The constraints are changed beforehand and solved inside the animation block, so the frame
  // changes are what gets animated. A layout forced earlier would make the bars jump.
  UIView::animateWithDuration(kBarAnimation, [this] { layoutIfNeeded(); });
}

// --- state ---------------------------------------------------------------------------------

void H5VideoPlayView::resetUI() {
  // The bottom bar's controls are built together, so the slider stands for the label as well. The
  // duration label keeps its text.
  if (slider_) {
    slider_->setEnabled(false);
    slider_->setValue(0);
    playTimeLabel_->setText(kResetTime);
    turnOnPlayPauseButton(false);
  }
  dismissBuffuingView();
  hideBar();
  isPlayLoopRun_ = false;
  isFirst_ = true;
}

void H5VideoPlayView::turnOnPlayPauseButton(bool on) {
  // The button is missing until initBottomBar has run, and playback state may be set before that.
  if (playAndPauseButton_) playAndPauseButton_->setOn(on);
}

void H5VideoPlayView::turnOnFullScreenSwitchButton(bool on) {
  if (fullScreenSwitchButton_) fullScreenSwitchButton_->setOn(on);
}

// --- the buffering indicator ---------------------------------------------------------------

void H5VideoPlayView::showBuffuingView() {
  if (!setting_->isShowLoading) return;
  if (!isShowBuffingView_) {
    // The HUD's look and container are shared settings, so they are set anew before each showing
    // rather than once.
    ProgressHUD::setContainerView(this);
    ProgressHUD::setMinimumSize(CGSizeMake(20, 20));
    ProgressHUD::setDefaultRingThickness(4);
    ProgressHUD::setDefaultBackgroundColor(UIColor::clearColor());
    ProgressHUD::setDefaultForegroundColor(UIColor::whiteColor());
    ProgressHUD::show();
  }
  isShowBuffingView_ = true;
}

void H5VideoPlayView::dismissBuffuingView() {
  // The flag says that this view put the indicator up, so a view that did not leaves the shared
  // HUD alone.
  if (isShowBuffingView_) ProgressHUD::dismiss();
  isShowBuffingView_ = false;
}

void H5VideoPlayView::onStatusBarOrientationChange() {
  if (!isShowBuffingView_) return;
  dismissBuffuingView();
  // Remembers that the indicator was up. It is set after the dismissal, and the next frame change
  // or the end of requestFullScreen takes it up again.
  isShowBuffingView2_ = true;
}

// --- actions -------------------------------------------------------------------------------

void H5VideoPlayView::activeUI() {
  // Either gesture may not exist, so both are tested.
  if (tapGesture_) tapGesture_->setEnabled(true);
  if (directionGesture_) directionGesture_->setEnabled(true);
}

void H5VideoPlayView::onClickPlayPauseSwitchButton() {
  if (playAndPauseButton_->isNeedPlay()) {
    // The pan that the end of playback turned off seeks again once playback restarts.
    if (__play() && directionGesture_) directionGesture_->setEnabled(true);
    turnOnPlayPauseButton(true);
  } else {
    __pause();
  }
}

void H5VideoPlayView::onClickCenterPlayPauseSwitchButton() {
  // The switch is turned on first because the shared handler chooses between play and pause from
  // the button's state.
  turnOnPlayPauseButton(true);
  onClickPlayPauseSwitchButton();
}

void H5VideoPlayView::onClickisMuteSwitchButton() {
  H5SwitchButton* mute = muteButton();
  const bool muted = mute->isOn();
  if (nativePage_) {
    // Unmuting gives back the device's volume, and the setting follows the button.
    H5SystemVolume& audio = H5SystemVolume::shared();
    audio.setActive(true);
    mute->setOn(muted);
    setting_->isMuted = muted;
    // A native page returns to the device's level, so at a system volume of 0.4 unmuting gives
    // 0.4; a web page below goes back to 1.0.
    if (videoPlayer_) videoPlayer_->setPlaybackVolume(muted ? 0.0f : audio.outputVolume());
    return;
  }
  mute->setOn(muted);
  if (videoPlayer_) videoPlayer_->setPlaybackVolume(muted ? 0.0f : 1.0f);
}

void H5VideoPlayView::onClickRepeatPlay() {
  // Reads the member and not the accessor, so a replay does not create an overlay just to hide its
  // repeat view.
  if (videoPlayOverlayView_) videoPlayOverlayView_->hideRepeatView();
  play();
  activeUI();
}

void H5VideoPlayView::onDanmuSwitchViewValueChanged() {
  if (danmuSwitchView_->isSelected())
    danmakuManager()->play();
  else
    danmakuManager()->pause();
}

void H5VideoPlayView::onClickEnterFullScreenButton() { requestFullScreen(setting_->direction); }

// The same toggle as the full-screen button. The top bar is only visible in full screen, so here
// it leaves, and the direction plays no part.
void H5VideoPlayView::onBackFullButtonClick() { requestFullScreen(setting_->direction); }

void H5VideoPlayView::manualSliderValueStart() { lockAutoUpdateSlider_ = true; }

void H5VideoPlayView::manualSliderValueEnd() {
  lockAutoUpdateSlider_ = false;
  const float position = std::max(slider_->value(), lastSlideProgress_);
  seek(position);
  playTimeLabel_->setText(foramtStringByPosition(static_cast<int64_t>(position)));
}

void H5VideoPlayView::onSliderTouchDown() {
  manualSliderValueStart();
  // Keeps the bars up for as long as the finger holds the slider, however long the drag lasts.
  cancelHideBar();
}

void H5VideoPlayView::onSliderValueChange() {
  // Dragging only moves the text; the seek waits for the release. The cast drops the fraction, so
  // 12.9 shows as 12.
  playTimeLabel_->setText(foramtStringByPosition(static_cast<int64_t>(slider_->value())));
}

void H5VideoPlayView::onSliderTouchUp() {
  manualSliderValueEnd();
  // No cancel is needed first, as the touch down already dropped the pending request; the 8 s
  // count from the release.
  hideBarDelay();
}
