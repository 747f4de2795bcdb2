// A continuous drag gesture. It begins once the centroid of its fingers has moved more
// than its hysteresis (`UIPanGestureRecognizerHysteresis`, 10 points, unless set) from
// where the first finger went down, changes with every move after that, and ends when the last finger lifts (fails
// when it never began). The translation counts from the touch-down point, so the first
// report already includes the hysteresis; `setTranslation` moves the reference. The
// velocity is that of the last move, in points per second.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <limits>

#include "platform/ui/UIGestureRecognizer.h"

inline constexpr double UIPanGestureRecognizerHysteresis = 10;

class UIPanGestureRecognizer : public UIGestureRecognizer {
  RT_DECLARE(UIPanGestureRecognizer)

  using UIGestureRecognizer::UIGestureRecognizer;
  ~UIPanGestureRecognizer() override;

  uint64_t minimumNumberOfTouches() const { return minTouches_; }
  void setMinimumNumberOfTouches(uint64_t n) { minTouches_ = n ? n : 1; }
  uint64_t maximumNumberOfTouches() const { return maxTouches_; }
  void setMaximumNumberOfTouches(uint64_t n) { maxTouches_ = n; }
  // Distance to move before the gesture begins; 0 begins with the first move.
  double hysteresis() const { return hysteresis_; }
  void setHysteresis(double points) { hysteresis_ = points < 0 ? 0 : points; }

  // In `view`'s space (null: the window's).
  CGPoint translationInView(const UIView* view) const;
  void setTranslation(CGPoint translation, const UIView* view);
  CGPoint velocityInView(const UIView* view) const;

 protected:
  void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
  void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;
  void reset() override;

 private:
  CGPoint toView(CGPoint windowPoint, const UIView* view) const;

  uint64_t minTouches_ = 1;
  uint64_t maxTouches_ = std::numeric_limits<uint64_t>::max();
  double hysteresis_ = UIPanGestureRecognizerHysteresis;
  CGPoint origin_{};  // window space
  CGPoint previous_{}, last_{};
  double previousTime_ = 0, lastTime_ = 0;
  bool started_ = false;
};
