/*
 * Flips a flag when a touch ends inside, and holds the size at kSize by taking only the origin
 * from frames passed in.
 */
#include "platform/ui/UISwitch.h"

#include "platform/ui/UITouch.h"

RT_DEFINE(UISwitch, UIControl)

namespace {
constexpr CGSize kSize{51, 31};
}  // namespace

UISwitch::UISwitch() : UISwitch(CGRect{}) {}
UISwitch::UISwitch(CGRect frame) : UIControl(CGRect{frame.origin, kSize}) {}
UISwitch::~UISwitch() = default;

void UISwitch::setOn(bool on, bool) {
  on_ = on;
  setNeedsDisplay();
}

void UISwitch::setFrame(CGRect frame) { UIControl::setFrame(CGRect{frame.origin, kSize}); }

CGSize UISwitch::sizeThatFits(CGSize) const { return kSize; }

void UISwitch::endTrackingWithTouch(UITouch* touch, UIEvent* event) {
  if (!isInsideForTracking(touch->locationInView(this))) return;
  // The flip comes before the event so that handlers read the new state from isOn().
  setOn(!on_, true);
  sendActions(UIControlEventValueChanged, event);
}
