/*
 * Taps the two switches with a simulated finger and reads back their state, images, colours and
 * event counts. The fixture supplies a key window for the cases that tap; the image case calls the
 * button's methods directly and never adds it to a window.
 */
#include "plugins/video/H5SwitchButton.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/TouchDriver.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

// A plain red bitmap of the given size. The images differ in size, which lets the layout check
// tell whose size the image view took.
rt::Ref<UIImage> image(int w, int h) { return UIImage::imageWithBitmap(vor::RGBABitmap(w, h, {255, 0, 0, 255})); }

class H5SwitchTest : public vor::UIFixture {
 protected:
  H5SwitchTest() { window_ = makeKeyWindow(nullptr); }
  rt::Ref<UIWindow> window_;
};

TEST_F(H5SwitchTest, TheOwnersTapHandlerReadsTheNewStateAndTwoTapsRestoreIt) {
  auto button = rt::make<H5SwitchButton>(CGRectMake(10, 10, 40, 40));
  window_->addSubview(button.get());
  auto owner = rt::make<rt::Object>();
  std::vector<bool> seenOnTap;
  int valueChanged = 0;
  // Added after the button's own action, so it runs once the flip is done: it records true on the
  // first tap and false on the second.
  button->addTarget(owner.get(), [&](UIControl*, UIEvent*) { seenOnTap.push_back(button->isNeedPlay()); },
                    UIControlEventTouchUpInside);
  button->addTarget(owner.get(), [&](UIControl*, UIEvent*) { ++valueChanged; }, UIControlEventValueChanged);
  vor::TouchDriver finger(window_.get());
  ASSERT_TRUE(finger.tap(button.get(), {20, 20}));
  ASSERT_TRUE(finger.tap(button.get(), {20, 20}));
  EXPECT_EQ(seenOnTap, (std::vector<bool>{true, false}));
  EXPECT_EQ(valueChanged, 2);
  EXPECT_FALSE(button->isOn());
}

TEST_F(H5SwitchTest, ShowsTheImageOfItsStateCentredAtItsOwnSize) {
  auto button = rt::make<H5SwitchButton>(CGRectMake(0, 0, 40, 30));
  auto on = image(20, 10), off = image(8, 8), off2 = image(6, 6);
  button->setOnImage(on);
  button->setOffImage(off);
  // The button starts off, so `setOffImage` shows its image without any call to `setOn`.
  EXPECT_EQ(button->imageview()->image(), off);
  button->setOn(true);
  button->setOffImage(off2);  // not shown while on
  EXPECT_EQ(button->imageview()->image(), on);
  button->layoutIfNeeded();
  CGRect f = button->imageview()->frame();
  // A 20 by 10 image centred in 40 by 30: (40 - 20) / 2 = 10 across and (30 - 10) / 2 = 10 down.
  EXPECT_EQ(f.origin.x, 10);
  EXPECT_EQ(f.origin.y, 10);
  EXPECT_EQ(f.size.width, 20);
  // Turning off has to show the image that was stored while the button was on, not the one it
  // showed before that.
  button->clickSwitch();
  EXPECT_EQ(button->imageview()->image(), off2);
}

TEST_F(H5SwitchTest, DanmakuSwitchColoursFollowEachTap) {
  auto sw = rt::make<H5DanmuSwitchView>(CGRectMake(0, 0, 80, 40));
  window_->addSubview(sw.get());
  // The label must not be white yet, or the check for white after the second tap could pass
  // without any colour having been set.
  EXPECT_FALSE(UIColor::whiteColor()->isEqual(sw->textLabel()->textColor().get()));
  int valueChanged = 0;
  auto owner = rt::make<rt::Object>();
  sw->addTarget(owner.get(), [&](UIControl*, UIEvent*) { ++valueChanged; }, UIControlEventValueChanged);
  vor::TouchDriver finger(window_.get());
  ASSERT_TRUE(finger.tap(sw.get(), {40, 20}));
  EXPECT_TRUE(sw->isSelected());
  EXPECT_TRUE(sw->textLabel()->textColor()->isEqual(H5DanmuSwitchView::onColor().get()));
  EXPECT_TRUE(sw->textLabel()->layer().borderColor()->isEqual(H5DanmuSwitchView::onColor().get()));
  ASSERT_TRUE(finger.tap(sw.get(), {40, 20}));
  EXPECT_FALSE(sw->isSelected());
  EXPECT_TRUE(sw->textLabel()->textColor()->isEqual(UIColor::whiteColor().get()));
  EXPECT_TRUE(sw->textLabel()->layer().borderColor()->isEqual(UIColor::whiteColor().get()));
  // One event for each tap, whichever way the switch went.
  EXPECT_EQ(valueChanged, 2);
  // A capsule: the radius is half the final height.
  sw->layoutIfNeeded();
  EXPECT_DOUBLE_EQ(sw->textLabel()->layer().cornerRadius() * 2, sw->textLabel()->frame().size.height - 3);
  EXPECT_EQ(sw->textLabel()->layer().borderWidth(), 1);
}

}  // namespace
