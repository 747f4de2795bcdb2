/*
 * Turns touch callbacks into state changes, settles conflicts between recognizers and runs the
 * actions. Touches enter through deliver, whose handlers may call setState. A move out of possible
 * passes through tryRecognize, which applies it, fails it or parks it in pending_; applyState then
 * carries out each accepted change and wakes the recognizers waiting on this one. The return to
 * possible needs both a finished state and an empty touches_, so applyState and touchFinished each
 * end by trying maybeReset.
 */
#include "platform/ui/UIGestureRecognizer.h"

#include <algorithm>

#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIControl.h"
#include "platform/ui/UIEvent.h"
#include "platform/ui/UIWindow.h"
#include "runtime/Send.h"

RT_DEFINE(UIGestureRecognizer, rt::Object)

namespace {

// `keep` holds the delegate strongly, because the slot is weak and the returned raw pointer is
// valid only while the object lives. Null when there is no delegate or it lacks the interface.
UIGestureRecognizerDelegate* delegateOf(const UIGestureRecognizer* r, rt::Ref<rt::Object>& keep) {
  keep = r->delegate();
  return dynamic_cast<UIGestureRecognizerDelegate*>(keep.get());
}

bool isFinished(UIGestureRecognizerState s) {
  return s == UIGestureRecognizerStateEnded || s == UIGestureRecognizerStateCancelled ||
         s == UIGestureRecognizerStateFailed;
}

bool isActive(UIGestureRecognizerState s) {
  return s == UIGestureRecognizerStateBegan || s == UIGestureRecognizerStateChanged;
}

}  // namespace

UIGestureRecognizer::UIGestureRecognizer() = default;

UIGestureRecognizer::UIGestureRecognizer(rt::Object* target, Action action) { addTarget(target, std::move(action)); }

UIGestureRecognizer::~UIGestureRecognizer() = default;

// --- targets and settings -----------------------------------------------------------

void UIGestureRecognizer::addTarget(rt::Object* target, Action action) {
  VOR_CHECK_MAIN_THREAD("gesture recognizer changes");
  if (!action) return;
  // hasTarget is stored apart because a null target and a dead one both lock to null, yet only the
  // second must silence the action.
  targets_.push_back({target != nullptr, rt::WeakRef<rt::Object>(target), std::move(action)});
}

void UIGestureRecognizer::addTarget(rt::Object* target, rt::SEL action) {
  VOR_CHECK_MAIN_THREAD("gesture recognizer changes");
  if (!target || !action) return;
  size_t arguments = rt::selArgumentCount(action);
  // The closure holds the target weakly; a strong reference stored in targets_ would keep the
  // target alive.
  addTarget(target, [action, arguments, weak = rt::WeakRef<rt::Object>(target)](UIGestureRecognizer* r) {
    auto t = weak.lock();
    if (!t) return;
    if (arguments == 0) {
      rt::send(t.get(), action);
    } else {
      rt::send(t.get(), action, static_cast<rt::Object*>(r));
    }
  });
}

void UIGestureRecognizer::removeTarget(rt::Object* target) {
  VOR_CHECK_MAIN_THREAD("gesture recognizer changes");
  if (!target) {
    targets_.clear();
    return;
  }
  // Actions added without a target survive this, while entries whose target has died are swept out
  // along the way.
  std::erase_if(targets_, [target](const Target& t) {
    if (!t.hasTarget) return false;
    auto live = t.target.lock();
    return !live || live.get() == target;
  });
}

void UIGestureRecognizer::setDelegate(rt::Object* delegate) {
  VOR_CHECK_MAIN_THREAD("gesture recognizer changes");
  delegate_ = delegate;
}
void UIGestureRecognizer::setCancelsTouchesInView(bool on) {
  VOR_CHECK_MAIN_THREAD("gesture recognizer changes");
  cancelsTouchesInView_ = on;
}
void UIGestureRecognizer::setEnabled(bool enabled) {
  VOR_CHECK_MAIN_THREAD("gesture recognizer changes");
  enabled_ = enabled;
  if (enabled) return;
  // enabled_ is already false here, so actions run by the cancel see a disabled recognizer.
  // Failing a possible one that follows touches releases those waiting on it.
  if (isActive(state_)) {
    applyState(UIGestureRecognizerStateCancelled);
  } else if (state_ == UIGestureRecognizerStatePossible && inSequence_) {
    applyState(UIGestureRecognizerStateFailed);
  }
}

rt::Ref<UIView> UIGestureRecognizer::view() const { return view_.lock(); }

void UIGestureRecognizer::requireGestureRecognizerToFail(UIGestureRecognizer* other) {
  VOR_CHECK_MAIN_THREAD("gesture recognizer changes");
  if (!other || other == this) return;
  // Both directions are recorded: tryRecognize reads requiredToFail_ to decide whether to wait,
  // and applyState reads dependents_ to wake or fail the waiting side.
  requiredToFail_.emplace_back(other);
  other->dependents_.emplace_back(this);
}

// Touches at (10, 20) and (30, 40) give (20, 30). With no touches left the stored location is
// used, which also avoids dividing by zero.
CGPoint UIGestureRecognizer::locationInView(const UIView* view) const {
  CGPoint p = lastLocation_;
  if (!touches_.empty()) {
    p = {0, 0};
    for (auto& t : touches_) {
      p.x += t->location_.x;
      p.y += t->location_.y;
    }
    p.x /= static_cast<double>(touches_.size());
    p.y /= static_cast<double>(touches_.size());
  }
  if (!view) return p;
  rt::Ref<UIView> mine = view_.lock();
  rt::Ref<UIWindow> window = mine ? mine->window() : nullptr;
  return view->convertPointFromView(p, window.get());
}

void UIGestureRecognizer::noteLocation() {
  if (!touches_.empty()) lastLocation_ = locationInView(nullptr);
}

// --- touches ------------------------------------------------------------------------

void UIGestureRecognizer::touchesBegan(const UITouchSet&, UIEvent*) {}
void UIGestureRecognizer::touchesMoved(const UITouchSet&, UIEvent*) {}
void UIGestureRecognizer::touchesEnded(const UITouchSet&, UIEvent*) {}
void UIGestureRecognizer::touchesCancelled(const UITouchSet&, UIEvent*) {}

bool UIGestureRecognizer::receivesTouches() const {
  return enabled_ && !pending_ && (state_ == UIGestureRecognizerStatePossible || isActive(state_));
}

bool UIGestureRecognizer::acceptsTouch(UITouch* touch) {
  if (!receivesTouches()) return false;
  rt::Ref<rt::Object> keep;
  if (auto* d = delegateOf(this, keep)) return d->gestureRecognizerShouldReceiveTouch(this, touch);
  return true;
}

// Touches are recorded before the check on receiving them, so a recognizer that has already failed
// still knows which fingers are down and cannot reset early. `self` keeps it alive through
// handlers and the actions they set off.
void UIGestureRecognizer::deliver(int phase, const UITouchSet& touches, UIEvent* event) {
  rt::Ref<UIGestureRecognizer> self(this);
  if (phase == UITouchPhaseBegan) {
    for (auto& t : touches) {
      if (std::find(touches_.begin(), touches_.end(), t) == touches_.end()) touches_.push_back(t);
    }
    inSequence_ = true;
  }
  noteLocation();
  if (!receivesTouches()) return;
  switch (phase) {
    case UITouchPhaseBegan:
      touchesBegan(touches, event);
      break;
    case UITouchPhaseMoved:
      touchesMoved(touches, event);
      break;
    case UITouchPhaseEnded:
      touchesEnded(touches, event);
      break;
    case UITouchPhaseCancelled:
      touchesCancelled(touches, event);
      break;
    default:
      break;
  }
}

void UIGestureRecognizer::touchFinished(UITouch* touch) {
  rt::Ref<UIGestureRecognizer> self(this);
  // Must come before the erase: once the last touch is gone, this is the location that
  // locationInView reports.
  noteLocation();
  std::erase_if(touches_, [touch](const rt::Ref<UITouch>& t) { return t.get() == touch; });
  maybeReset();
}

// --- the state machine ----------------------------------------------------------------

void UIGestureRecognizer::setState(UIGestureRecognizerState s) {
  VOR_CHECK_MAIN_THREAD("gesture recognizer changes");
  // Repeating changed is let through, since each movement runs the actions again; repeating
  // another state does nothing.
  if (s == state_ && s != UIGestureRecognizerStateChanged) return;
  if (state_ == UIGestureRecognizerStatePossible) {
    if (s == UIGestureRecognizerStateBegan || s == UIGestureRecognizerStateEnded) {
      tryRecognize(s);
    } else if (s == UIGestureRecognizerStateFailed) {
      applyState(s);
    }
    return;
  }
  if (isActive(state_) && (s == UIGestureRecognizerStateChanged || s == UIGestureRecognizerStateEnded ||
                           s == UIGestureRecognizerStateCancelled)) {
    applyState(s);
  }
}

bool UIGestureRecognizer::followsATouchSequence() const { return inSequence_; }

void UIGestureRecognizer::tryRecognize(UIGestureRecognizerState s) {
  rt::Ref<UIGestureRecognizer> self(this);
  // The control check reads the touches, which are gone by the time a pending
  // recognizer tries again; so it comes first.
  if (!pending_ && preventedByControl()) return applyState(UIGestureRecognizerStateFailed);
  // The first undecided recognizer parks this one, and each retry walks the list again from the
  // start. For example, a single tap waiting on a double tap stores ended in pending_; when the
  // double tap fails, applyState calls retryPending and the single tap goes through.
  for (auto& w : requiredToFail_) {
    auto other = w.lock();
    if (!other) continue;
    if (isActive(other->state_) || other->state_ == UIGestureRecognizerStateEnded) {
      return applyState(UIGestureRecognizerStateFailed);
    }
    if (other->state_ == UIGestureRecognizerStateFailed || !other->followsATouchSequence()) continue;
    pending_ = s;
    return;
  }
  pending_.reset();
  if (!delegateAllowsBegin()) return applyState(UIGestureRecognizerStateFailed);
  for (auto& t : touches_) {
    for (auto& other : t->recognizers_) {
      if (other.get() != this && isActive(other->state_) && !mayRecognizeWith(other.get())) {
        return applyState(UIGestureRecognizerStateFailed);
      }
    }
  }
  applyState(s);
}

void UIGestureRecognizer::retryPending() {
  if (!pending_) return;
  tryRecognize(*pending_);
}

// Climbs from each touched view up to, but not including, the recognizer's own view, so a control
// never blocks a recognizer attached to itself.
bool UIGestureRecognizer::preventedByControl() const {
  rt::Ref<UIView> mine = view_.lock();
  for (auto& t : touches_) {
    for (rt::Ref<UIView> v = t->view_; v && v != mine; v = v->superview()) {
      if (auto control = rt::cast<UIControl>(v)) {
        if (control->takesPrecedenceOverGestureRecognizer(this)) return true;
      }
    }
  }
  return false;
}

bool UIGestureRecognizer::delegateAllowsBegin() {
  rt::Ref<rt::Object> keep;
  if (auto* d = delegateOf(this, keep)) {
    if (!d->gestureRecognizerShouldBegin(this)) return false;
  }
  rt::Ref<UIView> v = view_.lock();
  return !v || v->gestureRecognizerShouldBegin(this);
}

bool UIGestureRecognizer::mayRecognizeWith(UIGestureRecognizer* other) {
  rt::Ref<rt::Object> keepA, keepB;
  if (auto* d = delegateOf(this, keepA)) {
    if (d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(this, other)) return true;
  }
  if (auto* d = delegateOf(other, keepB)) {
    if (d->gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(other, this)) return true;
  }
  return false;
}

// The order matters: state_ is set first so that callbacks read the new state, rivals are failed
// and view touches cancelled before the actions run, and the reset comes last so that actions see
// ended instead of possible.
void UIGestureRecognizer::applyState(UIGestureRecognizerState s) {
  if (s == state_ && s != UIGestureRecognizerStateChanged) return;
  rt::Ref<UIGestureRecognizer> self(this);
  UIGestureRecognizerState old = state_;
  state_ = s;
  pending_.reset();
  bool recognized = old == UIGestureRecognizerStatePossible &&
                    (s == UIGestureRecognizerStateBegan || s == UIGestureRecognizerStateEnded);
  if (recognized) onRecognized();
  if (s != UIGestureRecognizerStateFailed) sendActions();
  if (s == UIGestureRecognizerStateFailed || recognized) {
    // Copied because the calls below can reach delegates and actions that change the list.
    auto dependents = dependents_;
    for (auto& w : dependents) {
      auto d = w.lock();
      if (!d || !d->pending_) continue;
      if (recognized) {
        d->applyState(UIGestureRecognizerStateFailed);
      } else {
        d->retryPending();
      }
    }
  }
  maybeReset();
}

void UIGestureRecognizer::onRecognized() {
  // Works on copies, as failing a rival or cancelling a view runs code that may alter these lists.
  // deliveredToView_ is cleared before the call so the view hears one cancel per touch.
  auto touches = touches_;
  for (auto& t : touches) {
    auto others = t->recognizers_;
    for (auto& other : others) {
      if (other.get() == this || other->state_ != UIGestureRecognizerStatePossible) continue;
      if (!mayRecognizeWith(other.get())) other->applyState(UIGestureRecognizerStateFailed);
    }
    if (cancelsTouchesInView_ && t->deliveredToView_) {
      t->deliveredToView_ = false;
      if (rt::Ref<UIView> v = t->view_) {
        auto event = rt::make<UIEvent>(t->timestamp_, UITouchSet{t});
        v->touchesCancelled(UITouchSet{t}, event.get());
      }
    }
  }
}

void UIGestureRecognizer::sendActions() {
  // An action may add or remove targets; the copy keeps the loop valid, and such changes take
  // effect from the next state change.
  auto targets = targets_;
  for (auto& t : targets) {
    rt::Ref<rt::Object> keep = t.target.lock();
    if (t.hasTarget && !keep) continue;
    t.action(this);
  }
}

void UIGestureRecognizer::maybeReset() {
  // A recognizer that fails with a finger still down stays failed until that finger lifts, so it
  // cannot start again halfway through a touch. A pending one is still possible and keeps its wait
  // after its touches end.
  if (!touches_.empty() || !isFinished(state_)) return;
  state_ = UIGestureRecognizerStatePossible;
  pending_.reset();
  inSequence_ = false;
  reset();
}
