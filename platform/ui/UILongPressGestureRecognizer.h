// A continuous press-and-hold gesture: it begins when `numberOfTouchesRequired` fingers
// have stayed down for `minimumPressDuration` (0.5 s on the run loop's clock) without
// moving more than `allowableMovement` (10 points), changes as they move, and ends when
// they lift. Lifting or moving too far before that fails it.
//
// Threads: main thread only.
#pragma once

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIGestureRecognizer.h"

class UILongPressGestureRecognizer : public UIGestureRecognizer {
  RT_DECLARE(UILongPressGestureRecognizer)

  using UIGestureRecognizer::UIGestureRecognizer;
  ~UILongPressGestureRecognizer() override;

  double minimumPressDuration() const { return minimumPressDuration_; }
  void setMinimumPressDuration(double seconds) { minimumPressDuration_ = seconds; }
  double allowableMovement() const { return allowableMovement_; }
  void setAllowableMovement(double points) { allowableMovement_ = points; }
  uint64_t numberOfTouchesRequired() const { return touchesRequired_; }
  void setNumberOfTouchesRequired(uint64_t n) { touchesRequired_ = n ? n : 1; }

 protected:
  void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
  void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
  void reset() override;

 private:
  void cancelTimer();

  double minimumPressDuration_ = 0.5;
  double allowableMovement_ = 10;
  uint64_t touchesRequired_ = 1;
  CGPoint origin_{};  // window space
  vor::WorkId timer_ = 0;
};
