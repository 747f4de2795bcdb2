// The player's two-state controls.
//
// H5SwitchButton: an image button (play/pause, mute, full screen) that shows `onImage`
// while on and `offImage` while off, centred at the image's own size. A tap flips it
// and then sends value-changed. The flip is the control's first touch-up-inside
// action, registered at creation, so an owner's touch-up-inside handler added later
// already reads the new state.
//
// H5DanmuSwitchView: the danmaku capsule ("Barrage", localized), green text and border
// when selected, white when not; a tap flips `selected` and sends value-changed. Until
// the first `setSelected` the label keeps its default colours.
//
// Threads: main thread only.
#pragma once

#include "platform/ui/UIControl.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

class H5SwitchButton : public UIControl {
  RT_DECLARE(H5SwitchButton)

  H5SwitchButton() : H5SwitchButton(CGRect{}) {}
  explicit H5SwitchButton(CGRect frame);

  bool isOn() const { return on_; }
  void setOn(bool on);
  const rt::Ref<UIImage>& onImage() const { return onImage_; }
  void setOnImage(rt::Ref<UIImage> image);
  const rt::Ref<UIImage>& offImage() const { return offImage_; }
  void setOffImage(rt::Ref<UIImage> image);
  // Made on first use.
  UIImageView* imageview();

  void clickSwitch();
  // Whether a play/pause button asks to play after its tap.
  bool isNeedPlay() const { return on_; }

  void layoutSubviews() override;

 private:
  bool on_ = false;
  rt::Ref<UIImage> onImage_, offImage_;
  rt::Ref<UIImageView> imageview_;
};

class H5DanmuSwitchView : public UIControl {
  RT_DECLARE(H5DanmuSwitchView)

  H5DanmuSwitchView() : H5DanmuSwitchView(CGRect{}) {}
  explicit H5DanmuSwitchView(CGRect frame);

  UILabel* textLabel() const { return textLabel_.get(); }
  void setSelected(bool selected) override;
  void clickSwitch();
  static rt::Ref<UIColor> onColor();

  void layoutSubviews() override;

 private:
  rt::Ref<UILabel> textLabel_;
};
