/*
 * Each touch goes through one path: down fixes its window, hit view and recognizers and adds it to
 * active_, move, up and cancel update it, and dispatch delivers the phase and drops the touch from
 * active_ once it ends or is cancelled. The last ended touch's time, place and tap count are kept
 * to number the next tap. The whole gestures are these same steps with waits between them.
 */
#include "platform/ui/TouchDriver.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIEvent.h"
#include "platform/ui/UIGestureRecognizer.h"

namespace vor {

TouchDriver::TouchDriver(UIWindow* window) : window_(window) {}

TouchDriver::~TouchDriver() = default;

double TouchDriver::now() {
  return std::chrono::duration<double>(RunLoop::main().now().time_since_epoch()).count();
}

void TouchDriver::wait(double seconds) { RunLoop::main().advance(vor::seconds(seconds)); }

// A given view answers with its own window or null, without falling back, so a view outside a
// window is refused. The stored window is weak; once it is gone, the key window is used.
rt::Ref<UIWindow> TouchDriver::windowFor(const UIView* view) const {
  if (view) return view->window();
  if (auto w = window_.lock()) return w;
  return UIApplication::sharedApplication()->keyWindow();
}

rt::Ref<UITouch> TouchDriver::down(const UIView* view, CGPoint point) {
  rt::Ref<UIWindow> window = windowFor(view);
  if (!window) return nullptr;
  CGPoint p = view ? view->convertPointToView(point, window.get()) : point;
  auto touch = rt::make<UITouch>();
  touch->window_ = window;
  touch->location_ = touch->previous_ = p;
  touch->timestamp_ = now();
  // Both limits must hold. After an up at 10.0 s at (100, 100), a touch at 10.1 s at (103, 104) is
  // 5 points away and gets the next count; at 10.4 s it would start again at 1.
  bool nextTap = touch->timestamp_ - lastUpTime_ <= kMultiTapInterval &&
                 std::hypot(p.x - lastUpPoint_.x, p.y - lastUpPoint_.y) <= kMultiTapDistance;
  touch->tapCount_ = nextTap ? lastTapCount_ + 1 : 1;
  // Added before the events are made, so that both the hit test's event and the began event
  // include this touch.
  active_.push_back(touch);

  auto probe = rt::make<UIEvent>(touch->timestamp_, active_);
  touch->view_ = window->hitTest(p, probe.get());
  // Collects recognizers from the hit view outwards, once; later phases use this list even if the
  // touch moves off the view. With no hit view the list stays empty.
  for (rt::Ref<UIView> v = touch->view_; v; v = v->superview()) {
    auto recognizers = v->gestureRecognizers();
    for (auto& r : recognizers) {
      if (r->acceptsTouch(touch.get())) touch->recognizers_.push_back(r);
    }
  }
  dispatch(touch.get(), UITouchPhaseBegan);
  return touch;
}

void TouchDriver::move(UITouch* touch, const UIView* view, CGPoint point) {
  if (!touch || std::find(active_.begin(), active_.end(), touch) == active_.end()) return;
  rt::Ref<UIWindow> window = touch->window();
  CGPoint p = view ? view->convertPointToView(point, window.get()) : point;
  touch->previous_ = touch->location_;
  touch->location_ = p;
  touch->timestamp_ = now();
  dispatch(touch, UITouchPhaseMoved);
}

void TouchDriver::up(UITouch* touch) {
  // A touch that has already ended or been cancelled is no longer in active_, so a second up does
  // nothing.
  if (!touch || std::find(active_.begin(), active_.end(), touch) == active_.end()) return;
  // The finger lifts where it last was, so the ended event shows no movement.
  touch->previous_ = touch->location_;
  touch->timestamp_ = now();
  dispatch(touch, UITouchPhaseEnded);
}

void TouchDriver::cancel(UITouch* touch) {
  if (!touch || std::find(active_.begin(), active_.end(), touch) == active_.end()) return;
  touch->timestamp_ = now();
  dispatch(touch, UITouchPhaseCancelled);
}

void TouchDriver::dispatch(UITouch* touch, UITouchPhase phase) {
  // Handlers and the erase below may drop the other references, and the touch is still read after
  // them.
  rt::Ref<UITouch> keep(touch);
  touch->phase_ = phase;
  auto event = rt::make<UIEvent>(touch->timestamp_, active_);
  UITouchSet touches{keep};

  // A copy, so that a handler changing the touch's list cannot disturb this loop or the finishing
  // one below.
  auto recognizers = touch->recognizers_;
  for (auto& r : recognizers) {
    if (phase == UITouchPhaseBegan || r->receivesTouches()) r->deliver(phase, touches, event.get());
  }
  // Tested after the recognizers have run, so a change they make to the flag counts in this same
  // phase.
  if (touch->deliveredToView_ && touch->view_) {
    rt::Ref<UIView> view = touch->view_;
    switch (phase) {
      case UITouchPhaseBegan:
        view->touchesBegan(touches, event.get());
        break;
      case UITouchPhaseMoved:
        view->touchesMoved(touches, event.get());
        break;
      case UITouchPhaseEnded:
        view->touchesEnded(touches, event.get());
        break;
      case UITouchPhaseCancelled:
        view->touchesCancelled(touches, event.get());
        break;
      default:
        break;
    }
  }
  if (phase != UITouchPhaseEnded && phase != UITouchPhaseCancelled) return;

  // Every collected recognizer is told, including those that stopped receiving touches earlier.
  for (auto& r : recognizers) r->touchFinished(touch);
  touch->recognizers_.clear();
  std::erase(active_, keep);
  // A cancelled touch is no tap, so it leaves the record for the next tap count alone.
  if (phase == UITouchPhaseEnded) {
    lastUpTime_ = touch->timestamp_;
    lastUpPoint_ = touch->location_;
    lastTapCount_ = touch->tapCount_;
  }
}

bool TouchDriver::tap(const UIView* view, CGPoint point) {
  rt::Ref<UITouch> t = down(view, point);
  if (!t) return false;
  wait(kTapPressDuration);
  up(t.get());
  return true;
}

bool TouchDriver::doubleTap(const UIView* view, CGPoint point) {
  if (!tap(view, point)) return false;
  // This pause is shorter than kMultiTapInterval, so the second touch can count as the next tap.
  wait(kPauseBetweenTaps);
  return tap(view, point);
}

bool TouchDriver::longPress(const UIView* view, CGPoint point, double duration) {
  rt::Ref<UITouch> t = down(view, point);
  if (!t) return false;
  wait(duration);
  up(t.get());
  return true;
}

bool TouchDriver::drag(const UIView* view, CGPoint from, CGPoint to, int steps, double duration) {
  rt::Ref<UITouch> t = down(view, from);
  if (!t) return false;
  // At least one step, which avoids dividing by zero. Dragging from x 0 to 100 in 4 steps over 0.4
  // s moves to 25, 50, 75 and 100, each after 0.1 s.
  steps = std::max(1, steps);
  for (int i = 1; i <= steps; ++i) {
    wait(duration / steps);
    double f = static_cast<double>(i) / steps;
    // The point is converted from the view's space at each move, so a view that shifts during the
    // drag shifts the path in the window.
    move(t.get(), view, {from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f});
  }
  up(t.get());
  return true;
}

}  // namespace vor
