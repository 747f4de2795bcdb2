// The player's drag recognizer: a pan that decides once per gesture, when the finger
// has moved more than 5 points on either axis from where the gesture began, whether it
// is horizontal or vertical and in which sense, and keeps that until the gesture ends.
// Ties go to vertical. Every step is reported to the target with `delta`, the movement
// since the step before; the step that locks reports 0, 0.
//
// The lock is the only threshold: the pan begins with the first move (hysteresis 0),
// so small drags are reported too, with direction 0.
//
// `lastMovePoint` is kept from one gesture to the next, so before the lock the first
// step's delta counts from where the previous gesture last moved. The final report
// (ended, cancelled) still carries the locked direction; then it returns to 0.
//
// Ownership: the target is weak; the report is skipped once it is gone.
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/UIPanGestureRecognizer.h"

enum H5UIDirection : uint64_t {
  H5UIDirectionNone = 0,
  H5UIDirectionRight = 1,
  H5UIDirectionLeft = 2,
  H5UIDirectionUp = 3,
  H5UIDirectionDown = 4,
};

class H5UIDirectionGestureRecognizer : public UIPanGestureRecognizer {
  RT_DECLARE(H5UIDirectionGestureRecognizer)

  using Report = std::function<void(H5UIDirectionGestureRecognizer*)>;

  H5UIDirectionGestureRecognizer();
  // `initWithTarget:action:`: `report` runs while `target` lives; `actionName` is kept
  // for diagnostics as `directionSelectorString`.
  H5UIDirectionGestureRecognizer(rt::Object* target, Report report, std::string actionName = {});

  uint64_t direction() const { return direction_; }
  bool isHorizontal() const { return direction_ == H5UIDirectionRight || direction_ == H5UIDirectionLeft; }
  bool isVertical() const { return direction_ == H5UIDirectionUp || direction_ == H5UIDirectionDown; }
  CGPoint beginPressPoint() const { return beginPressPoint_; }
  CGPoint delta() const { return delta_; }
  CGPoint lastMovePoint() const { return lastMovePoint_; }
  rt::Ref<rt::Object> directionTarget() const { return target_.lock(); }
  const std::string& directionSelectorString() const { return selectorString_; }

  // The base action: one step of the algorithm above.
  void panGesture(UIGestureRecognizer* recognizer);

 private:
  void doTargetSelector();

  uint64_t direction_ = H5UIDirectionNone;
  CGPoint beginPressPoint_{}, delta_{}, lastMovePoint_{};
  rt::WeakRef<rt::Object> target_;
  bool hasTarget_ = false;
  Report report_;
  std::string selectorString_;
};
