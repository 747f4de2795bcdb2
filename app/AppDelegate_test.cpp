/*
 * Drives AppDelegate through its callbacks against a test application and a real LMRCore, then
 * checks what the core, the notification centre and the view controllers saw. Each test first
 * launches through applicationDidFinishLaunchingWithOptions, because the core instance and the
 * root view controller come from there. The core's start is queued at launch, so tests that need a
 * running application then turn the loop with runUntilIdle. The shared application, device and
 * notification centre outlive a test, so the fixture resets or unhooks them around each one.
 */
#include "app/AppDelegate.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/engine/KWDeviceOSInfo.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRKeys.h"
#include "core/base/LMRSysEvent.h"
#include "core/engine/QXCategories.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIScreen.h"
#include "runtime/Boxing.h"
#include "runtime/NSData.h"
#include "runtime/Send.h"

namespace {

// Members are built in declaration order and destroyed in reverse, so the test application exists
// before the delegate and is released after it.
class AppDelegateTest : public ::testing::Test {
 protected:
  // Both landscape orientations are set so that the settings' mask can be told apart from the
  // default mask of a plain view controller.
  AppDelegateTest() : t_(vor::Json{{"settings", {{"orientations", {"landscape-left", "landscape-right"}}}}}) {
    ui_ = UIApplication::sharedApplication();
    ui_->resetForTesting();
    UIDevice::currentDevice()->resetForTesting();
    KWDeviceOSInfo::setSystemVersion(3);
    // Created by class name through the runtime, which also proves that the class is registered
    // under that name.
    delegate_ = rt::cast<AppDelegate>(rt::getClass("AppDelegate")->allocInstance());
    ui_->setDelegate(delegate_);
  }
  ~AppDelegateTest() override {
    ui_->resetForTesting();
    // Tests register their observers with the fixture as owner, so this one call drops them all;
    // their callbacks capture locals of the finished test body by reference.
    vor::NotificationCenter::defaultCenter().removeObserver(this);
  }

  // Needs a live core: call it after launch and before termination, since the instance is
  // dereferenced unchecked. The log comes back by value, so a saved result does not grow with
  // later events.
  std::vector<LMRCore::SysEventRecord> events() const { return LMRCore::Instance()->sysEventLogForTesting(); }

  LMRTestApplication t_;
  rt::Ref<UIApplication> ui_;
  rt::Ref<AppDelegate> delegate_;
};

TEST_F(AppDelegateTest, LaunchBuildsTheWindowThenStartsTheCoreOnALaterTurn) {
  // State as it stood at the moment of the notification, which arrives inside the launch call.
  // Reading it after launch returned could not show the order of the steps.
  struct AtPost {
    bool seen = false, keyAndVisible = false, started = false, containerIsRootView = false, loading = false;
  } atPost;
  vor::NotificationCenter::defaultCenter().addObserver(this, kWXDebugModeOpenHubNotification, nullptr,
                                                       [&](const vor::Notification& n) {
    rt::Ref<LMRCore> core = LMRCore::Instance();
    // True only for a post without an object, so the later check on this flag covers both the
    // delivery and the null object.
    atPost.seen = !n.object;
    atPost.keyAndVisible = delegate_->window() && ui_->keyWindow().get() == delegate_->window();
    atPost.started = core->isStarted();
    // Uses viewIfLoaded, which does not load a view, so the comparison cannot create the view it
    // is looking for.
    atPost.containerIsRootView = core->containerView() == delegate_->h5ViewContoller()->viewIfLoaded();
    atPost.loading = core->isLoadingPageShown();
  });

  EXPECT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(ui_.get(), nullptr));
  EXPECT_TRUE(atPost.seen);
  EXPECT_TRUE(atPost.keyAndVisible);
  EXPECT_FALSE(atPost.started);  // the start waits for the next run-loop turn
  EXPECT_TRUE(atPost.containerIsRootView);
  EXPECT_TRUE(atPost.loading);

  rt::Ref<LMRCore> core = LMRCore::Instance();
  ASSERT_TRUE(core);
  EXPECT_EQ(core->runMode(), 0);
  EXPECT_EQ(core->delegate().get(), delegate_.get());
  EXPECT_EQ(delegate_->window()->rootViewController().get(), delegate_->rootViewController());
  EXPECT_EQ(delegate_->rootViewController()->topViewController().get(), delegate_->h5ViewContoller());
  EXPECT_TRUE(delegate_->rootViewController()->isNavigationBarHidden());
  EXPECT_EQ(core->persentViewController().get(), delegate_->h5ViewContoller());
  EXPECT_EQ(delegate_->window()->frame(), UIScreen::mainScreen()->bounds());
  EXPECT_FALSE(core->isStarted());

  // Runs the queued start and the page load that follows, after which the loading page must be
  // gone.
  t_.loop().runUntilIdle();
  EXPECT_TRUE(core->isStarted());
  rt::Ref<LMRCoreAppFrame> main = t_.app()->appWindow()->getFrameByID("testapp");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->isLoaded());
  EXPECT_EQ(main->docTitle(), "Test page");
  EXPECT_FALSE(core->isLoadingPageShown());  // gone once the start page loaded
}

TEST_F(AppDelegateTest, ABrokenApplicationStillGetsItsWindowAndAnsweredNo) {
  // Removed before launch, so engine initialisation fails and the launch answers false, yet the
  // window is built and the debug notification posted.
  std::filesystem::remove(t_.appDir() + "/manifest.json");
  int posted = 0;
  vor::NotificationCenter::defaultCenter().addObserver(this, kWXDebugModeOpenHubNotification, nullptr,
                                                       [&](const vor::Notification&) { ++posted; });
  EXPECT_FALSE(delegate_->applicationDidFinishLaunchingWithOptions(ui_.get(), nullptr));
  EXPECT_TRUE(delegate_->window());
  EXPECT_EQ(ui_->keyWindow().get(), delegate_->window());
  EXPECT_EQ(posted, 1);
  ASSERT_TRUE(LMRCore::Instance());
  // The queued start still runs here, and the core instance exists, but without a usable
  // application it does not become started.
  t_.loop().runUntilIdle();
  EXPECT_FALSE(LMRCore::Instance()->isStarted());  // nothing to start
}

TEST_F(AppDelegateTest, EveryApplicationEventBecomesItsSystemEvent) {
  ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(ui_.get(), nullptr));
  // Lets the queued start finish first, so nothing it does can fall between the two event counts
  // taken around a case.
  t_.loop().runUntilIdle();
  UIApplication* app = ui_.get();
  auto userInfo = rt::box({{"aps", {{"alert", "hi"}}}});
  auto activity = rt::box({{"activityType", "browse"}});
  auto item = rt::box({{"type", "compose"}});
  auto local = rt::box({{"body", "local"}});
  auto token = rt::make<NSData>(std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8});
  auto error = NSError::errorWithDomain(NSCocoaErrorDomain, 3000);
  bool restored = false, completed = false;
  // Starts at -1 because 0 is the expected result; an untouched 0 would hide a handler that was
  // not called.
  int64_t fetchResult = -1;
  size_t eventsAtFetchCompletion = 0, eventsAfterFetch = 0;

  // One callback with the event code and object it must produce. The object pointer is borrowed
  // from the references above, which outlive the table.
  struct Case {
    std::function<void()> run;
    int64_t code;
    rt::Object* object;  // nullptr: no object
  } cases[] = {
      {[&] { delegate_->applicationDidBecomeActive(app); }, LMRSysEventBecomeActive, nullptr},
      {[&] { delegate_->applicationWillResignActive(app); }, LMRSysEventResignActive, nullptr},
      {[&] { delegate_->applicationDidEnterBackground(app); }, LMRSysEventEnterBackground, nullptr},
      {[&] { delegate_->applicationWillEnterForeground(app); }, LMRSysEventEnterForeground, nullptr},
      {[&] {
         EXPECT_TRUE(delegate_->applicationContinueUserActivity(app, activity.get(), [&](rt::Object* o) {
           restored = (o == nullptr);
         }));
       },
       LMRSysEventUserActivity, activity.get()},
      {[&] { delegate_->applicationPerformActionForShortcutItem(app, item.get(), [&](bool ok) { completed = ok; }); },
       LMRSysEventShortcutItem, item.get()},
      {[&] { delegate_->applicationDidRegisterForRemoteNotificationsWithDeviceToken(app, token.get()); },
       LMRSysEventDeviceToken, token.get()},
      {[&] { delegate_->applicationDidFailToRegisterForRemoteNotificationsWithError(app, error.get()); },
       LMRSysEventRegisterFailed, error.get()},
      {[&] { delegate_->applicationDidReceiveRemoteNotification(app, userInfo.get()); }, LMRSysEventRemoteNotification,
       userInfo.get()},
      {[&] {
         // Counts the events inside the handler and again after the call. Equal counts show that
         // the event was logged before completion and that nothing followed it.
         delegate_->applicationDidReceiveRemoteNotificationFetch(app, userInfo.get(), [&](int64_t r) {
           fetchResult = r;
           eventsAtFetchCompletion = events().size();
         });
         eventsAfterFetch = events().size();
       },
       LMRSysEventRemoteNotification, userInfo.get()},
      {[&] { delegate_->applicationDidReceiveLocalNotification(app, local.get()); }, LMRSysEventLocalNotification,
       local.get()},
  };
  // The log must grow by exactly one per case, from 5 to 6 for instance, which catches both a lost
  // event and a doubled one. The object is compared by address, so a copy would fail.
  for (const Case& c : cases) {
    size_t before = events().size();
    c.run();
    auto log = events();
    ASSERT_EQ(log.size(), before + 1) << "event " << c.code << " sent once";
    EXPECT_EQ(log.back().event, c.code);
    EXPECT_EQ(log.back().object.get(), c.object) << "event " << c.code;
  }
  EXPECT_TRUE(restored);
  EXPECT_TRUE(completed);
  EXPECT_EQ(fetchResult, 0);
  EXPECT_EQ(eventsAtFetchCompletion, eventsAfterFetch);  // completed at once, after its one event
  // Beyond logging the event, the core keeps the same token object.
  EXPECT_EQ(LMRCore::Instance()->deviceToken().get(), token.get());
}

TEST_F(AppDelegateTest, OpeningAnyURLAnswersYesWithTheURLThenTheOptions) {
  ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(ui_.get(), nullptr));
  // The second round passes null options, which must arrive as an empty object, so the pair has
  // two elements in both rounds.
  for (vor::Json options : {vor::Json{{"source", "mail"}}, vor::Json()}) {
    // The scheme has no handler, yet the answer is true: the return value says nothing about
    // whether the link was used.
    EXPECT_TRUE(delegate_->applicationOpenURL(ui_.get(), "nobody-handles-this://x", options));
    auto last = events().back();
    EXPECT_EQ(last.event, LMRSysEventOpenURL);
    vor::Json pair = rt::unbox(last.object.get());
    ASSERT_TRUE(pair.is_array());
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0], "nobody-handles-this://x");
    EXPECT_EQ(pair[1], options.is_null() ? vor::Json::object() : options);
  }
}

TEST_F(AppDelegateTest, NotificationEventsArePostedByTheCore) {
  ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(ui_.get(), nullptr));
  std::vector<std::string> heard;
  for (const char* name : {LMRCoreAppDidRevLocalNotificationKey, LMRCoreAppDidRevApnsKey, LMRCoreRevDeviceToken,
                           LMRCoreRegRemoteNotificationsError}) {
    // Records name and user info as one string, such as "LMRCoreAppDidRevApnsKey {"event":7}". The
    // exact match below therefore also shows that the boxed payload is not in the user info.
    vor::NotificationCenter::defaultCenter().addObserver(this, name, nullptr, [&heard](const vor::Notification& n) {
      heard.push_back(n.name + " " + n.userInfo.dump());
    });
  }
  auto o = rt::box({{"k", "v"}});
  delegate_->applicationDidReceiveLocalNotification(ui_.get(), o.get());
  delegate_->applicationDidReceiveRemoteNotification(ui_.get(), o.get());
  // An empty token and, next, a null error still produce their notifications.
  delegate_->applicationDidRegisterForRemoteNotificationsWithDeviceToken(ui_.get(), rt::make<NSData>().get());
  delegate_->applicationDidFailToRegisterForRemoteNotificationsWithError(ui_.get(), nullptr);
  // Becoming active must add nothing to the list, showing that these four names are kept for
  // notification events.
  delegate_->applicationDidBecomeActive(ui_.get());
  EXPECT_EQ(heard, (std::vector<std::string>{
                       "LMRCoreAppDidRevLocalNotificationKey {\"event\":6}", "LMRCoreAppDidRevApnsKey {\"event\":7}",
                       "LMRCoreRevDeviceToken {\"event\":8}", "LMRCoreRegRemoteNotificationsError {\"event\":9}"}));
}

TEST_F(AppDelegateTest, TheDeviceTokenIsNeverLoggedInTheClear) {
  ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(ui_.get(), nullptr));
  // Ten bytes give the twenty hex digits searched for below.
  auto token = rt::make<NSData>(std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22});
  testing::internal::CaptureStderr();
  delegate_->applicationDidRegisterForRemoteNotificationsWithDeviceToken(ui_.get(), token.get());
  std::string log = testing::internal::GetCapturedStderr();
  // Shows that the log line was captured at all; without it, the check for the missing digits
  // would pass on empty output.
  EXPECT_NE(log.find("application--didRegisterForRemoteNotificationsWithDeviceToken["), std::string::npos);
  EXPECT_EQ(log.find("123456789abcdef01122"), std::string::npos) << log;
}

TEST_F(AppDelegateTest, WindowOrientationsComeFromTheControllerOnScreenElseTheSettings) {
  ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(ui_.get(), nullptr));
  t_.loop().runUntilIdle();
  UIInterfaceOrientationMask settings = LMRCore::Instance()->settings()->supportedInterfaceOrientations();
  // Confirms that the fixture's two orientations reached the core as the landscape mask.
  ASSERT_EQ(settings, UIInterfaceOrientationMaskLandscape);

  auto presented = rt::make<UIViewController>();
  delegate_->h5ViewContoller()->presentViewController(presented.get(), false, nullptr);
  t_.loop().runUntilIdle();
  // Guards the comparison that follows: were both masks equal, the answer could not show which
  // source it came from.
  ASSERT_NE(presented->supportedInterfaceOrientations(), settings);
  EXPECT_EQ(delegate_->applicationSupportedInterfaceOrientationsForWindow(ui_.get(), delegate_->window()),
            presented->supportedInterfaceOrientations());
  // Leaving out either the window or the application is enough to fall back to the settings, even
  // with a controller presented.
  EXPECT_EQ(delegate_->applicationSupportedInterfaceOrientationsForWindow(ui_.get(), nullptr), settings);
  EXPECT_EQ(delegate_->applicationSupportedInterfaceOrientationsForWindow(nullptr, delegate_->window()), settings);
}

TEST_F(AppDelegateTest, TerminationDestroysTheEngineWithoutAnEvent) {
  ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(ui_.get(), nullptr));
  delegate_->applicationWillTerminate(ui_.get());
  // The instance is gone at once, without a turn of the loop, so events() cannot be used after
  // this point.
  EXPECT_FALSE(LMRCore::Instance());
}

TEST_F(AppDelegateTest, TheCoresDelegateCallsReachTheRootViewController) {
  ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(ui_.get(), nullptr));
  ViewController* vc = delegate_->h5ViewContoller();
  // Follows a request from the core through its delegate to the view controller, then reads it at
  // both ends, so a broken link in either direction shows.
  LMRCore::setFullScreen(true);
  EXPECT_TRUE(vc->isFullScreenForTesting());
  EXPECT_TRUE(LMRCore::isFullScreen());
  LMRCore::setStatusBarStyle(UIStatusBarStyleLightContent);
  EXPECT_EQ(vc->preferredStatusBarStyle(), UIStatusBarStyleLightContent);
  EXPECT_EQ(LMRCore::getStatusBarStyle(), UIStatusBarStyleLightContent);
  LMRCore::Instance()->setHomeIndicatorAutoHidden(true);
  EXPECT_TRUE(vc->prefersHomeIndicatorAutoHidden());
  // Sent by selector name instead of a direct call, which exercises the method's entry in the
  // runtime table.
  rt::send(delegate_.get(), rt::sel("setStatusBarHidden:"), true);
  // Full screen is still on from above, so the check asks for the hidden state that was requested
  // separately from it.
  EXPECT_TRUE(vc->statusBarHiddenNotBecauseOfFullScreen());
}

}  // namespace

namespace {

// Checks that a plugin finds the delegate's root view controller by itself and presents from it,
// and that the search for the controller on screen follows both the presentation and the
// dismissal.
TEST_F(AppDelegateTest, PluginsPresentFromTheRootViewController) {
  ASSERT_TRUE(delegate_->applicationDidFinishLaunchingWithOptions(ui_.get(), nullptr));
  t_.loop().runUntilIdle();
  auto plugin = rt::make<KXPlugin>();
  EXPECT_EQ(plugin->rootViewController().get(), delegate_->h5ViewContoller());
  auto shown = rt::make<UIViewController>();
  bool presented = false, dismissed = false;
  plugin->presentViewController(shown.get(), false, [&] { presented = true; });
  // The loop is turned before the completion flag is read, so the test holds even if completion
  // arrives on a later turn; the dismissal below does the same.
  t_.loop().runUntilIdle();
  EXPECT_TRUE(presented);
  EXPECT_EQ(qx_findCurrentShowingViewController().get(), shown.get());
  plugin->dismissViewControllerAnimated(false, [&] { dismissed = true; });
  t_.loop().runUntilIdle();
  EXPECT_TRUE(dismissed);
  // With the presented controller gone, the search ends at the root content controller, not at the
  // navigation controller that contains it.
  EXPECT_EQ(qx_findCurrentShowingViewController().get(), delegate_->h5ViewContoller());
}

}  // namespace
