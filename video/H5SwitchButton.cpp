/*
 * Two on/off controls that flip on a touch-up inside and then send value-changed. One shows its
 * state by swapping images, the other by recolouring a bordered text label. In both, a tap goes
 * through the same setter that code can call directly, and layout centres the single child in the
 * control's bounds.
 */
#include "video/H5SwitchButton.h"

#include "core/data/QXLocalizable.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"

RT_DEFINE(H5SwitchButton, UIControl)
RT_DEFINE(H5DanmuSwitchView, UIControl)

namespace {
// Centres `view` on `host`'s bounds at `size`.
void centre(UIView* view, const UIView* host, CGSize size) {
  CGRect b = host->bounds();
  view->setFrame({b.origin.x + (b.size.width - size.width) / 2, b.origin.y + (b.size.height - size.height) / 2,
                  size.width, size.height});
}
}  // namespace

H5SwitchButton::H5SwitchButton(CGRect frame) : UIControl(frame) {
  addTarget(nullptr, [this](UIControl*, UIEvent*) { clickSwitch(); }, UIControlEventTouchUpInside);
}

// Builds the view on first use, so callers get a non-null pointer that the control still owns.
// layoutSubviews reads the field instead and creates nothing.
UIImageView* H5SwitchButton::imageview() {
  if (!imageview_) {
    imageview_ = rt::make<UIImageView>();
    addSubview(imageview_.get());
    setNeedsLayout();
  }
  return imageview_.get();
}

// Changes state and picture but sends no event; clickSwitch adds that for taps.
void H5SwitchButton::setOn(bool on) {
  on_ = on;
  imageview()->setImage(on ? onImage_ : offImage_);
  setNeedsLayout();
}

void H5SwitchButton::setOnImage(rt::Ref<UIImage> image) {
  onImage_ = std::move(image);
  // Reapplies the current state so a picture set late still shows.
  if (on_) setOn(true);
}

void H5SwitchButton::setOffImage(rt::Ref<UIImage> image) {
  offImage_ = std::move(image);
  if (!on_) setOn(false);
}

void H5SwitchButton::clickSwitch() {
  // The state flips before the event goes out, so listeners read the new value.
  setOn(!on_);
  sendActionsForControlEvents(UIControlEventValueChanged);
}

void H5SwitchButton::layoutSubviews() {
  if (imageview_) centre(imageview_.get(), this, imageview_->sizeThatFits({}));
}

rt::Ref<UIColor> H5DanmuSwitchView::onColor() { return UIColor::colorWithRed(0.095, 0.65, 0.043, 1); }

H5DanmuSwitchView::H5DanmuSwitchView(CGRect frame) : UIControl(frame) {
  textLabel_ = rt::make<UILabel>();
  addSubview(textLabel_.get());
  setBackgroundColor(UIColor::clearColor());
  textLabel_->setText(QXLocalizable::userLocalizedStringForKey("Barrage"));
  textLabel_->setFont(UIFont::systemFontOfSize(10));
  textLabel_->layer().setBorderWidth(1);
  textLabel_->setTextAlignment(NSTextAlignmentCenter);
  // Measured after text and font are set, as both decide the size; layoutSubviews reuses this
  // value.
  fitted_ = textLabel_->sizeThatFits({0, 0});
  textLabel_->layer().setCornerRadius((fitted_.height + 3) / 2);
  addTarget(nullptr, [this](UIControl*, UIEvent*) { clickSwitch(); }, UIControlEventTouchUpInside);
  setNeedsLayout();
}

void H5DanmuSwitchView::setSelected(bool selected) {
  UIControl::setSelected(selected);
  rt::Ref<UIColor> colour = selected ? onColor() : UIColor::whiteColor();
  textLabel_->setTextColor(colour);
  textLabel_->layer().setBorderColor(colour);
}

void H5DanmuSwitchView::clickSwitch() {
  setSelected(!isSelected());
  sendActionsForControlEvents(UIControlEventValueChanged);
}

void H5DanmuSwitchView::layoutSubviews() {
  // A fitted size of 40 by 12 gives a label of 60 by 18.
  centre(textLabel_.get(), this, {fitted_.width + 20, fitted_.height + 6});
}
