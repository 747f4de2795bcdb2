// The simulated finger: turns taps, presses and drags into touches and delivers them
// the way the platform does. Tests and the simulated user drive the UI through it.
//
// Delivery: a touch going down is hit-tested from the window; the touched view and its
// ancestors give the gesture recognizers that may take it (enabled, not busy with a
// gesture that ended, and allowed by their delegate's shouldReceiveTouch). Each event
// goes first to those recognizers, then to the touched view (touchesBegan/Moved/Ended/
// Cancelled, which a control turns into control events and a plain view passes up the
// responder chain) unless a recognizer took the touch from the view.
//
// Time: touches carry the main run loop's clock. The whole gestures (tap, doubleTap,
// longPress, drag) move that clock between their events with RunLoop::advance, so the
// work that comes due meanwhile runs in order (a long press's timer, a transition);
// nothing more runs after their last event. With the real clock they take that long.
//
// Points are in the given view's space (null: the window's). A view that is in no
// window cannot be touched: the gestures answer false and `down` gives null.
//
// Threads: main thread only.
#pragma once

#include <vector>

#include "platform/ui/UIGeometry.h"
#include "platform/ui/UITouch.h"
#include "platform/ui/UIWindow.h"

namespace vor {

class TouchDriver {
 public:
  // How long a tap's finger stays down, and the pause between the taps of a double tap.
  static constexpr double kTapPressDuration = 0.05;
  static constexpr double kPauseBetweenTaps = 0.1;
  // A touch that comes down this soon and this near after the last one ended counts as
  // its next tap (tapCount).
  static constexpr double kMultiTapInterval = 0.35;
  static constexpr double kMultiTapDistance = 45;

  // Events with a null view go to `window`, or to the key window when it is null.
  explicit TouchDriver(UIWindow* window = nullptr);
  ~TouchDriver();
  TouchDriver(const TouchDriver&) = delete;
  TouchDriver& operator=(const TouchDriver&) = delete;

  rt::Ref<UITouch> down(const UIView* view, CGPoint point);
  void move(UITouch* touch, const UIView* view, CGPoint point);
  void up(UITouch* touch);
  void cancel(UITouch* touch);

  bool tap(const UIView* view, CGPoint point);
  bool doubleTap(const UIView* view, CGPoint point);
  bool longPress(const UIView* view, CGPoint point, double duration = 1.0);
  // `steps` moves, evenly spread over `duration`, the last one at `to`.
  bool drag(const UIView* view, CGPoint from, CGPoint to, int steps = 10, double duration = 0.3);

 private:
  rt::Ref<UIWindow> windowFor(const UIView* view) const;
  void dispatch(UITouch* touch, UITouchPhase phase);
  static double now();
  static void wait(double seconds);

  rt::WeakRef<UIWindow> window_;
  std::vector<rt::Ref<UITouch>> active_;
  double lastUpTime_ = -1e9;
  CGPoint lastUpPoint_{};
  uint64_t lastTapCount_ = 0;
};

}  // namespace vor
