/*
 * Exercises the application singleton against the simulated system: state changes, rotation, URL
 * opening, a whole UIApplicationMain run, and the screen and device notifications. Delegate calls,
 * application notifications and controller callbacks are appended to one shared log, so comparing
 * a single list also checks their relative order. The fixture empties that log as each test
 * begins, and tests with several steps clear it again in between. The URL and rotation tests drive
 * the run loop by hand to reach deferred work.
 */
#include "platform/ui/UIApplication.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

using Log = std::vector<std::string>;

// One list for the whole process, because UIApplicationMain makes the delegate from its class name
// and leaves the test no chance to hand it a log.
Log& delegateLog() {
  static Log log;
  return log;
}

// Registered by name so UIApplicationMain can make it.
struct TestAppDelegate : UIResponder, UIApplicationDelegate {
  RT_DECLARE(TestAppDelegate)
  bool applicationDidFinishLaunchingWithOptions(UIApplication* app, const vor::Json&) override {
    delegateLog().push_back("didFinishLaunching state=" + std::to_string(app->applicationState()));
    // Posted rather than called, so the run ends from inside the main loop, after launch has gone
    // on to active. Without it nothing in the test would end the loop.
    vor::RunLoop::main().post([] { UIApplication::sharedApplication()->terminate(); });
    return true;
  }
  void applicationDidBecomeActive(UIApplication*) override { delegateLog().push_back("delegate:didBecomeActive"); }
  void applicationWillResignActive(UIApplication*) override { delegateLog().push_back("delegate:willResignActive"); }
  void applicationDidEnterBackground(UIApplication*) override {
    delegateLog().push_back("delegate:didEnterBackground");
  }
  void applicationWillEnterForeground(UIApplication*) override {
    delegateLog().push_back("delegate:willEnterForeground");
  }
  void applicationWillTerminate(UIApplication*) override { delegateLog().push_back("delegate:willTerminate"); }
};

}  // namespace

RT_DEFINE(TestAppDelegate, UIResponder)

namespace {

// Records the application notifications into the delegate's log, short names.
class AppNotifications {
 public:
  AppNotifications() {
    const char* names[] = {UIApplicationDidBecomeActiveNotification,
                           UIApplicationWillResignActiveNotification,
                           UIApplicationDidEnterBackgroundNotification,
                           UIApplicationWillEnterForegroundNotification,
                           UIApplicationWillTerminateNotification,
                           UIApplicationWillChangeStatusBarOrientationNotification,
                           UIApplicationDidChangeStatusBarOrientationNotification};
    for (const char* n : names) {
      std::string shortName = std::string(n).substr(13);  // after "UIApplication"
      // The short name is captured by value because the local string ends with each pass of the
      // loop, before a notification arrives. `this` is the key by which the destructor removes all
      // seven observers at once.
      vor::NotificationCenter::defaultCenter().addObserver(this, n, nullptr, [shortName](const vor::Notification& note) {
        std::string entry = shortName;
        if (!note.userInfo.is_null()) {
          entry += ' ';
          entry += note.userInfo.dump();
        }
        delegateLog().push_back(entry);
      });
    }
  }
  ~AppNotifications() { vor::NotificationCenter::defaultCenter().removeObserver(this); }
};

class UIApplicationTest : public vor::UIFixture {
 protected:
  // Members are built before this body runs, so anything logged while they were set up is dropped
  // along with the previous test's entries.
  UIApplicationTest() { delegateLog().clear(); }
  AppNotifications notes;
  rt::Ref<UIApplication> app = UIApplication::sharedApplication();
};

TEST_F(UIApplicationTest, StateChangesPassThroughInactiveInThePlatformOrder) {
  app->setDelegate(rt::make<TestAppDelegate>());
  struct Case {
    UIApplicationState from, to;
    Log expected;
  } cases[] = {
      {UIApplicationStateActive, UIApplicationStateInactive,
       {"delegate:willResignActive", "WillResignActiveNotification"}},
      {UIApplicationStateActive, UIApplicationStateBackground,
       {"delegate:willResignActive", "WillResignActiveNotification", "delegate:didEnterBackground",
        "DidEnterBackgroundNotification"}},
      {UIApplicationStateBackground, UIApplicationStateActive,
       {"delegate:willEnterForeground", "WillEnterForegroundNotification", "delegate:didBecomeActive",
        "DidBecomeActiveNotification"}},
      {UIApplicationStateInactive, UIApplicationStateActive, {"delegate:didBecomeActive", "DidBecomeActiveNotification"}},
      {UIApplicationStateActive, UIApplicationStateActive, {}},
  };
  for (const auto& c : cases) {
    // Reaching the starting state may log steps of its own, so the log is cleared only afterwards.
    // The second case, for example, begins in the inactive state the first one left, and going to
    // active logs did-become-active.
    app->transitionToState(c.from);
    delegateLog().clear();
    app->transitionToState(c.to);
    EXPECT_EQ(delegateLog(), c.expected) << c.from << " -> " << c.to;
    EXPECT_EQ(app->applicationState(), c.to);
  }
}

TEST_F(UIApplicationTest, RotationSwapsTheScreenAndResizesWindowsBetweenTheNotifications) {
  struct Root : UIViewController {
    Log* log = &delegateLog();
    void viewWillTransitionToSize(CGSize s, UIViewControllerTransitionCoordinator* c) override {
      // The target size and the window's present width go into one entry: 844x390 beside 390 shows
      // that this call comes before the window is resized.
      log->push_back("willTransitionToSize " + std::to_string(int(s.width)) + "x" + std::to_string(int(s.height)) +
                     ", window " + std::to_string(int(viewIfLoaded()->window()->bounds().size.width)));
      c->animateAlongsideTransition([this] { log->push_back("alongside"); },
                                    [this] { log->push_back("transition done"); });
    }
    void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation o, double) override {
      log->push_back("willAnimateRotation " + std::to_string(o) + ", view " +
                     std::to_string(int(viewIfLoaded()->bounds().size.width)));
    }
  };
  auto root = rt::make<Root>();
  auto window = makeKeyWindow(root.get());
  EXPECT_EQ(window->safeAreaInsets(), UIEdgeInsetsMake(47, 0, 34, 0));

  app->setStatusBarOrientation(UIInterfaceOrientationLandscapeRight, true);
  EXPECT_EQ(delegateLog(), (Log{"WillChangeStatusBarOrientationNotification {\"UIApplicationStatusBarOrientationUserInfoKey\":3}",
                                "willTransitionToSize 844x390, window 390", "willAnimateRotation 3, view 844",
                                "alongside",
                                "DidChangeStatusBarOrientationNotification {\"UIApplicationStatusBarOrientationUserInfoKey\":1}"}));
  EXPECT_EQ(UIScreen::mainScreen()->bounds(), CGRectMake(0, 0, 844, 390));
  EXPECT_EQ(window->bounds(), CGRectMake(0, 0, 844, 390));
  EXPECT_EQ(window->safeAreaInsets(), UIEdgeInsetsMake(0, 47, 21, 47));
  EXPECT_TRUE(app->lastStatusBarChangeAnimatedForTesting());

  delegateLog().clear();
  // The completion handed to the coordinator waits for the transition's duration, so it is absent
  // from the list above and becomes the sole new entry once loop time moves on by that much.
  loop().advance(vor::seconds(UIViewControllerTransitionDuration));
  EXPECT_EQ(delegateLog(), Log{"transition done"});

  delegateLog().clear();
  app->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
  EXPECT_EQ(window->bounds(), CGRectMake(0, 0, 844, 390)) << "landscape to landscape keeps the size";
  app->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
  // Five entries are one rotation's worth, as in the list above. Loop time has not moved, so no
  // completion is added, and a second rotation would raise the count.
  EXPECT_EQ(delegateLog().size(), 5u) << "the same orientation again changes nothing";
}

TEST_F(UIApplicationTest, URLsAreRecordedAndAnsweredByScheme) {
  EXPECT_TRUE(app->canOpenURL("https://example.com/x"));
  EXPECT_TRUE(app->canOpenURL(UIApplicationOpenSettingsURLString));
  EXPECT_FALSE(app->canOpenURL("weixin://app"));
  EXPECT_FALSE(app->canOpenURL("no scheme"));
  app->setCanOpenSchemeForTesting("WeiXin", true);
  EXPECT_TRUE(app->canOpenURL("weixin://app"));
  app->setCanOpenSchemeForTesting("http", false);
  EXPECT_FALSE(app->canOpenURL("HTTP://example.com"));
  // Refused and malformed queries count too: four before the first scheme setting, then one after
  // each of the two settings, 4 + 1 + 1 = 6.
  EXPECT_EQ(app->canOpenURLQueriesForTesting().size(), 6u);

  std::vector<bool> answers;
  // Both callbacks write to `answers` by reference, so the loop has to be drained before the
  // vector goes out of scope.
  app->openURL("weixin://pay", nullptr, [&](bool ok) { answers.push_back(ok); });
  app->openURL("http://example.com", nullptr, [&](bool ok) { answers.push_back(ok); });
  EXPECT_TRUE(answers.empty()) << "answered in a later turn";
  loop().runUntilIdle();
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  EXPECT_EQ(app->openedURLsForTesting(), (std::vector<std::string>{"weixin://pay", "http://example.com"}));
}

TEST_F(UIApplicationTest, MainCreatesTheDelegateByNameLaunchesRunsAndTerminates) {
  char arg0[] = "vorland";
  char* argv[] = {arg0, nullptr};
  // The name must match the registered class: an unknown one leaves no delegate, and then nothing
  // would post the terminate that ends the run.
  EXPECT_EQ(UIApplicationMain(1, argv, nullptr, "TestAppDelegate"), 0);
  EXPECT_FALSE(app->delegate()) << "the end of the run lets the delegate go";
  EXPECT_EQ(delegateLog(), (Log{"didFinishLaunching state=1", "delegate:didBecomeActive", "DidBecomeActiveNotification",
                                "delegate:willTerminate", "WillTerminateNotification"}));
}

TEST_F(UIApplicationTest, ScreenBrightnessNotifiesEverySetAndDeviceOrientationOnChange) {
  int brightness = 0, orientation = 0;
  auto& center = vor::NotificationCenter::defaultCenter();
  center.addObserver(this, UIScreenBrightnessDidChangeNotification, nullptr, [&](const vor::Notification&) { ++brightness; });
  center.addObserver(this, UIDeviceOrientationDidChangeNotification, nullptr, [&](const vor::Notification&) { ++orientation; });
  auto screen = UIScreen::mainScreen();
  // 1.5 is clamped to 1, so the set that follows repeats the current value, and both are counted.
  // Device orientation differs: its repeated value posts nothing.
  screen->setBrightness(1.5);
  EXPECT_EQ(screen->brightness(), 1);
  screen->setBrightness(1);
  EXPECT_EQ(brightness, 2) << "an equal value still notifies";
  auto device = UIDevice::currentDevice();
  device->setOrientation(UIDeviceOrientationLandscapeLeft);
  device->setOrientation(UIDeviceOrientationLandscapeLeft);
  EXPECT_EQ(orientation, 1);
  EXPECT_EQ(device->systemMajorVersion(), 14);
  // These observers hold references to the two local counters, so they must be gone before the
  // function returns.
  center.removeObserver(this);
}

}  // namespace
