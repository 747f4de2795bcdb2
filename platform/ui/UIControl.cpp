/*
 * Keeps a list of registrations, each with an action, an event mask and an optional weak target,
 * and runs the matching ones when events are sent. The touch handlers work as a small state
 * machine: began opens a sequence, moved updates it, and ended or cancelled closes it, with
 * touchActive_ guarding those later steps. Ended and cancelled clear the tracking state before
 * they call their hook and send, so hooks and actions see a finished sequence. The selector form
 * of addTarget wraps its call in a closure and joins the same list.
 */
#include "platform/ui/UIControl.h"

#include <algorithm>

#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIEvent.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "runtime/Send.h"

RT_DEFINE(UIControl, UIView)

namespace {
// How far outside its bounds a touch still counts as inside a control.
constexpr double kTrackingMargin = 70;
}  // namespace

UIControl::UIControl() = default;
UIControl::UIControl(CGRect frame) : UIView(frame) {}
UIControl::~UIControl() = default;

void UIControl::setEnabled(bool enabled) {
  VOR_CHECK_MAIN_THREAD("control changes");
  enabled_ = enabled;
}
void UIControl::setSelected(bool selected) {
  VOR_CHECK_MAIN_THREAD("control changes");
  selected_ = selected;
}
void UIControl::setHighlighted(bool highlighted) {
  VOR_CHECK_MAIN_THREAD("control changes");
  highlighted_ = highlighted;
}

// Normal is 0, so it is the result only when no flag is set. A disabled and selected control gives
// 2 | 4 = 6.
UIControlState UIControl::state() const {
  UIControlState s = UIControlStateNormal;
  if (!enabled_) s |= UIControlStateDisabled;
  if (highlighted_) s |= UIControlStateHighlighted;
  if (selected_) s |= UIControlStateSelected;
  return s;
}

// --- target-action ------------------------------------------------------------------

void UIControl::addTarget(rt::Object* target, Action action, UIControlEvents events) {
  VOR_CHECK_MAIN_THREAD("control changes");
  if (!action || !events) return;
  // hasTarget is stored apart from the weak reference because both a target that died and one that
  // was never given lock to null. Only the first must silence the action.
  registrations_.push_back({target != nullptr, rt::WeakRef<rt::Object>(target), std::move(action), events});
}

void UIControl::addTarget(rt::Object* target, rt::SEL action, UIControlEvents events) {
  VOR_CHECK_MAIN_THREAD("control changes");
  if (!target || !action) return;
  // The argument count is worked out once here and captured, and it picks the form of the call at
  // each send.
  size_t arguments = rt::selArgumentCount(action);
  addTarget(
      target,
      [action, arguments, weak = rt::WeakRef<rt::Object>(target)](UIControl* sender, UIEvent* event) {
        // The closure holds the target weakly, so a registration does not keep its target alive.
        auto t = weak.lock();
        if (!t) return;
        if (arguments == 0) {
          rt::send(t.get(), action);
        } else if (arguments == 1) {
          rt::send(t.get(), action, static_cast<rt::Object*>(sender));
        } else {
          rt::send(t.get(), action, static_cast<rt::Object*>(sender), static_cast<rt::Object*>(event));
        }
      },
      events);
}

void UIControl::removeTarget(rt::Object* target, UIControlEvents events) {
  VOR_CHECK_MAIN_THREAD("control changes");
  for (auto& r : registrations_) {
    // Clears only the given bits. An action listening to TouchUpInside | ValueChanged (0x1040)
    // that loses TouchUpInside (0x40) keeps 0x1000 and stays registered. A null target matches
    // registrations without a target too.
    if (!target || (r.hasTarget && r.target.lock().get() == target)) r.events &= ~events;
  }
  // Drops registrations with no events left, and also those whose target has died, whichever
  // target was asked for.
  std::erase_if(registrations_, [](const Registration& r) { return r.events == 0 || (r.hasTarget && r.target.expired()); });
}

void UIControl::sendActions(UIControlEvents events, UIEvent* event) {
  VOR_CHECK_MAIN_THREAD("control changes");
  // An action may release the last other reference to this control, so one is held until the loop
  // ends.
  rt::Ref<UIControl> self(this);
  // Iterates over a copy, because an action may add or remove registrations and so invalidate
  // iterators into the member vector. Changes therefore show from the next send.
  auto regs = registrations_;
  for (auto& r : regs) {
    if (!(r.events & events)) continue;
    // The strong reference keeps the target alive while its own action runs.
    rt::Ref<rt::Object> keep = r.target.lock();
    if (r.hasTarget && !keep) continue;
    r.action(this, event);
  }
}

std::vector<rt::Ref<rt::Object>> UIControl::allTargets() const {
  std::vector<rt::Ref<rt::Object>> out;
  for (auto& r : registrations_) {
    auto t = r.target.lock();
    if (t && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  }
  return out;
}

UIControlEvents UIControl::allControlEvents() const {
  UIControlEvents all = 0;
  for (auto& r : registrations_) all |= r.events;
  return all;
}

// --- tracking ---------------------------------------------------------------------------

bool UIControl::beginTrackingWithTouch(UITouch*, UIEvent*) { return true; }
bool UIControl::continueTrackingWithTouch(UITouch*, UIEvent*) { return true; }
void UIControl::endTrackingWithTouch(UITouch*, UIEvent*) {}
void UIControl::cancelTrackingWithEvent(UIEvent*) {}

bool UIControl::isInsideForTracking(CGPoint point) const {
  // A negative inset grows the rectangle. For a control 100 points wide, x counts as inside from
  // -70 up to, but not including, 170.
  return CGRectContainsPoint(CGRectInset(bounds(), -kTrackingMargin, -kTrackingMargin), point);
}

void UIControl::touchesBegan(const UITouchSet& touches, UIEvent* event) {
  // While a sequence is running, further touches that begin are ignored, so one sequence is
  // tracked at a time.
  if (!enabled_ || touches.empty() || touchActive_) return;
  rt::Ref<UIControl> self(this);
  UITouch* t = touches.front().get();
  touchActive_ = true;
  touchInside_ = true;
  setHighlighted(true);
  wantsContinue_ = beginTrackingWithTouch(t, event);
  UIControlEvents events = UIControlEventTouchDown;
  if (t->tapCount() > 1) events |= UIControlEventTouchDownRepeat;
  sendActions(events, event);
}

void UIControl::touchesMoved(const UITouchSet& touches, UIEvent* event) {
  if (!touchActive_ || touches.empty()) return;
  rt::Ref<UIControl> self(this);
  UITouch* t = touches.front().get();
  bool inside = isInsideForTracking(t->locationInView(this));
  UIControlEvents events = inside ? UIControlEventTouchDragInside : UIControlEventTouchDragOutside;
  // Enter or Exit is added to the drag event only when the side changed since the last touch, and
  // both bits go out in one send.
  if (inside != touchInside_) events |= inside ? UIControlEventTouchDragEnter : UIControlEventTouchDragExit;
  touchInside_ = inside;
  setHighlighted(inside);
  // Once a hook returns false this stays false until the next touchesBegan, while drag events are
  // still sent.
  if (wantsContinue_) wantsContinue_ = continueTrackingWithTouch(t, event);
  sendActions(events, event);
}

void UIControl::touchesEnded(const UITouchSet& touches, UIEvent* event) {
  if (!touchActive_ || touches.empty()) return;
  rt::Ref<UIControl> self(this);
  UITouch* t = touches.front().get();
  // Tested again at the final location, since the touch may have moved after the last
  // touchesMoved.
  bool inside = isInsideForTracking(t->locationInView(this));
  touchInside_ = inside;
  touchActive_ = false;
  wantsContinue_ = false;
  setHighlighted(false);
  endTrackingWithTouch(t, event);
  sendActions(inside ? UIControlEventTouchUpInside : UIControlEventTouchUpOutside, event);
}

void UIControl::touchesCancelled(const UITouchSet&, UIEvent* event) {
  if (!touchActive_) return;
  rt::Ref<UIControl> self(this);
  touchActive_ = false;
  wantsContinue_ = false;
  setHighlighted(false);
  cancelTrackingWithEvent(event);
  sendActions(UIControlEventTouchCancel, event);
}

// A recognizer attached to this control itself is not held back, nor is one that needs two taps or
// two fingers.
bool UIControl::takesPrecedenceOverGestureRecognizer(const UIGestureRecognizer* recognizer) const {
  auto tap = rt::cast<UITapGestureRecognizer>(recognizer);
  return enabled_ && tap && tap->view().get() != this && tap->numberOfTapsRequired() == 1 &&
         tap->numberOfTouchesRequired() == 1;
}
