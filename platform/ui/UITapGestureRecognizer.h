// A discrete tap gesture: `numberOfTapsRequired` taps of `numberOfTouchesRequired`
// fingers, each tap starting within `maximumIntervalBetweenTaps` (0.35 s on the run
// loop's clock) of the previous one ending, no finger moving more than
// `allowableMovement` (10 points) from where it went down. Recognized when the last
// tap ends; fails when a finger moves too far, too many fingers come down, or the next
// tap does not come in time.
//
// For a single tap that must not fire on a double tap, make it require the double-tap
// recognizer to fail: it then fires once the double tap's interval has run out.
//
// Threads: main thread only.
#pragma once

#include <utility>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIGestureRecognizer.h"

class UITapGestureRecognizer : public UIGestureRecognizer {
  RT_DECLARE(UITapGestureRecognizer)

  using UIGestureRecognizer::UIGestureRecognizer;
  ~UITapGestureRecognizer() override;

  uint64_t numberOfTapsRequired() const { return tapsRequired_; }
  void setNumberOfTapsRequired(uint64_t n) { tapsRequired_ = n ? n : 1; }
  uint64_t numberOfTouchesRequired() const { return touchesRequired_; }
  void setNumberOfTouchesRequired(uint64_t n) { touchesRequired_ = n ? n : 1; }
  double maximumIntervalBetweenTaps() const { return maxInterval_; }
  void setMaximumIntervalBetweenTaps(double seconds) { maxInterval_ = seconds; }
  double allowableMovement() const { return allowableMovement_; }
  void setAllowableMovement(double points) { allowableMovement_ = points; }

 protected:
  void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
  void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
  void reset() override;

 private:
  void cancelTimer();
  CGPoint originOf(const UITouch* t) const;

  uint64_t tapsRequired_ = 1;
  uint64_t touchesRequired_ = 1;
  double maxInterval_ = 0.35;
  double allowableMovement_ = 10;
  uint64_t taps_ = 0;
  size_t touchesThisTap_ = 0;
  vor::WorkId timer_ = 0;
  // Where each finger of the running tap went down (window space).
  std::vector<std::pair<const UITouch*, CGPoint>> origins_;
};
