/*
 * Counts taps over successive touch sequences. During a tap, origins_ holds where the fingers
 * landed and touchesThisTap_ the highest number down; both are cleared when the last finger lifts.
 * taps_ lives on until reset(), and between taps a timer stands ready to fail the gesture unless
 * the next touchesBegan cancels it.
 */
#include "platform/ui/UITapGestureRecognizer.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/UITouch.h"

RT_DEFINE(UITapGestureRecognizer, UIGestureRecognizer)

UITapGestureRecognizer::~UITapGestureRecognizer() { cancelTimer(); }

void UITapGestureRecognizer::cancelTimer() {
  if (timer_) vor::RunLoop::main().cancel(timer_);
  timer_ = 0;
}

CGPoint UITapGestureRecognizer::originOf(const UITouch* t) const {
  for (auto& [touch, p] : origins_) {
    if (touch == t) return p;
  }
  // A touch with no recorded start answers its present position, so it measures as not having
  // moved.
  return t->locationInView(nullptr);
}

void UITapGestureRecognizer::touchesBegan(const UITouchSet& touches, UIEvent*) {
  cancelTimer();
  for (auto& t : touches) {
    std::erase_if(origins_, [&](const auto& o) { return o.first == t.get(); });
    origins_.emplace_back(t.get(), t->locationInView(nullptr));
  }
  // Fingers may land one after another, so the peak is kept: a second finger raises 1 to 2.
  touchesThisTap_ = std::max(touchesThisTap_, this->touches().size());
  if (this->touches().size() > touchesRequired_) setState(UIGestureRecognizerStateFailed);
}

void UITapGestureRecognizer::touchesMoved(const UITouchSet& touches, UIEvent*) {
  for (auto& t : touches) {
    CGPoint now = t->locationInView(nullptr), start = originOf(t.get());
    if (std::hypot(now.x - start.x, now.y - start.y) > allowableMovement_) {
      setState(UIGestureRecognizerStateFailed);
      return;
    }
  }
}

void UITapGestureRecognizer::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  // Checks the lift position against the movement limit too, which may fail the gesture; hence the
  // state test that follows.
  touchesMoved(touches, event);
  if (state() != UIGestureRecognizerStatePossible) return;
  for (auto& t : this->touches()) {
    if (t->phase() != UITouchPhaseEnded) return;  // the tap ends with its last finger
  }
  bool enoughFingers = touchesThisTap_ == touchesRequired_;
  touchesThisTap_ = 0;
  origins_.clear();
  if (!enoughFingers) return setState(UIGestureRecognizerStateFailed);
  // With two taps required, the first end makes taps_ 1 and starts the timer, the second makes it
  // 2 and recognizes.
  if (++taps_ >= tapsRequired_) return setState(UIGestureRecognizerStateRecognized);
  rt::WeakRef<UITapGestureRecognizer> weak(this);
  timer_ = vor::RunLoop::main().after(vor::seconds(maxInterval_), [weak] {
    if (auto self = weak.lock()) {
      // This work has already run, so its id is dropped before the state changes and cancelTimer
      // finds nothing to cancel.
      self->timer_ = 0;
      self->setState(UIGestureRecognizerStateFailed);
    }
  });
}

void UITapGestureRecognizer::touchesCancelled(const UITouchSet&, UIEvent*) {
  setState(UIGestureRecognizerStateFailed);
}

void UITapGestureRecognizer::reset() {
  cancelTimer();
  taps_ = 0;
  touchesThisTap_ = 0;
  origins_.clear();
}
