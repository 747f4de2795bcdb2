/*
 * Turns a tap on either of the player's two switches into a state change followed by a
 * value-changed event. `clickSwitch` is the one place here that sends that event; `setOn` sends
 * none, so an owner can set the state from code without hearing its own change. Constraints are
 * recorded once, when a subview is made, and solved again in each `layoutSubviews`.
 */
#include "plugins/video/H5SwitchButton.h"

#include "core/data/QXLocalizable.h"
#include "packages/layout/LayoutConstraint.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"

RT_DEFINE(H5SwitchButton, UIControl)
RT_DEFINE(H5DanmuSwitchView, UIControl)

H5SwitchButton::H5SwitchButton(CGRect frame) : UIControl(frame) {
  addTarget(nullptr, [this](UIControl*, UIEvent*) { clickSwitch(); }, UIControlEventTouchUpInside);
}

UIImageView* H5SwitchButton::imageview() {
  if (!imageview_) {
    imageview_ = rt::make<UIImageView>();
    addSubview(imageview_.get());
    // Only the centre: the size follows the image.
    vor::layout::make(imageview_.get(), [this](vor::layout::Maker& m) { m.centerEqualTo(this); });
  }
  return imageview_.get();
}

void H5SwitchButton::setOn(bool on) {
  on_ = on;
  imageview()->setImage(on ? onImage_ : offImage_);
  // The image view is centred at its image's size, so a picture of another size needs a new layout
  // pass to stay centred.
  setNeedsLayout();
}

void H5SwitchButton::setOnImage(rt::Ref<UIImage> image) {
  onImage_ = std::move(image);
  // Applies the current state again so that the new image shows at once; while the switch is off
  // the image is only stored.
  if (on_) setOn(true);
}

void H5SwitchButton::setOffImage(rt::Ref<UIImage> image) {
  offImage_ = std::move(image);
  if (!on_) setOn(false);
}

void H5SwitchButton::clickSwitch() {
  setOn(!on_);
  sendActionsForControlEvents(UIControlEventValueChanged);
}

void H5SwitchButton::layoutSubviews() { vor::layout::apply(this); }

rt::Ref<UIColor> H5DanmuSwitchView::onColor() { return UIColor::colorWithRed(0.095, 0.65, 0.043, 1); }

H5DanmuSwitchView::H5DanmuSwitchView(CGRect frame) : UIControl(frame) {
  textLabel_ = rt::make<UILabel>();
  addSubview(textLabel_.get());
  setBackgroundColor(UIColor::clearColor());
  textLabel_->setText(QXLocalizable::userLocalizedStringForKey("Barrage"));
  textLabel_->setFont(UIFont::systemFontOfSize(10));
  textLabel_->layer().setBorderWidth(1);
  textLabel_->setTextAlignment(NSTextAlignmentCenter);
  // Text and font have to be set before this measurement. The constraints below use its result as
  // constants, so a text set later does not resize the capsule.
  CGSize fitted = textLabel_->sizeThatFits({0, 0});
  textLabel_->layer().setCornerRadius((fitted.height + 3) / 2);
  vor::layout::make(textLabel_.get(), [&](vor::layout::Maker& m) {
    m.centerEqualTo(this);
    m.width().equalToConstant(fitted.width + 20);
    m.height().equalToConstant(fitted.height + 6);
  });
  addTarget(nullptr, [this](UIControl*, UIEvent*) { clickSwitch(); }, UIControlEventTouchUpInside);
  setNeedsLayout();
}

void H5DanmuSwitchView::setSelected(bool selected) {
  // The colours below are set on each call, even when the state stays the same, so a first
  // `setSelected(false)` already turns the label white.
  UIControl::setSelected(selected);
  rt::Ref<UIColor> colour = selected ? onColor() : UIColor::whiteColor();
  textLabel_->setTextColor(colour);
  textLabel_->layer().setBorderColor(colour);
}

void H5DanmuSwitchView::clickSwitch() {
  setSelected(!isSelected());
  sendActionsForControlEvents(UIControlEventValueChanged);
}

void H5DanmuSwitchView::layoutSubviews() { vor::layout::apply(this); }
