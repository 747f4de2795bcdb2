// One finger on the screen, from the touch pipeline (vor::TouchDriver): where it is,
// where it was, its phase, its time stamp on the main run loop's clock and the view it
// first touched.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/UIGeometry.h"
#include "platform/ui/UIView.h"
#include "runtime/Class.h"

class UIWindow;
class UIGestureRecognizer;
namespace vor {
class TouchDriver;
}

enum UITouchPhase : int64_t {
  UITouchPhaseBegan = 0,
  UITouchPhaseMoved = 1,
  UITouchPhaseStationary = 2,
  UITouchPhaseEnded = 3,
  UITouchPhaseCancelled = 4,
};

class UITouch : public rt::Object {
  RT_DECLARE(UITouch)

  UITouch();
  ~UITouch() override;

  UITouchPhase phase() const { return phase_; }
  // Seconds on the main run loop's clock.
  double timestamp() const { return timestamp_; }
  // 1 for a single tap, 2 for the second of a double tap, ...
  uint64_t tapCount() const { return tapCount_; }
  // The view the touch began in (hit-tested), kept for the touch's life.
  rt::Ref<UIView> view() const { return view_; }
  rt::Ref<UIWindow> window() const;
  // In `view`'s space; null: the window's.
  CGPoint locationInView(const UIView* view) const;
  CGPoint previousLocationInView(const UIView* view) const;
  // The recognizers that receive this touch.
  const std::vector<rt::Ref<UIGestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

 private:
  friend class vor::TouchDriver;
  friend class UIGestureRecognizer;
  CGPoint inView(CGPoint windowPoint, const UIView* view) const;

  UITouchPhase phase_ = UITouchPhaseBegan;
  double timestamp_ = 0;
  uint64_t tapCount_ = 1;
  CGPoint location_{};  // window space
  CGPoint previous_{};
  rt::Ref<UIView> view_;
  rt::WeakRef<UIWindow> window_;
  std::vector<rt::Ref<UIGestureRecognizer>> recognizers_;
  // False once a recognizer took the touch from its view.
  bool deliveredToView_ = true;
};
