/*
 * Checks when a pad shows the camera in a popover, where that popover is anchored and how it ends.
 * The fixture first shapes a process-wide device, screen and system version, then lays out the
 * window, root view and calling frame to match. The captures that follow are judged by the
 * picker's popoverController: set, the picker is a bubble anchored to the frame; null, it fills
 * the screen. Both forms must leave the plugin idle with nothing presented.
 */
#include "plugins/camera/testing/CameraFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace vor::camera::testing;

// The pad's popover.

class CameraPopoverTest : public CameraTest {
 protected:
  // A pad-sized screen with the calling frame filling the window, and a core system
  // version that still offers the popover.
  void onAPad(UIUserInterfaceIdiom idiom = UIUserInterfaceIdiomPad, int systemVersion = 2) {
    // The idiom and the version are parameters because some rows need the same large screen on a
    // phone, or on a core that no longer offers the popover.
    UIDevice::currentDevice()->setUserInterfaceIdiomForTesting(idiom);
    UIScreen::mainScreen()->setBoundsForTesting({{0, 0}, {768, 1024}});
    // Order matters: the window copies the screen's bounds and the root view then copies the
    // window's. With the frame at the origin too, an anchor has the same numbers in the frame and
    // in the window.
    window_->setFrame(UIScreen::mainScreen()->bounds());
    root_->view()->setFrame(window_->bounds());
    frame_ = t_.app()->mainFrame();
    root_->view()->addSubview(frame_.get());
    frame_->setFrame({{0, 0}, {768, 1024}});
    KWDeviceOSInfo::setSystemVersion(systemVersion);
  }
  // The version is static, so it is set back to 3 for the tests that expect a full screen camera.
  ~CameraPopoverTest() override { KWDeviceOSInfo::setSystemVersion(3); }

  rt::Ref<LMRCoreAppFrame> frame_;
};

// One capture per row. A usable rectangle becomes the anchor with any arrow direction; a missing
// or unusable one falls back to a 1 × 1 anchor above the frame's centre with the arrow up. A
// phone, or version 3, ignores the option and fills the screen.
TEST_F(CameraPopoverTest, APadShowsTheCameraInAPopoverThatATapOutsideCancels) {
  const uint64_t any = UIPopoverArrowDirectionAny, up = UIPopoverArrowDirectionUp;
  // 768 / 2 = 384 across and 1024 / 2 - 240 = 272 down.
  const CGRect centre{{384, 272}, {1, 1}};  // 240 points above the frame's centre
  struct Row {
    const char* name;
    UIUserInterfaceIdiom idiom;
    int systemVersion;
    UIDeviceOrientation orientation;
    Json popover;  // null: no "popover" option
    bool inPopover;
    CGRect anchor;
    uint64_t arrows;
  };
  const auto pad = UIUserInterfaceIdiomPad;
  const auto portrait = UIDeviceOrientationPortrait;
  // The landscape row sits only 160 above the centre: 512 - 160 = 352. The row with 1e12 remains a
  // valid rectangle, because the conversion stops at the largest 32-bit value, 2147483647.
  const Row rows[] = {
      {"a rectangle", pad, 2, portrait, {{"left", 20}, {"top", 100}, {"width", 10}, {"height", 10}}, true,
       {{20, 100}, {10, 10}}, any},
      {"no popover option", pad, 2, portrait, nullptr, true, centre, up},
      {"landscape, no popover option", pad, 1, UIDeviceOrientationLandscapeLeft, nullptr, true, {{384, 352}, {1, 1}}, up},
      {"width as text", pad, 2, portrait, {{"left", 20}, {"top", 100}, {"width", "10"}, {"height", 10}}, true, centre, up},
      {"negative left", pad, 2, portrait, {{"left", -20}, {"top", 100}, {"width", 10}, {"height", 10}}, true, centre, up},
      {"member missing", pad, 2, portrait, {{"left", 20}, {"top", 100}, {"width", 10}}, true, centre, up},
      {"not a dictionary", pad, 2, portrait, Json::array({20, 100, 10, 10}), true, centre, up},
      {"far beyond the screen", pad, 2, portrait, {{"left", 1e12}, {"top", 1e12}, {"width", 10}, {"height", 10}}, true,
       {{2147483647, 2147483647}, {10, 10}}, any},
      {"a phone ignores it", UIUserInterfaceIdiomPhone, 2, portrait,
       {{"left", 20}, {"top", 100}, {"width", 10}, {"height", 10}}, false, {}, 0},
      {"a newer core shows it full screen", pad, 3, portrait,
       {{"left", 20}, {"top", 100}, {"width", 10}, {"height", 10}}, false, {}, 0},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    onAPad(r.idiom, r.systemVersion);
    UIDevice::currentDevice()->setOrientation(r.orientation);
    std::string cb = "pop" + std::to_string(n++);
    Json options = Json::object();
    // For the null rows the key is left out entirely, so they test absence and not a null value.
    if (!r.popover.is_null()) options["popover"] = r.popover;
    capture(cb, options);
    rt::Ref<KXImagePickerController> picker = plugin()->pickerForTesting();
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(camera(), picker.get());
    rt::Ref<UIPopoverController> popover = picker->popoverController;
    // Checked in both directions, so a popover on the phone row fails just like a missing one on
    // the pad.
    ASSERT_EQ(popover != nullptr, r.inPopover);
    EXPECT_EQ(picker->popoverSupported, r.inPopover);
    if (r.inPopover) {
      EXPECT_TRUE(popover->isPopoverVisible());
      EXPECT_EQ(popover->sourceView(), frame_);
      EXPECT_EQ(popover->sourceRect(), r.anchor);
      EXPECT_EQ(popover->permittedArrowDirections(), r.arrows);
      // The picker is the bubble, not the screen.
      rt::Ref<UIView> v = picker->view();
      // A null target view converts to window coordinates, the ones popoverFrame() is compared in.
      CGRect shown = v->convertRectToView(v->bounds(), nullptr);
      EXPECT_EQ(shown, popover->popoverFrame());
      EXPECT_EQ(shown.size.width, 320);
      // Must hold even for the anchor far beyond the screen.
      EXPECT_TRUE(CGRectContainsRect(window_->bounds(), shown));
      EXPECT_NE(root_->presentedViewController(), picker);
      EXPECT_EQ(picker->presentingViewController(), root_);

      ASSERT_TRUE(camera()->simulateBackdropTap().ok());
      // Goes through the held picker, because camera() may find none after the first tap.
      EXPECT_FALSE(picker->simulateBackdropTap().ok()) << "a second tap finds no popover";
      settle();
      auto answers = t_.sink().answersFor(cb);
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].status, 2);
      EXPECT_EQ(answers[0].message.value("code", 0), 2);
      EXPECT_EQ(errorMessage(answers[0]), "cancel");
      EXPECT_FALSE(popover->isPopoverVisible());
      EXPECT_EQ(camera(), nullptr);
    } else {
      EXPECT_EQ(root_->presentedViewController(), picker);
      EXPECT_EQ(picker->view()->frame(), window_->bounds());
      EXPECT_FALSE(camera()->simulateBackdropTap().ok()) << "no popover to tap outside of";
      ASSERT_TRUE(camera()->simulateCancel().ok());
      settle();
      ASSERT_EQ(t_.sink().answersFor(cb).size(), 1u);
    }
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
    EXPECT_EQ(plugin()->pickerForTesting(), nullptr);
    // Runs the loop once more to catch a second answer that might arrive late.
    settle();
    EXPECT_EQ(t_.sink().answersFor(cb).size(), 1u) << "answered once";
  }
}

// The first capture asks for a crop, but in a popover the shot is written plainly and no editor is
// confirmed. The second is ended by the closing of its frame, which takes the popover down without
// answering.
TEST_F(CameraPopoverTest, APhotoFromAPopoverIsNeverCroppedAndAClosingFrameTakesThePopover) {
  onAPad();
  capture("shot", {{"crop", {{"width", 300}, {"height", 200}}}});
  ASSERT_NE(camera(), nullptr);
  rt::Ref<KXImagePickerController> picker = plugin()->pickerForTesting();
  ASSERT_NE(picker->popoverController, nullptr);
  EXPECT_NE(root_->presentedViewController(), plugin()->hostForTesting()) << "no crop host over the screen";
  LMRPageAnswer a = shoot("shot");
  ASSERT_EQ(a.status, 1) << a.text;  // answered without an editor's confirm
  auto image = UIImage::imageWithData(readAll(sysPath(a.message.get<std::string>())));
  ASSERT_NE(image, nullptr);
  // The 1200 × 1600 shot scaled to a long side of 1280: 1200 × 1280 / 1600 = 960. A crop would
  // have given 300.
  EXPECT_EQ(image->pixelWidth(), 960) << "the plain 1280 shot";
  EXPECT_EQ(image->pixelHeight(), 1280);
  EXPECT_EQ(picker->popoverController, nullptr);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_FALSE(plugin()->hasPendingOperationForTesting());

  capture("closing");
  picker = plugin()->pickerForTesting();
  ASSERT_NE(picker, nullptr);
  // Held separately so that its visibility can still be read after the picker has dropped it.
  rt::Ref<UIPopoverController> popover = picker->popoverController;
  ASSERT_NE(popover, nullptr);
  // The frame passed is the one the capture was called from.
  plugin()->onAppFrameWillClose(frame_.get());
  settle();
  EXPECT_FALSE(popover->isPopoverVisible());
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_TRUE(t_.sink().answersFor("closing").empty());
  EXPECT_FALSE(plugin()->hasPendingOperationForTesting());
}

}  // namespace
