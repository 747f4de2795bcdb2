// Gesture recognizers: a state machine fed with touches by the touch pipeline
// (vor::TouchDriver), with target-actions and a delegate.
//
// States: possible → began → changed* → ended | cancelled for continuous gestures;
// possible → recognized (= ended) for discrete ones; possible → failed. Actions run, in
// the order the targets were added, on every change to began, changed, ended
// (recognized) and cancelled. A finished recognizer returns to possible (and `reset`
// runs) once its touches have ended.
//
// Leaving the possible state is arbitrated:
// - a recognizer that requires others to fail waits until each of them fails (or is
//   not following any touch); when one of them recognizes, it fails;
// - the delegate's gestureRecognizerShouldBegin and the view's must agree;
// - an enabled control under the touch keeps its own single tap (and a slider its
//   drag) from recognizers of the views around it, which then fail;
// - it fails when another recognizer on the same touches has already begun, and once it
//   recognizes, the others still possible fail — unless the two may recognize
//   simultaneously: either delegate answering YES for the pair (asked both ways) allows
//   it.
// A recognizer that begins or recognizes with cancelsTouchesInView (default YES)
// cancels its touches in the touched view: the view hears touchesCancelled and no more
// of those touches. Touches are not delayed (delaysTouchesBegan/Ended are not modelled).
//
// Ownership: the view keeps its recognizers; a recognizer's view, targets and delegate
// are weak (a target that is gone is skipped).
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/UIGeometry.h"
#include "runtime/Class.h"
#include "runtime/Selector.h"

class UIView;
class UITouch;
class UIEvent;
class UIGestureRecognizer;
using UITouchSet = std::vector<rt::Ref<UITouch>>;
namespace vor {
class TouchDriver;
}

enum UIGestureRecognizerState : int64_t {
  UIGestureRecognizerStatePossible = 0,
  UIGestureRecognizerStateBegan = 1,
  UIGestureRecognizerStateChanged = 2,
  UIGestureRecognizerStateEnded = 3,
  UIGestureRecognizerStateCancelled = 4,
  UIGestureRecognizerStateFailed = 5,
  UIGestureRecognizerStateRecognized = UIGestureRecognizerStateEnded,
};

// What a recognizer's delegate may answer. The delegate slot holds a runtime object;
// one that also derives from this interface is asked, any other gets the defaults.
class UIGestureRecognizerDelegate {
 public:
  virtual ~UIGestureRecognizerDelegate() = default;
  virtual bool gestureRecognizerShouldBegin(UIGestureRecognizer*) { return true; }
  virtual bool gestureRecognizerShouldReceiveTouch(UIGestureRecognizer*, UITouch*) { return true; }
  virtual bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer*,
                                                                                  UIGestureRecognizer*) {
    return false;
  }
};

class UIGestureRecognizer : public rt::Object {
  RT_DECLARE(UIGestureRecognizer)

  using Action = std::function<void(UIGestureRecognizer*)>;

  UIGestureRecognizer();
  // initWithTarget:action:
  UIGestureRecognizer(rt::Object* target, Action action);
  ~UIGestureRecognizer() override;

  // `target` (may be null) identifies the action for removal; with a target, the
  // action runs only while the target lives.
  void addTarget(rt::Object* target, Action action);
  // The platform's form: `action` names a method of `target` taking no argument or the
  // recognizer, called through the runtime.
  void addTarget(rt::Object* target, rt::SEL action);
  // Null removes every action.
  void removeTarget(rt::Object* target);

  UIGestureRecognizerState state() const { return state_; }
  bool isEnabled() const { return enabled_; }
  // Disabling ends a running gesture: cancelled once began, failed before.
  void setEnabled(bool enabled);
  rt::Ref<UIView> view() const;
  rt::Ref<rt::Object> delegate() const { return delegate_.lock(); }
  void setDelegate(rt::Object* delegate);
  bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
  void setCancelsTouchesInView(bool on);
  void requireGestureRecognizerToFail(UIGestureRecognizer* other);

  // The centroid of the touches, or where they last were once they ended; in `view`'s
  // space (null: the window's).
  virtual CGPoint locationInView(const UIView* view) const;
  size_t numberOfTouches() const { return touches_.size(); }

 protected:
  // Subclasses read the touches and move the state; the arbitration above may turn a
  // move out of possible into failed (or keep it pending).
  virtual void touchesBegan(const UITouchSet& touches, UIEvent* event);
  virtual void touchesMoved(const UITouchSet& touches, UIEvent* event);
  virtual void touchesEnded(const UITouchSet& touches, UIEvent* event);
  virtual void touchesCancelled(const UITouchSet& touches, UIEvent* event);
  // Back to possible: subclasses clear their per-gesture state.
  virtual void reset() {}
  void setState(UIGestureRecognizerState state);
  const UITouchSet& touches() const { return touches_; }

 private:
  friend class UIView;
  friend class vor::TouchDriver;
  struct Target {
    bool hasTarget;
    rt::WeakRef<rt::Object> target;
    Action action;
  };

  // For the touch pipeline.
  bool acceptsTouch(UITouch* touch);
  bool receivesTouches() const;
  void deliver(int phase, const UITouchSet& touches, UIEvent* event);
  void touchFinished(UITouch* touch);

  void tryRecognize(UIGestureRecognizerState s);
  void applyState(UIGestureRecognizerState s);
  void retryPending();
  bool followsATouchSequence() const;
  bool mayRecognizeWith(UIGestureRecognizer* other);
  bool preventedByControl() const;
  bool delegateAllowsBegin();
  void onRecognized();
  void sendActions();
  void maybeReset();
  void noteLocation();

  UIGestureRecognizerState state_ = UIGestureRecognizerStatePossible;
  std::optional<UIGestureRecognizerState> pending_;
  bool enabled_ = true;
  bool cancelsTouchesInView_ = true;
  bool inSequence_ = false;
  rt::WeakRef<UIView> view_;
  rt::WeakRef<rt::Object> delegate_;
  std::vector<Target> targets_;
  std::vector<rt::WeakRef<UIGestureRecognizer>> requiredToFail_;
  std::vector<rt::WeakRef<UIGestureRecognizer>> dependents_;
  UITouchSet touches_;
  CGPoint lastLocation_{};  // window space
};
