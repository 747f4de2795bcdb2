// A control: enabled/selected/highlighted state, touch tracking that turns touches into
// control events, and target-actions for those events.
//
// Actions run in the order they were added, each once per sendActionsForControlEvents
// call whose events it listens to. An action added with a target runs only while the
// target lives; the target also names the action for removal. Removing during a send
// takes effect from the next send.
//
// Touch tracking (from the touch pipeline): touch down → TouchDown (TouchDownRepeat for
// a second tap), highlighted; moves → TouchDragInside/Outside with Enter/Exit when
// crossing the edge (the inside area reaches 70 points beyond the bounds, as on the
// platform); up → TouchUpInside or TouchUpOutside; cancel → TouchCancel. A disabled
// control takes the touches and sends nothing.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/ui/UIEvent.h"
#include "platform/ui/UIView.h"
#include "runtime/Selector.h"

using UIControlState = uint64_t;
inline constexpr UIControlState UIControlStateNormal = 0;
inline constexpr UIControlState UIControlStateHighlighted = 1 << 0;
inline constexpr UIControlState UIControlStateDisabled = 1 << 1;
inline constexpr UIControlState UIControlStateSelected = 1 << 2;
inline constexpr UIControlState UIControlStateFocused = 1 << 3;

using UIControlEvents = uint64_t;
inline constexpr UIControlEvents UIControlEventTouchDown = 1 << 0;
inline constexpr UIControlEvents UIControlEventTouchDownRepeat = 1 << 1;
inline constexpr UIControlEvents UIControlEventTouchDragInside = 1 << 2;
inline constexpr UIControlEvents UIControlEventTouchDragOutside = 1 << 3;
inline constexpr UIControlEvents UIControlEventTouchDragEnter = 1 << 4;
inline constexpr UIControlEvents UIControlEventTouchDragExit = 1 << 5;
inline constexpr UIControlEvents UIControlEventTouchUpInside = 1 << 6;
inline constexpr UIControlEvents UIControlEventTouchUpOutside = 1 << 7;
inline constexpr UIControlEvents UIControlEventTouchCancel = 1 << 8;
inline constexpr UIControlEvents UIControlEventValueChanged = 1 << 12;
inline constexpr UIControlEvents UIControlEventPrimaryActionTriggered = 1 << 13;
inline constexpr UIControlEvents UIControlEventEditingDidBegin = 1 << 16;
inline constexpr UIControlEvents UIControlEventEditingChanged = 1 << 17;
inline constexpr UIControlEvents UIControlEventEditingDidEnd = 1 << 18;
inline constexpr UIControlEvents UIControlEventEditingDidEndOnExit = 1 << 19;
inline constexpr UIControlEvents UIControlEventAllTouchEvents = 0x00000FFF;
inline constexpr UIControlEvents UIControlEventAllEditingEvents = 0x000F0000;
inline constexpr UIControlEvents UIControlEventAllEvents = 0xFFFFFFFF;

class UIControl : public UIView {
  RT_DECLARE(UIControl)

  using Action = std::function<void(UIControl* sender, UIEvent* event)>;

  UIControl();
  explicit UIControl(CGRect frame);
  ~UIControl() override;

  bool isEnabled() const { return enabled_; }
  virtual void setEnabled(bool enabled);
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected);
  bool isHighlighted() const { return highlighted_; }
  virtual void setHighlighted(bool highlighted);
  // The flags combined (disabled, highlighted, selected).
  UIControlState state() const;
  // A touch sequence that began on the control is running.
  bool isTracking() const { return touchActive_; }
  bool isTouchInside() const { return touchInside_; }

  void addTarget(rt::Object* target, Action action, UIControlEvents events);
  // The platform's form: `action` names a method of `target` taking nothing, the
  // sender, or the sender and the event; called through the runtime.
  void addTarget(rt::Object* target, rt::SEL action, UIControlEvents events);
  // Stops `target`'s actions from listening to `events` (null: every target's).
  void removeTarget(rt::Object* target, UIControlEvents events);
  void sendActionsForControlEvents(UIControlEvents events) { sendActions(events, nullptr); }
  // The live targets, in order, each once.
  std::vector<rt::Ref<rt::Object>> allTargets() const;
  UIControlEvents allControlEvents() const;

  // Subclass hooks around tracking (the platform's). Returning false from begin or
  // continue stops the continue calls; the touch-up events still come.
  virtual bool beginTrackingWithTouch(UITouch* touch, UIEvent* event);
  virtual bool continueTrackingWithTouch(UITouch* touch, UIEvent* event);
  virtual void endTrackingWithTouch(UITouch* touch, UIEvent* event);
  virtual void cancelTrackingWithEvent(UIEvent* event);

  void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
  void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

  // Whether this (enabled) control keeps `recognizer` of another view from
  // recognizing a gesture that starts on it: a single one-finger tap by default.
  virtual bool takesPrecedenceOverGestureRecognizer(const UIGestureRecognizer* recognizer) const;

 protected:
  void sendActions(UIControlEvents events, UIEvent* event);
  // Inside the bounds grown by the tracking margin.
  bool isInsideForTracking(CGPoint point) const;

 private:
  struct Registration {
    bool hasTarget;
    rt::WeakRef<rt::Object> target;
    Action action;
    UIControlEvents events;
  };

  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  bool wantsContinue_ = false;  // the hooks want continue calls
  bool touchActive_ = false;    // a touch sequence is running
  bool touchInside_ = false;
  std::vector<Registration> registrations_;
};
