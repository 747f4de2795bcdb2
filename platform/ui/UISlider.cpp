/*
 * Converts between a value and a thumb position, and runs the drag that changes the value.
 * thumbRectForBounds goes from value to rectangle, for drawing and for hit testing; valueAtX goes
 * back from a finger position to a value. Both reckon with the track width less the thumb width,
 * so they have to change together. beginTrackingWithTouch records the drag state that the continue
 * and end calls depend on.
 */
#include "platform/ui/UISlider.h"

#include <algorithm>

#include "platform/ui/CGContext.h"
#include "platform/ui/UIGraphics.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIPanGestureRecognizer.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UITouch.h"

RT_DEFINE(UISlider, UIControl)

namespace {
constexpr double kDefaultThumb = 31;
constexpr double kMinimumGrab = 44;
}  // namespace

UISlider::UISlider() = default;
UISlider::UISlider(CGRect frame) : UIControl(frame) {}
UISlider::~UISlider() = default;

void UISlider::setValue(float value) {
  // std::clamp requires its low bound not to exceed its high one, hence the max.
  value_ = std::clamp(value, minimum_, std::max(minimum_, maximum_));
  setNeedsDisplay();
}

void UISlider::setMinimumValue(float v) {
  minimum_ = v;
  // The bound being set wins: on the default 0 to 1 range, a minimum of 5 moves the maximum to 5
  // as well, and the value is then clamped to 5.
  if (maximum_ < minimum_) maximum_ = minimum_;
  setValue(value_);
}

void UISlider::setMaximumValue(float v) {
  maximum_ = v;
  if (minimum_ > maximum_) minimum_ = maximum_;
  setValue(value_);
}

void UISlider::setThumbImage(rt::Ref<UIImage> image, UIControlState state) {
  thumbImages_[state] = std::move(image);
  setNeedsDisplay();
}

rt::Ref<UIImage> UISlider::thumbImageForState(UIControlState state) const {
  // A null image stored for a state counts as absent and falls through to the normal one.
  if (auto it = thumbImages_.find(state); it != thumbImages_.end() && it->second) return it->second;
  if (auto it = thumbImages_.find(UIControlStateNormal); it != thumbImages_.end()) return it->second;
  return nullptr;
}

CGSize UISlider::thumbSize() const {
  if (auto image = currentThumbImage()) return image->size();
  return {kDefaultThumb, kDefaultThumb};
}

CGSize UISlider::sizeThatFits(CGSize) const { return {bounds().size.width, thumbSize().height}; }

void UISlider::drawRect(CGRect) {
  CGContextRef c = UIGraphicsGetCurrentContext();
  if (!c) return;
  const CGRect track = trackRectForBounds(bounds());
  const CGRect thumb = thumbRectForBounds(bounds(), track, value_);
  // Kept within the track so that neither fill gets a negative width. On a 10-point track the
  // 31-point thumb has its centre at 15.5, and the split stays at 10.
  const double split = std::clamp(CGRectGetMidX(thumb), track.origin.x, track.origin.x + track.size.width);
  rt::Ref<UIColor> low = minimumTrackTintColor_ ? minimumTrackTintColor_ : tintColor();
  rt::Ref<UIColor> high = maximumTrackTintColor_ ? maximumTrackTintColor_ : UIColor::lightGrayColor();
  CGContextSetFillColorWithColor(c, low.get());
  CGContextFillRect(c, CGRectMake(track.origin.x, track.origin.y, split - track.origin.x, track.size.height));
  CGContextSetFillColorWithColor(c, high.get());
  CGContextFillRect(c, CGRectMake(split, track.origin.y, track.origin.x + track.size.width - split, track.size.height));
  if (rt::Ref<UIImage> image = currentThumbImage()) {
    image->drawInRect(thumb);
  } else {
    CGContextSetFillColorWithColor(c, UIColor::whiteColor().get());
    CGContextFillRect(c, thumb);
  }
}

CGRect UISlider::trackRectForBounds(CGRect b) const {
  return CGRectMake(b.origin.x, CGRectGetMidY(b) - 1, b.size.width, 2);
}

CGRect UISlider::thumbRectForBounds(CGRect b, CGRect track, float value) const {
  CGSize t = thumbSize();
  double span = maximum_ - minimum_;
  // An empty range would divide by zero; the thumb rests at the left end instead.
  double fraction = span > 0 ? (value - minimum_) / span : 0;
  double travel = std::max(0.0, track.size.width - t.width);
  // With a track from 0 to 131 and a 31-point thumb, travel is 100; a value of 0.25 in 0 to 1 puts
  // the centre at 15.5 + 25 = 40.5.
  double cx = track.origin.x + t.width / 2 + fraction * travel;
  return CGRectMake(cx - t.width / 2, CGRectGetMidY(b) - t.height / 2, t.width, t.height);
}

float UISlider::valueAtX(double x) const {
  CGRect track = trackRectForBounds(bounds());
  CGSize t = thumbSize();
  double travel = track.size.width - t.width;
  // A thumb as wide as the track or wider has nowhere to travel, and dividing by that travel would
  // be meaningless.
  if (travel <= 0) return minimum_;
  // The inverse of thumbRectForBounds: x = 40.5 on a 131-point track gives (40.5 - 15.5) / 100 =
  // 0.25. Positions beyond either end clamp to that end.
  double fraction = std::clamp((x - track.origin.x - t.width / 2) / travel, 0.0, 1.0);
  return static_cast<float>(minimum_ + fraction * (static_cast<double>(maximum_) - minimum_));
}

bool UISlider::beginTrackingWithTouch(UITouch* touch, UIEvent*) {
  CGRect thumb = thumbRectForBounds(bounds(), trackRectForBounds(bounds()), value_);
  // A 31-point thumb grows by 6.5 on each side to reach 44; a larger one gives a negative number
  // here and keeps its size.
  double growX = std::max(0.0, (kMinimumGrab - thumb.size.width) / 2);
  double growY = std::max(0.0, (kMinimumGrab - thumb.size.height) / 2);
  CGPoint p = touch->locationInView(this);
  dragging_ = CGRectContainsPoint(CGRectInset(thumb, -growX, -growY), p);
  // Without this offset the thumb would jump to centre itself under the finger on the first move.
  // Grabbed at 45 with its centre at 40.5, it stays 4.5 behind the finger.
  grabOffset_ = p.x - CGRectGetMidX(thumb);
  valueAtGrab_ = value_;
  return dragging_;
}

void UISlider::dragTo(UITouch* touch, UIEvent* event) {
  float next = valueAtX(touch->locationInView(this).x - grabOffset_);
  // No event goes out while the value stands still, as when the finger moves on past an end of the
  // track.
  if (next == value_) return;
  setValue(next);
  if (continuous_) sendActions(UIControlEventValueChanged, event);
}

bool UISlider::continueTrackingWithTouch(UITouch* touch, UIEvent* event) {
  if (!dragging_) return false;
  dragTo(touch, event);
  return true;
}

void UISlider::endTrackingWithTouch(UITouch* touch, UIEvent* event) {
  if (!dragging_) return;
  dragging_ = false;
  // The lift position counts as a last move, so the value matches where the finger left.
  dragTo(touch, event);
  // Compared with the value at the grab: a drag that returns to its starting value sends nothing.
  if (!continuous_ && value_ != valueAtGrab_) sendActions(UIControlEventValueChanged, event);
}

bool UISlider::takesPrecedenceOverGestureRecognizer(const UIGestureRecognizer* recognizer) const {
  if (UIControl::takesPrecedenceOverGestureRecognizer(recognizer)) return true;
  // Applies to pan recognizers on other views only; one attached to the slider itself is not held
  // back by this test, nor is any while the slider is disabled.
  return isEnabled() && recognizer->view().get() != this && rt::isKindOf<UIPanGestureRecognizer>(recognizer);
}
