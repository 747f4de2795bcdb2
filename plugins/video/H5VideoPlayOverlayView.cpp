/*
 * Creates the bubble and the repeat view on first request and only unhides them later, so whatever
 * is set inside the creation blocks is set once. Positions are recorded as constraints at creation
 * and become frames when `layoutSubviews` applies them. Each init call also sets the overlay's
 * background, which the two views share. A tap on the button goes through `clickPlayButton` to the
 * delegate.
 */
#include "plugins/video/H5VideoPlayOverlayView.h"

#include "packages/layout/LayoutConstraint.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIImage.h"

RT_DEFINE(H5VideoPlayOverlayView, UIView)

namespace {
constexpr double kButtonSide = 45;
}

H5VideoPlayOverlayView::H5VideoPlayOverlayView(CGRect frame) : UIView(frame) {}

void H5VideoPlayOverlayView::initProgressViewWithText(const std::string& text) {
  if (!infoLabel_) {
    infoLabel_ = rt::make<UILabel>();
    infoLabel_->setTextAlignment(NSTextAlignmentCenter);
    infoLabel_->setTextColor(UIColor::whiteColor());
    infoLabel_->setBackgroundColor(UIColor::colorWithWhite(0, 0.8));
    // The radius is read only here, so `setCornerRadius` has an effect only before the first
    // bubble.
    infoLabel_->layer().setCornerRadius(cornerRadius_);
    infoLabel_->layer().setMasksToBounds(true);
    infoLabel_->setText(text);
    // Measured after the text is set, as the size constraints below are fixed from it: a fitted 70
    // × 15 becomes 90 × 35.
    CGSize fitted = infoLabel_->sizeThatFits({0, 0});
    addSubview(infoLabel_.get());
    vor::layout::make(infoLabel_.get(), [&](vor::layout::Maker& m) {
      m.centerEqualTo(this);
      m.width().equalToConstant(fitted.width + 20);
      m.height().equalToConstant(fitted.height + 20);
    });
  }
  setHidden(false);
  infoLabel_->setHidden(false);
  // Removes the dimming that an earlier repeat view left on the overlay.
  setBackgroundColor(UIColor::clearColor());
}

void H5VideoPlayOverlayView::updateProgress(const std::string& text) {
  // Before the first bubble there is no label, and the text is dropped.
  if (infoLabel_) infoLabel_->setText(text);
}

void H5VideoPlayOverlayView::hideProgressView() {
  setHidden(true);
  if (infoLabel_) infoLabel_->setHidden(true);
}

void H5VideoPlayOverlayView::initRepeatViewWithText(const std::string& text) {
  if (!playButton_) {
    playButton_ = UIButton::buttonWithType(UIButtonTypeSystem);
    playButton_->setTintColor(UIColor::whiteColor());
    playButton_->setImage(UIImage::imageNamed("QXKXVideo.bundle/play", "player_play"), UIControlStateNormal);
    // The capture takes no reference, so the button does not keep the overlay that owns it alive.
    playButton_->addTarget(nullptr, [this](UIControl*, UIEvent*) { clickPlayButton(); },
                           UIControlEventTouchUpInside);
    addSubview(playButton_.get());
    vor::layout::make(playButton_.get(), [this](vor::layout::Maker& m) {
      m.centerEqualTo(this);
      m.width().equalToConstant(kButtonSide);
      m.height().equalToConstant(kButtonSide);
    });
  }
  // Must follow the button's creation, because the caption's constraints refer to `playButton_`.
  if (!playDuration_) {
    playDuration_ = rt::make<UILabel>();
    playDuration_->setTextAlignment(NSTextAlignmentCenter);
    playDuration_->setTextColor(UIColor::whiteColor());
    playDuration_->setBackgroundColor(UIColor::clearColor());
    playDuration_->setFont(UIFont::systemFontOfSize(12));
    playDuration_->setText(text);
    addSubview(playDuration_.get());
    // Its size is its text's; its top overlaps the button's bottom by 5 points.
    vor::layout::make(playDuration_.get(), [this](vor::layout::Maker& m) {
      m.centerX().equalTo(playButton_.get());
      m.top().equalTo(playButton_.get(), vor::layout::Attribute::Bottom).offset(-5);
    });
  }
  setHidden(false);
  playButton_->setHidden(false);
  playDuration_->setHidden(false);
  // Dims the picture with half-opaque black while the replay button shows.
  setBackgroundColor(UIColor::colorWithWhite(0, 0.5));
}

void H5VideoPlayOverlayView::hideRepeatView() {
  setHidden(true);
  if (playButton_) playButton_->setHidden(true);
  if (playDuration_) playDuration_->setHidden(true);
}

void H5VideoPlayOverlayView::clickPlayButton() {
  // The strong reference keeps the delegate alive during the call. The cast crosses from
  // `rt::Object` to the delegate interface and gives null when the delegate is gone or does not
  // implement it, so the tap is then ignored.
  rt::Ref<rt::Object> d = delegate_.lock();
  if (auto* delegate = dynamic_cast<H5VideoPlayOverlayDelegate*>(d.get())) delegate->onClickRepeatPlay();
}

void H5VideoPlayOverlayView::layoutSubviews() { vor::layout::apply(this); }
