// A horizontal slider: a value between a minimum and a maximum (32-bit floats, as on
// the platform), set by dragging the thumb.
//
// The value is always clamped to [minimum, maximum]; changing the bounds clamps it
// again. Setting the value from code sends no event. A touch that starts on the thumb
// (its rectangle grown to at least 44 points square) drags it, keeping the finger's
// offset from the thumb's centre; each change sends ValueChanged while `continuous`, or
// once at the end of the drag otherwise. The usual touch events come from UIControl.
// A slider keeps tap and pan recognizers of the views around it from taking a gesture
// that starts on it.
//
// Geometry: the thumb (31 points wide by default, or its image's width) travels
// between the two ends of the bounds, so its centre runs from half a thumb from the
// left edge to half a thumb from the right one.
//
// Threads: main thread only.
#pragma once

#include <map>

#include "platform/ui/UIControl.h"
#include "platform/ui/UIImage.h"

class UISlider : public UIControl {
  RT_DECLARE(UISlider)

  UISlider();
  explicit UISlider(CGRect frame);
  ~UISlider() override;

  float value() const { return value_; }
  virtual void setValue(float value);
  void setValue(float value, bool animated) {
    (void)animated;
    setValue(value);
  }
  float minimumValue() const { return minimum_; }
  void setMinimumValue(float v);
  float maximumValue() const { return maximum_; }
  void setMaximumValue(float v);
  bool isContinuous() const { return continuous_; }
  void setContinuous(bool on) { continuous_ = on; }

  void setThumbImage(rt::Ref<UIImage> image, UIControlState state);
  // The exact state's image, else the normal one.
  rt::Ref<UIImage> thumbImageForState(UIControlState state) const;
  rt::Ref<UIImage> currentThumbImage() const { return thumbImageForState(state()); }
  const rt::Ref<UIColor>& minimumTrackTintColor() const { return minimumTrackTintColor_; }
  void setMinimumTrackTintColor(rt::Ref<UIColor> c) { minimumTrackTintColor_ = std::move(c); }
  const rt::Ref<UIColor>& maximumTrackTintColor() const { return maximumTrackTintColor_; }
  void setMaximumTrackTintColor(rt::Ref<UIColor> c) { maximumTrackTintColor_ = std::move(c); }
  const rt::Ref<UIColor>& thumbTintColor() const { return thumbTintColor_; }
  void setThumbTintColor(rt::Ref<UIColor> c) { thumbTintColor_ = std::move(c); }

  CGRect trackRectForBounds(CGRect bounds) const;
  CGRect thumbRectForBounds(CGRect bounds, CGRect trackRect, float value) const;

  bool beginTrackingWithTouch(UITouch* touch, UIEvent* event) override;
  bool continueTrackingWithTouch(UITouch* touch, UIEvent* event) override;
  void endTrackingWithTouch(UITouch* touch, UIEvent* event) override;
  bool takesPrecedenceOverGestureRecognizer(const UIGestureRecognizer* recognizer) const override;
  // The current width; as high as the thumb (a slider laid out without a height
  // still shows and takes its thumb).
  CGSize sizeThatFits(CGSize size) const override;
  // The track (the minimum colour up to the thumb, the maximum colour after it; the
  // tint and light grey by default) and the thumb image, or a white square without one.
  void drawRect(CGRect rect) override;

 private:
  CGSize thumbSize() const;
  // The value whose thumb centre is at `x`.
  float valueAtX(double x) const;
  void dragTo(UITouch* touch, UIEvent* event);

  float value_ = 0;
  float minimum_ = 0;
  float maximum_ = 1;
  bool continuous_ = true;
  std::map<UIControlState, rt::Ref<UIImage>> thumbImages_;
  rt::Ref<UIColor> minimumTrackTintColor_;
  rt::Ref<UIColor> maximumTrackTintColor_;
  rt::Ref<UIColor> thumbTintColor_;
  bool dragging_ = false;
  double grabOffset_ = 0;
  float valueAtGrab_ = 0;
};
