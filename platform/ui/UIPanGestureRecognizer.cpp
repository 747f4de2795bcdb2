/*
 * Tracks the touch location in window space and derives translation and velocity from it on
 * request. origin_ is the point the translation counts from, while previous_ and last_ hold the
 * two latest samples with their times. touchesMoved updates the samples before it changes the
 * state, so code reacting to the change reads current values.
 */
#include "platform/ui/UIPanGestureRecognizer.h"

#include <cmath>

#include "platform/ui/UITouch.h"
#include "platform/ui/UIWindow.h"

RT_DEFINE(UIPanGestureRecognizer, UIGestureRecognizer)

UIPanGestureRecognizer::~UIPanGestureRecognizer() = default;

CGPoint UIPanGestureRecognizer::toView(CGPoint p, const UIView* view) const {
  if (!view) return p;
  rt::Ref<UIView> mine = this->view();
  rt::Ref<UIWindow> window = mine ? mine->window() : nullptr;
  return view->convertPointFromView(p, window.get());
}

void UIPanGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent*) {
  // Only the first touch of a gesture sets the origin; fingers that join later leave it in place.
  if (!started_) {
    started_ = true;
    origin_ = locationInView(nullptr);
    previous_ = last_ = origin_;
    previousTime_ = lastTime_ = touches.empty() ? 0 : touches.front()->timestamp();
  }
  // Extra fingers fail the gesture only before it has begun; a pan under way carries on.
  if (this->touches().size() > maxTouches_ && state() == UIGestureRecognizerStatePossible) {
    setState(UIGestureRecognizerStateFailed);
  }
}

void UIPanGestureRecognizer::touchesMoved(const UITouchSet& touches, UIEvent*) {
  previous_ = last_;
  previousTime_ = lastTime_;
  last_ = locationInView(nullptr);
  lastTime_ = touches.empty() ? lastTime_ : touches.front()->timestamp();
  if (state() == UIGestureRecognizerStatePossible) {
    // The distance must exceed the threshold: if it were 10, a drag of (6, 8) would not begin the
    // pan. origin_ stays put at Began, so the first translation includes this distance.
    if (this->touches().size() >= minTouches_ &&
        std::hypot(last_.x - origin_.x, last_.y - origin_.y) > hysteresis_) {
      setState(UIGestureRecognizerStateBegan);
    }
  } else {
    setState(UIGestureRecognizerStateChanged);
  }
}

void UIPanGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) {
  for (auto& t : this->touches()) {
    if (t->phase() != UITouchPhaseEnded) return;  // fingers remain
  }
  setState(state() == UIGestureRecognizerStatePossible ? UIGestureRecognizerStateFailed
                                                       : UIGestureRecognizerStateEnded);
}

void UIPanGestureRecognizer::touchesCancelled(const UITouchSet&, UIEvent*) {
  setState(state() == UIGestureRecognizerStatePossible ? UIGestureRecognizerStateFailed
                                                       : UIGestureRecognizerStateCancelled);
}

// The last gesture's values stay readable until the next one starts.
void UIPanGestureRecognizer::reset() { started_ = false; }

CGPoint UIPanGestureRecognizer::translationInView(const UIView* view) const {
  CGPoint now = toView(locationInView(nullptr), view), from = toView(origin_, view);
  return {now.x - from.x, now.y - from.y};
}

void UIPanGestureRecognizer::setTranslation(CGPoint translation, const UIView* view) {
  CGPoint now = toView(locationInView(nullptr), view);
  // Places the origin so that the current location reads as the given translation. At x = 150, a
  // translation of 20 puts it at 130, and moving on to 160 reads 30.
  CGPoint fromInView{now.x - translation.x, now.y - translation.y};
  if (!view) {
    origin_ = fromInView;
    return;
  }
  rt::Ref<UIView> mine = this->view();
  rt::Ref<UIWindow> window = mine ? mine->window() : nullptr;
  // origin_ is kept in window space, so the point is converted back from the view.
  origin_ = view->convertPointToView(fromInView, window.get());
}

CGPoint UIPanGestureRecognizer::velocityInView(const UIView* view) const {
  double dt = lastTime_ - previousTime_;
  // Samples with equal times, as right after the first touch, would divide by zero, so they count
  // as no movement.
  if (dt <= 0) return {0, 0};
  CGPoint a = toView(previous_, view), b = toView(last_, view);
  // Moving 8 points in 0.016 s gives 500 points per second.
  return {(b.x - a.x) / dt, (b.y - a.y) / dt};
}
