/*
 * Checks the root view controller against a whole launched shell instead of a bare object. The
 * fixture resets the process-wide platform state, runs the delegate's launch on a test
 * application, drains the main loop and takes the controller from the delegate. Tests then act on
 * the controller directly, or on the application, and compare the controller's stored preferences,
 * the application's own status bar and the events the core logged. Because the event log is read
 * through a moving position, a test first discards what its setup produced. Other launch settings
 * come in through derived fixtures.
 */
#include "app/ViewController.h"

#include <gtest/gtest.h>

#include "app/AppDelegate.h"
#include "app/UINavigationControllerOrient.h"
#include "core/views/H5VUIToast.h"
#include "core/engine/KWDeviceOSInfo.h"
#include "core/base/LMRSysEvent.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/ui/UIDevice.h"
#include "runtime/Boxing.h"

namespace {

// A launched shell (the delegate's launch sequence) on a test application.
class ShellTest : public ::testing::Test {
 protected:
  // Settings and id must be in place before the launch in the body, because the controller takes
  // its full-screen state, bar style and debug notice from the core as it starts.
  explicit ShellTest(vor::Json settings = vor::Json::object(), std::string appID = "testapp")
      : t_(vor::Json{{"id", appID}, {"settings", settings}}) {
    ui_ = UIApplication::sharedApplication();
    ui_->resetForTesting();
    UIDevice::currentDevice()->resetForTesting();
    KWDeviceOSInfo::setSystemVersion(3);
    H5VUIToast::resetForTesting();
    delegate_ = rt::make<AppDelegate>();
    ui_->setDelegate(delegate_);
    EXPECT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(ui_.get(), nullptr));
    // Work queued by the launch is run out here, so a test starts from a settled shell and not
    // from a half-finished launch.
    t_.loop().runUntilIdle();
    vc_ = delegate_->h5ViewContoller();
  }
  // The body runs before the members are destroyed, so the process-wide state is put back while
  // the delegate and the test application still exist. Tests that lower the system version rely on
  // this.
  ~ShellTest() override {
    KWDeviceOSInfo::setSystemVersion(3);
    UIDevice::currentDevice()->resetForTesting();
    ui_->resetForTesting();
  }

  // The system events sent since the last call: (code, integer object or -1).
  std::vector<std::pair<int64_t, int64_t>> newEvents() {
    // The position starts at 0, so the first call also returns what the launch logged. Tests call
    // it once and drop the result before the step they check.
    const auto& log = LMRCore::Instance()->sysEventLogForTesting();
    std::vector<std::pair<int64_t, int64_t>> out;
    for (; seen_ < log.size(); ++seen_) {
      const auto& e = log[seen_];
      vor::Json o = rt::unbox(e.object.get());
      out.push_back({e.event, o.is_number() ? o.get<int64_t>() : -1});
    }
    return out;
  }

  // Declared first, so it is built before the delegate that launches on it and destroyed after it.
  LMRTestApplication t_;
  rt::Ref<UIApplication> ui_;
  rt::Ref<AppDelegate> delegate_;
  // Borrowed from the delegate, which the fixture holds for the length of the test.
  ViewController* vc_ = nullptr;
  size_t seen_ = 0;
};

class ViewControllerTest : public ShellTest {};

TEST_F(ViewControllerTest, RotationHidesTheStatusBarOnAPhoneInLandscapeUnlessFullScreen) {
  // The two expectations differ on purpose. In the fourth row full screen already hides the bar,
  // so turning a phone to landscape leaves the other reason false: hidden is true,
  // hiddenNotFullScreen is false.
  struct Case {
    UIUserInterfaceIdiom idiom;
    bool fullScreen;
    UIInterfaceOrientation to;
    bool hidden, hiddenNotFullScreen;
  } cases[] = {
      {UIUserInterfaceIdiomPhone, false, UIInterfaceOrientationLandscapeLeft, true, true},
      {UIUserInterfaceIdiomPhone, false, UIInterfaceOrientationLandscapeRight, true, true},
      {UIUserInterfaceIdiomPhone, false, UIInterfaceOrientationPortrait, false, false},
      {UIUserInterfaceIdiomPhone, true, UIInterfaceOrientationLandscapeLeft, true, false},
      {UIUserInterfaceIdiomPhone, true, UIInterfaceOrientationPortrait, true, false},
      {UIUserInterfaceIdiomPad, false, UIInterfaceOrientationLandscapeLeft, false, false},
      {UIUserInterfaceIdiomPad, true, UIInterfaceOrientationPortraitUpsideDown, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "idiom " << c.idiom << " full " << c.fullScreen << " to " << c.to);
    UIDevice::currentDevice()->setUserInterfaceIdiomForTesting(c.idiom);
    vc_->wantsFullScreen(c.fullScreen);
    vc_->setStatusBarHidden(false);
    // Drops the events that setting up the row may have sent, so the check below sees the
    // rotation's event alone.
    newEvents();
    vc_->willAnimateRotationToInterfaceOrientation(c.to, 0.3);
    EXPECT_EQ(vc_->prefersStatusBarHidden(), c.hidden);
    EXPECT_EQ(vc_->statusBarHiddenNotBecauseOfFullScreen(), c.hiddenNotFullScreen);
    // Event 11 with the orientation, on every kind of device.
    EXPECT_EQ(newEvents(), (std::vector<std::pair<int64_t, int64_t>>{{LMRSysEventOrientationChange, c.to}}));
    // Landscape can leave the other reason set; going back to portrait clears it before the next
    // row.
    vc_->willAnimateRotationToInterfaceOrientation(UIInterfaceOrientationPortrait, 0.3);
  }
}

TEST_F(ViewControllerTest, TheApplicationsRotationReachesTheCoreThroughTheController) {
  newEvents();
  // Starts at the application, not at the controller, so the test covers the forwarding between
  // them. The 3 expected below is the raw value of landscape right.
  ui_->setStatusBarOrientation(UIInterfaceOrientationLandscapeRight);
  EXPECT_EQ(newEvents(), (std::vector<std::pair<int64_t, int64_t>>{{LMRSysEventOrientationChange, 3}}));
  EXPECT_TRUE(ui_->isStatusBarHidden());
  EXPECT_EQ(LMRCore::Instance()->statusBarOrientation(), 3);
}

TEST_F(ViewControllerTest, BackToPortraitShowsTheBarAgainUnlessFullScreen) {
  vc_->willAnimateRotationToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft, 0.3);
  EXPECT_TRUE(ui_->isStatusBarHidden());
  vc_->willAnimateRotationToInterfaceOrientation(UIInterfaceOrientationPortrait, 0.3);
  EXPECT_FALSE(ui_->isStatusBarHidden());
  EXPECT_FALSE(vc_->prefersStatusBarHidden());
}

TEST_F(ViewControllerTest, AnExplicitlyHiddenBarOutlastsFullScreen) {
  vc_->setStatusBarHidden(true);
  EXPECT_TRUE(vc_->prefersStatusBarHidden());
  EXPECT_TRUE(ui_->isStatusBarHidden());
  // Turning full screen on and off again must not wipe the separate reason set by the explicit
  // request.
  vc_->wantsFullScreen(true);
  vc_->wantsFullScreen(false);
  EXPECT_TRUE(vc_->prefersStatusBarHidden());  // hidden for another reason: stays hidden
  vc_->setStatusBarHidden(false);
  EXPECT_FALSE(vc_->prefersStatusBarHidden());
  EXPECT_FALSE(ui_->isStatusBarHidden());
  vc_->wantsFullScreen(true);
  vc_->setStatusBarHidden(false);
  EXPECT_TRUE(vc_->prefersStatusBarHidden());  // full screen keeps it hidden
}

TEST_F(ViewControllerTest, FullScreenChangesAndTheLegacyEvent) {
  // Versions 0 and 1 get an orientation event with object 0 on entering full screen; 2 and 3 get
  // none.
  struct Case {
    int systemVersion;
    bool sendsEvent;
  } cases[] = {{0, true}, {1, true}, {2, false}, {3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.systemVersion);
    KWDeviceOSInfo::setSystemVersion(c.systemVersion);
    newEvents();
    uint64_t updates = vc_->statusBarAppearanceUpdateCountForTesting();
    vc_->wantsFullScreen(false);  // the current value: nothing at all
    EXPECT_TRUE(newEvents().empty());
    EXPECT_EQ(vc_->statusBarAppearanceUpdateCountForTesting(), updates);
    vc_->wantsFullScreen(true);
    EXPECT_TRUE(vc_->isFullScreenForTesting());
    EXPECT_TRUE(ui_->isStatusBarHidden());
    auto sent = newEvents();
    if (c.sendsEvent) {
      EXPECT_EQ(sent, (std::vector<std::pair<int64_t, int64_t>>{{LMRSysEventOrientationChange, 0}}));
    } else {
      EXPECT_TRUE(sent.empty());
    }
    // The hidden state reported: the full-screen flag from 2, the application's bar before.
    EXPECT_TRUE(vc_->getStatusBarHidden());
    // Leaves full screen off, since the next row begins by asking for the value it expects to be
    // current, and drops whatever event this sends.
    vc_->wantsFullScreen(false);
    newEvents();
  }
}

// Below version 2 the view itself shrinks by the bar's 20 points. In portrait it moves down and
// loses height; in landscape left the 20 come off the width and the origin stays at 0.
TEST_F(ViewControllerTest, TheLegacyLayoutMakesRoomForTheStatusBar) {
  KWDeviceOSInfo::setSystemVersion(1);
  CGRect window = delegate_->window()->bounds();
  vc_->qx_setStatusBarHidden(false);
  EXPECT_EQ(vc_->view()->frame(), CGRectMake(0, 20, window.size.width, window.size.height - 20));
  vc_->qx_setStatusBarHidden(true);
  EXPECT_EQ(vc_->view()->frame(), window);
  ui_->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
  CGRect landscape = delegate_->window()->bounds();
  vc_->qx_setStatusBarHidden(false);
  EXPECT_EQ(vc_->view()->frame(), CGRectMake(0, 0, landscape.size.width - 20, landscape.size.height));
}

TEST_F(ViewControllerTest, AStyleEqualToTheApplicationsChangesNothing) {
  vc_->setStatusBarStyle(UIStatusBarStyleDarkContent);
  EXPECT_EQ(vc_->getStatusBarStyle(), UIStatusBarStyleDarkContent);
  EXPECT_EQ(ui_->statusBarStyle(), UIStatusBarStyleDarkContent);
  // Sets the two apart: the controller remembers dark, the application shows light. The setter
  // compares with the application, so asking for light is dropped and the remembered style stays
  // dark.
  ui_->setStatusBarStyle(UIStatusBarStyleLightContent);  // changed behind the controller's back
  uint64_t updates = vc_->statusBarAppearanceUpdateCountForTesting();
  vc_->setStatusBarStyle(UIStatusBarStyleLightContent);  // what the application shows already
  EXPECT_EQ(vc_->getStatusBarStyle(), UIStatusBarStyleDarkContent);
  EXPECT_EQ(vc_->statusBarAppearanceUpdateCountForTesting(), updates);
}

TEST_F(ViewControllerTest, HomeIndicatorPreferenceIsReReadOnlyOnChange) {
  uint64_t updates = vc_->homeIndicatorUpdateCountForTesting();
  vc_->setHomeIndicatorAutoHidden(false);
  EXPECT_EQ(vc_->homeIndicatorUpdateCountForTesting(), updates);
  vc_->setHomeIndicatorAutoHidden(true);
  EXPECT_TRUE(vc_->prefersHomeIndicatorAutoHidden());
  EXPECT_EQ(vc_->homeIndicatorUpdateCountForTesting(), updates + 1);
}

// The event carries no integer object, which newEvents() reports as -1.
TEST_F(ViewControllerTest, MemoryWarningsReachTheCore) {
  newEvents();
  vc_->didReceiveMemoryWarning();
  EXPECT_EQ(newEvents(), (std::vector<std::pair<int64_t, int64_t>>{{LMRSysEventMemoryWarning, -1}}));
}

TEST_F(ViewControllerTest, FixedAnswersAndTheLoadedView) {
  EXPECT_EQ(vc_->preferredStatusBarUpdateAnimation(), UIStatusBarAnimationFade);
  EXPECT_TRUE(vc_->shouldAutorotate());
  EXPECT_TRUE(vc_->showLoadingView());
  EXPECT_FALSE(vc_->automaticallyAdjustsScrollViewInsets());
  EXPECT_EQ(vc_->view()->backgroundColor()->isEqual(UIColor::whiteColor().get()), true);
  EXPECT_TRUE(H5VUIToast::shownForTesting().empty());  // no debug playground
}

TEST_F(ViewControllerTest, RotationQueriesFollowTheSettings) {
  EXPECT_EQ(vc_->supportedInterfaceOrientations(), UIInterfaceOrientationMaskPortrait);
  EXPECT_TRUE(vc_->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortrait));
  EXPECT_FALSE(vc_->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
  // With the engine gone there are no settings to ask, and the answer must still be portrait
  // instead of a failure.
  LMRCore::destoryEngine();  // no settings: portrait only
  EXPECT_TRUE(vc_->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortrait));
  EXPECT_FALSE(vc_->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortraitUpsideDown));
}

TEST_F(ViewControllerTest, NavigationControllersFollowTheRootControllerAndTheScreenLock) {
  LMRCore::Instance()->settings()->configSupportOrientation(UIInterfaceOrientationMaskLandscape);
  UINavigationController* root = delegate_->rootViewController();
  EXPECT_EQ(root->supportedInterfaceOrientations(), UIInterfaceOrientationMaskLandscape);
  EXPECT_TRUE(root->shouldAutorotate());

  // Not the delegate's root navigation controller, so the landscape setting does not reach it.
  auto other = rt::make<UINavigationController>(rt::make<UIViewController>().get());
  EXPECT_EQ(other->supportedInterfaceOrientations(), UIInterfaceOrientationMaskPortrait);
  // Even the root one answers portrait once a plain controller is on top: the answer follows the
  // top controller, not the navigation controller itself.
  root->pushViewController(rt::make<UIViewController>().get(), false);
  EXPECT_EQ(root->supportedInterfaceOrientations(), UIInterfaceOrientationMaskPortrait);

  // The lock belongs to the core, so it stops rotation for both navigation controllers at once.
  LMRCore::Instance()->setLockScreen(true);
  EXPECT_FALSE(root->shouldAutorotate());
  EXPECT_FALSE(other->shouldAutorotate());
  LMRCore::Instance()->setLockScreen(false);
  EXPECT_TRUE(other->shouldAutorotate());
}

// Launches with full screen, a light bar and the debug flag already in the settings, so the tests
// see what the controller picks up without a setter being called.
class FullScreenSettingsTest : public ShellTest {
 protected:
  FullScreenSettingsTest() : ShellTest({{"fullScreen", true}, {"statusBarStyle", 1}, {"syncDebug", true}}) {}
};

TEST_F(FullScreenSettingsTest, InitTakesTheCoreSettings) {
  EXPECT_TRUE(vc_->isFullScreenForTesting());
  EXPECT_TRUE(vc_->prefersStatusBarHidden());
  EXPECT_EQ(vc_->preferredStatusBarStyle(), UIStatusBarStyleLightContent);
  auto shown = H5VUIToast::shownForTesting();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].verticalAlignment, 2);
  // A result of 0 from rfind with start 0 means the text begins with this sentence; more may
  // follow it.
  EXPECT_EQ(shown[0].text.rfind("The current application is running in the custom debugging playground.", 0), 0u);
}

// Uses the same debug flag as the fixture above with another application id, which is what selects
// the other notice.
class ResignedPlaygroundTest : public ShellTest {
 protected:
  ResignedPlaygroundTest() : ShellTest({{"syncDebug", true}}, "Ketterby") {}
};

TEST_F(ResignedPlaygroundTest, TheResignedPlaygroundHasItsOwnNotice) {
  auto shown = H5VUIToast::shownForTesting();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "The current application is running on the re-signed playground.");
}

}  // namespace
