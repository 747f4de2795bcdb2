/*
 * Drives the gesture from touch callbacks and one run-loop timer. Once enough fingers are down the
 * timer starts, and its firing moves Possible to Began; after that, moves report Changed until a
 * lift or cancel. The other ways out cancel the timer, so it can't fire into a later gesture.
 */
#include "platform/ui/UILongPressGestureRecognizer.h"

#include <cmath>

#include "platform/ui/UITouch.h"

RT_DEFINE(UILongPressGestureRecognizer, UIGestureRecognizer)

UILongPressGestureRecognizer::~UILongPressGestureRecognizer() { cancelTimer(); }

void UILongPressGestureRecognizer::cancelTimer() {
  if (timer_) vor::RunLoop::main().cancel(timer_);
  // Zero means no timer is pending, which makes repeated calls harmless.
  timer_ = 0;
}

void UILongPressGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) {
  if (state() != UIGestureRecognizerStatePossible) return;
  if (this->touches().size() > touchesRequired_) {
    cancelTimer();
    return setState(UIGestureRecognizerStateFailed);
  }
  if (this->touches().size() < touchesRequired_) return;
  origin_ = locationInView(nullptr);
  // The run loop keeps the callback for the whole wait, so a weak reference lets the recognizer be
  // destroyed meanwhile.
  rt::WeakRef<UILongPressGestureRecognizer> weak(this);
  timer_ = vor::RunLoop::main().after(vor::seconds(minimumPressDuration_), [weak] {
    if (auto self = weak.lock()) {
      self->timer_ = 0;
      if (self->state() == UIGestureRecognizerStatePossible) self->setState(UIGestureRecognizerStateBegan);
    }
  });
}

void UILongPressGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {
  if (state() == UIGestureRecognizerStatePossible) {
    CGPoint now = locationInView(nullptr);
    // Measures the straight line from the start, not the path travelled: with a limit of 10, a
    // shift of (6, 8) is exactly 10 and still holds.
    if (timer_ && std::hypot(now.x - origin_.x, now.y - origin_.y) > allowableMovement_) {
      cancelTimer();
      setState(UIGestureRecognizerStateFailed);
    }
    return;
  }
  setState(UIGestureRecognizerStateChanged);
}

void UILongPressGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) {
  cancelTimer();
  setState(state() == UIGestureRecognizerStatePossible ? UIGestureRecognizerStateFailed
                                                       : UIGestureRecognizerStateEnded);
}

void UILongPressGestureRecognizer::touchesCancelled(const UITouchSet&, UIEvent*) {
  cancelTimer();
  setState(state() == UIGestureRecognizerStatePossible ? UIGestureRecognizerStateFailed
                                                       : UIGestureRecognizerStateCancelled);
}

void UILongPressGestureRecognizer::reset() {
  cancelTimer();
  origin_ = {};
}
