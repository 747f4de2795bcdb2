// An on/off switch: a tap (touch up inside) flips it and sends ValueChanged. Setting
// it from code sends nothing. Its size is fixed at 51 x 31 points.
//
// Threads: main thread only.
#pragma once

#include "platform/ui/UIControl.h"

class UISwitch : public UIControl {
  RT_DECLARE(UISwitch)

  UISwitch();
  explicit UISwitch(CGRect frame);
  ~UISwitch() override;

  bool isOn() const { return on_; }
  void setOn(bool on) { setOn(on, false); }
  void setOn(bool on, bool animated);
  const rt::Ref<UIColor>& onTintColor() const { return onTintColor_; }
  void setOnTintColor(rt::Ref<UIColor> c) { onTintColor_ = std::move(c); }

  void setFrame(CGRect frame) override;
  CGSize sizeThatFits(CGSize size) const override;
  void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;

 private:
  bool on_ = false;
  rt::Ref<UIColor> onTintColor_;
};
