/*
 * Exercises controls at two levels: target-action bookkeeping by direct sends, and touch tracking
 * through a simulated finger on controls placed in a key window. Most checks append names to a log
 * and compare the whole log, so order, duplicates and missing events all show. The clock is
 * advanced by hand between gestures, because the time between taps decides whether a touch down
 * counts as a repeat. Buttons, sliders and switches are covered as users of the same event
 * mechanism.
 */
#include "platform/ui/UIControl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/TouchDriver.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

using Log = std::vector<std::string>;

// Receives actions by selector through the runtime.
struct SelectorTarget : rt::Object {
  // The three methods take no argument, the sender, and the sender with the event, one for each
  // way a selector action can be called.
  RT_DECLARE(SelectorTarget)
  void plain() { log.push_back("plain"); }
  void withSender(UIControl* sender) { log.push_back("sender " + rt::className(sender)); }
  void withEvent(UIControl*, UIEvent* event) { log.push_back(event ? "event" : "no event"); }
  Log log;
};

}  // namespace

// Registers the methods under their selector names, which is how the runtime finds them. The
// number of colons matches the number of arguments.
RT_DEFINE(SelectorTarget, rt::Object, [](auto& b) {
  b.template method<&SelectorTarget::plain>("plain")
      .template method<&SelectorTarget::withSender>("withSender:")
      .template method<&SelectorTarget::withEvent>("withSender:event:");
})

namespace {

class UIControlTest : public vor::UIFixture {
 protected:
  // A key window with a plain root view to put controls in.
  UIControlTest() : root(rt::make<UIViewController>()), window(makeKeyWindow(root.get())) {}
  UIView* content() { return root->view().get(); }

  // The name is captured by value, since the action outlives the string passed in. The fixture is
  // captured by pointer and must outlive the controls' sends.
  UIControl::Action record(const std::string& what) {
    return [this, what](UIControl*, UIEvent*) { log.push_back(what); };
  }

  // Declared before window because members are initialised in declaration order and the window is
  // built from root.
  rt::Ref<UIViewController> root;
  rt::Ref<UIWindow> window;
  vor::TouchDriver finger;
  Log log;
};

TEST_F(UIControlTest, ActionsRunInRegistrationOrderAndFollowTheirTargets) {
  auto control = rt::make<UIControl>();
  auto a = rt::make<rt::Object>();
  auto b = rt::make<rt::Object>();
  control->addTarget(a.get(), record("a"), UIControlEventTouchUpInside);
  control->addTarget(b.get(), record("b"), UIControlEventTouchUpInside | UIControlEventValueChanged);
  control->addTarget(nullptr, record("free"), UIControlEventTouchUpInside);
  control->addTarget(a.get(), record("a2"), UIControlEventValueChanged);

  control->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(log, (Log{"a", "b", "free"}));
  log.clear();
  // b listens to both events but must run once, as a send tests the combined mask against each
  // registration. a2 comes last because it was added last.
  control->sendActionsForControlEvents(UIControlEventTouchUpInside | UIControlEventValueChanged);
  EXPECT_EQ(log, (Log{"a", "b", "free", "a2"})) << "each action once per send";

  log.clear();
  control->removeTarget(b.get(), UIControlEventTouchUpInside);
  control->sendActionsForControlEvents(UIControlEventAllEvents);
  EXPECT_EQ(log, (Log{"a", "b", "free", "a2"})) << "b still listens to value changes";
  log.clear();
  control->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(log, (Log{"a", "free"}));

  // A target that is gone is skipped; removal during a send counts from the next.
  log.clear();
  // Drops the only strong reference to a, so both of its registrations go silent without a call to
  // removeTarget.
  a.reset();
  // The remover takes TouchUpInside away from every registration, including its own and the one
  // for "after", which is added below and has not run yet in that send. "after" still runs once,
  // because the send works on a copy of the list.
  control->addTarget(b.get(), [&](UIControl* c, UIEvent*) {
    log.push_back("remover");
    c->removeTarget(nullptr, UIControlEventTouchUpInside);
  }, UIControlEventTouchUpInside);
  control->addTarget(nullptr, record("after"), UIControlEventTouchUpInside);
  control->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(log, (Log{"free", "remover", "after"}));
  log.clear();
  control->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(log, Log{});
  // b keeps its ValueChanged registration. Those of a were erased during the removal because their
  // target had died.
  EXPECT_EQ(control->allTargets(), (std::vector<rt::Ref<rt::Object>>{b}));
  EXPECT_EQ(control->allControlEvents(), UIControlEventValueChanged);
}

TEST_F(UIControlTest, SelectorActionsGoThroughTheRuntime) {
  auto button = UIButton::buttonWithType(UIButtonTypeSystem);
  button->setFrame(CGRectMake(10, 100, 80, 40));
  content()->addSubview(button.get());
  auto target = rt::make<SelectorTarget>();
  button->addTarget(target.get(), rt::sel("plain"), UIControlEventTouchUpInside);
  button->addTarget(target.get(), rt::sel("withSender:"), UIControlEventTouchUpInside);
  button->addTarget(target.get(), rt::sel("withSender:event:"), UIControlEventTouchUpInside);
  // The log shows the class name of the real sender, UIButton, and a non-null event, because this
  // send comes from a touch and not from sendActionsForControlEvents, which passes null.
  ASSERT_TRUE(finger.tap(button.get(), {40, 20}));
  EXPECT_EQ(target->log, (Log{"plain", "sender UIButton", "event"}));
}

TEST_F(UIControlTest, TouchesBecomeControlEvents) {
  auto button = UIButton::buttonWithType(UIButtonTypeCustom);
  button->setFrame(CGRectMake(100, 100, 100, 50));
  content()->addSubview(button.get());
  struct Event {
    UIControlEvents bit;
    const char* name;
  } events[] = {{UIControlEventTouchDown, "down"},           {UIControlEventTouchDownRepeat, "repeat"},
                {UIControlEventTouchDragInside, "inside"},    {UIControlEventTouchDragOutside, "outside"},
                {UIControlEventTouchDragEnter, "enter"},      {UIControlEventTouchDragExit, "exit"},
                {UIControlEventTouchUpInside, "upInside"},    {UIControlEventTouchUpOutside, "upOutside"},
                {UIControlEventTouchCancel, "cancel"}};
  // One registration per event bit. Events sent together are logged in the order of this table,
  // not in the order in which they happen, so "outside" comes before "exit" and "inside" before
  // "enter".
  for (auto& e : events) button->addTarget(nullptr, record(e.name), e.bit);

  finger.tap(button.get(), {50, 25});
  EXPECT_EQ(log, (Log{"down", "upInside"}));
  log.clear();
  // A short gap keeps the next tap close enough to count as the second of a pair.
  loop().advance(vor::seconds(0.1));
  finger.tap(button.get(), {52, 25});
  EXPECT_EQ(log, (Log{"down", "repeat", "upInside"})) << "a quick second tap repeats";

  // Leaving the bounds counts as inside up to 70 points out.
  log.clear();
  // A full second ends the tap series, so the next touch logs "down" without "repeat".
  loop().advance(vor::seconds(1));
  auto t = finger.down(button.get(), {50, 25});
  EXPECT_TRUE(button->isHighlighted());
  EXPECT_TRUE(button->isTracking());
  // The button is 100 points wide, so its tracking area ends at x = 170. The move to 160 is
  // outside the bounds but still logs "inside", and 180 logs "outside" with "exit".
  finger.move(t.get(), button.get(), {160, 25});
  finger.move(t.get(), button.get(), {180, 25});
  EXPECT_FALSE(button->isHighlighted());
  finger.move(t.get(), button.get(), {60, 25});
  finger.up(t.get());
  EXPECT_EQ(log, (Log{"down", "inside", "outside", "exit", "inside", "enter", "upInside"}));
  EXPECT_FALSE(button->isTracking());

  log.clear();
  loop().advance(vor::seconds(1));
  t = finger.down(button.get(), {50, 25});
  // A single jump to 300 gives one drag event with "exit". The touch then lifts there, beyond 170,
  // and so ends as "upOutside".
  finger.move(t.get(), button.get(), {300, 25});
  finger.up(t.get());
  EXPECT_EQ(log, (Log{"down", "outside", "exit", "upOutside"}));
  log.clear();
  loop().advance(vor::seconds(1));
  t = finger.down(button.get(), {50, 25});
  finger.cancel(t.get());
  EXPECT_EQ(log, (Log{"down", "cancel"}));
  EXPECT_FALSE(button->isHighlighted());

  log.clear();
  button->setEnabled(false);
  finger.tap(button.get(), {50, 25});
  EXPECT_EQ(log, Log{}) << "a disabled control sends nothing";
}

TEST_F(UIControlTest, ButtonShowsTheValuesOfItsState) {
  auto button = UIButton::buttonWithType(UIButtonTypeSystem);
  button->setTitle("Play", UIControlStateNormal);
  button->setTitle("Pause", UIControlStateSelected);
  // Only the colour is set for the highlighted state, so title and colour are looked up
  // separately: the title falls back to the normal one while the colour changes.
  button->setTitleColor(UIColor::redColor(), UIControlStateHighlighted);
  EXPECT_EQ(button->currentTitle(), "Play");
  EXPECT_EQ(*button->currentTitleColor(), *button->tintColor()) << "a system button's title takes the tint";
  button->setSelected(true);
  EXPECT_EQ(button->currentTitle(), "Pause");
  EXPECT_EQ(button->titleLabel()->text(), "Pause");
  button->setSelected(false);
  button->setHighlighted(true);
  EXPECT_EQ(button->currentTitle(), "Play") << "no highlighted title: the normal one";
  EXPECT_EQ(*button->titleLabel()->textColor(), *UIColor::redColor());
  button->setHighlighted(false);
  button->setEnabled(false);
  EXPECT_EQ(button->state(), UIControlStateDisabled);
  // No colour was set for the disabled state, yet the button must not keep showing the plain tint.
  EXPECT_NE(*button->currentTitleColor(), *button->tintColor());

  // A button made without a type starts with a white title colour and no title, and its label
  // stays hidden.
  auto custom = rt::make<UIButton>();
  EXPECT_EQ(*custom->currentTitleColor(), *UIColor::whiteColor());
  EXPECT_FALSE(custom->currentTitle());
  EXPECT_TRUE(custom->titleLabel()->isHidden());
  custom->setTitle("A much longer title", UIControlStateNormal);
  CGSize longer = custom->sizeThatFits(CGSizeZero);
  custom->setTitle("Short", UIControlStateNormal);
  EXPECT_GT(longer.width, custom->sizeThatFits(CGSizeZero).width);
}

TEST_F(UIControlTest, SliderTracksTheThumbAndClamps) {
  // 31-point thumb on a 231-point slider: the centre travels 200 points.
  auto slider = rt::make<UISlider>(CGRectMake(20, 200, 231, 40));
  slider->setMinimumValue(0);
  slider->setMaximumValue(100);
  // Above the maximum on purpose: 150 is clamped to 100.
  slider->setValue(150);
  EXPECT_EQ(slider->value(), 100);
  slider->setValue(25);
  content()->addSubview(slider.get());
  std::vector<float> values;
  slider->addTarget(nullptr, [&](UIControl* c, UIEvent*) { values.push_back(static_cast<UISlider*>(c)->value()); },
                    UIControlEventValueChanged);

  // At 25 of 100 the centre has travelled 50 of its 200 points, from 15.5 (half the thumb) to
  // 65.5.
  CGRect thumb = slider->thumbRectForBounds(slider->bounds(), slider->trackRectForBounds(slider->bounds()), 25);
  EXPECT_DOUBLE_EQ(CGRectGetMidX(thumb), 15.5 + 50);
  // Grab the thumb 3 points right of its centre and drag 100 points: +50.
  finger.drag(slider.get(), {68.5, 20}, {168.5, 20}, 4);
  // Four drag steps give four changes. The 100 points moved are half the travel, so 25 becomes 75,
  // and the 3-point offset of the grab must not leak into the value.
  ASSERT_EQ(values.size(), 4u);
  EXPECT_FLOAT_EQ(values.back(), 75);
  EXPECT_FLOAT_EQ(slider->value(), 75);

  // Not continuous: one change at the end; dragging past the end clamps.
  values.clear();
  slider->setContinuous(false);
  // At 75 the thumb centre is at 15.5 + 150 = 165.5, so the drag starts on the thumb. It ends far
  // past the track, which clamps the value to 100.
  finger.drag(slider.get(), {165.5, 20}, {400, 20}, 5);
  EXPECT_EQ(values, (std::vector<float>{100}));

  // A touch off the thumb does not move it.
  values.clear();
  slider->setContinuous(true);
  // At 100 the thumb is centred on 215.5 and covers about 200 to 231, so a touch at x = 20 misses
  // it.
  finger.drag(slider.get(), {20, 20}, {60, 20}, 2);
  EXPECT_TRUE(values.empty());
  EXPECT_EQ(slider->value(), 100);

  slider->setMaximumValue(50);
  EXPECT_EQ(slider->value(), 50) << "new bounds clamp the value";
}

TEST_F(UIControlTest, SwitchFlipsOnTap) {
  auto toggle = rt::make<UISwitch>(CGRectMake(10, 300, 0, 0));
  // The frame was given with no size, and the switch takes its own fixed one.
  EXPECT_EQ(toggle->frame().size, (CGSize{51, 31}));
  content()->addSubview(toggle.get());
  int changes = 0;
  toggle->addTarget(nullptr, [&](UIControl*, UIEvent*) { ++changes; }, UIControlEventValueChanged);
  finger.tap(toggle.get(), {20, 15});
  EXPECT_TRUE(toggle->isOn());
  // Turns the switch back off from code. The count stays at the 1 left by the tap.
  toggle->setOn(false);
  EXPECT_EQ(changes, 1) << "setting from code sends nothing";
}

}  // namespace
