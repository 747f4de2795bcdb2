// The application singleton: its state, the key window, the status bar, URL opening and
// the application notifications; and UIApplicationMain, which runs the program.
//
// State changes come from the simulated system (`transitionToState`) and follow the
// platform's order: the delegate hears each step, then its notification is posted on
// the default center (object: the application). Active → background passes through
// inactive (will-resign-active, then did-enter-background), and back (will-enter-
// foreground, then did-become-active).
//
// Interface orientation changes only through `setStatusBarOrientation`: will-change is
// posted first (user info: the new orientation), then the screen's bounds swap, each
// window's root controllers hear viewWillTransitionToSize and the legacy rotation
// callback, the windows take the new size, and did-change is posted (user info: the old
// orientation).
//
// URL opening is recorded; whether a URL can be opened is a per-scheme answer (http,
// https, tel, mailto, sms and the settings URL by default) that tests change.
//
// Threads: main thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIResponder.h"
#include "platform/ui/UITypes.h"
#include "runtime/Json.h"

class UIWindow;
class UIApplication;

enum UIApplicationState : int64_t {
  UIApplicationStateActive = 0,
  UIApplicationStateInactive = 1,
  UIApplicationStateBackground = 2,
};

inline constexpr const char* UIApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* UIApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* UIApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* UIApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* UIApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* UIApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* UIApplicationWillChangeStatusBarOrientationNotification =
    "UIApplicationWillChangeStatusBarOrientationNotification";
inline constexpr const char* UIApplicationDidChangeStatusBarOrientationNotification =
    "UIApplicationDidChangeStatusBarOrientationNotification";
// User-info key of the orientation notifications (an integer orientation).
inline constexpr const char* UIApplicationStatusBarOrientationUserInfoKey = "UIApplicationStatusBarOrientationUserInfoKey";
inline constexpr const char* UIApplicationOpenSettingsURLString = "app-settings:";

// What an application delegate may answer. The delegate slot holds any runtime object;
// one that also derives from this interface hears these calls.
class UIApplicationDelegate {
 public:
  virtual ~UIApplicationDelegate() = default;
  // The launch answer is returned by nothing here; UIApplicationMain goes on either way.
  virtual bool applicationDidFinishLaunchingWithOptions(UIApplication* app, const vor::Json& options) {
    (void)app;
    (void)options;
    return true;
  }
  virtual void applicationDidBecomeActive(UIApplication*) {}
  virtual void applicationWillResignActive(UIApplication*) {}
  virtual void applicationDidEnterBackground(UIApplication*) {}
  virtual void applicationWillEnterForeground(UIApplication*) {}
  virtual void applicationWillTerminate(UIApplication*) {}
  virtual void applicationDidReceiveMemoryWarning(UIApplication*) {}
};

class UIApplication : public UIResponder {
  RT_DECLARE(UIApplication)

  static rt::Ref<UIApplication> sharedApplication();

  const rt::Ref<rt::Object>& delegate() const { return delegate_; }
  void setDelegate(rt::Ref<rt::Object> delegate) { delegate_ = std::move(delegate); }

  UIApplicationState applicationState() const { return state_; }
  // The simulated system moving the application to `state`, through inactive when
  // going between active and background. Same state: nothing happens.
  void transitionToState(UIApplicationState state);
  // The system warning about memory: the delegate, the notification, then every
  // controller in every window.
  void simulateMemoryWarning();
  // Ends UIApplicationMain's loop; the delegate and the notification hear
  // will-terminate before UIApplicationMain returns. May be called from any thread.
  void terminate();

  rt::Ref<UIWindow> keyWindow() const;
  // The windows alive, in creation order.
  std::vector<rt::Ref<UIWindow>> windows() const;

  UIStatusBarStyle statusBarStyle() const { return statusBarStyle_; }
  void setStatusBarStyle(UIStatusBarStyle style) { setStatusBarStyle(style, false); }
  void setStatusBarStyle(UIStatusBarStyle style, bool animated);
  bool isStatusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool hidden) { setStatusBarHidden(hidden, UIStatusBarAnimationNone); }
  void setStatusBarHidden(bool hidden, UIStatusBarAnimation animation);
  UIInterfaceOrientation statusBarOrientation() const { return orientation_; }
  void setStatusBarOrientation(UIInterfaceOrientation o) { setStatusBarOrientation(o, false); }
  void setStatusBarOrientation(UIInterfaceOrientation o, bool animated);
  // Whether the last status-bar change asked for animation (style, hidden or
  // orientation).
  bool lastStatusBarChangeAnimatedForTesting() const { return lastStatusBarAnimated_; }
  // The home indicator as the governing controller last asked.
  bool isHomeIndicatorAutoHidden() const { return homeIndicatorAutoHidden_; }

  // The answer follows the scheme's setting; the completion (may be null) runs in a
  // later run-loop turn with the same answer.
  void openURL(const std::string& url, const vor::Json& options, std::function<void(bool success)> completion);
  bool canOpenURL(const std::string& url);
  const std::vector<std::string>& openedURLsForTesting() const { return openedURLs_; }
  const std::vector<std::string>& canOpenURLQueriesForTesting() const { return canOpenQueries_; }
  // Scheme without ":", compared case-insensitively.
  void setCanOpenSchemeForTesting(const std::string& scheme, bool canOpen);

  // The number on the application's icon; every value set is recorded, in order.
  int64_t applicationIconBadgeNumber() const { return badge_; }
  void setApplicationIconBadgeNumber(int64_t n) {
    badge_ = n;
    badgeHistory_.push_back(n);
  }
  const std::vector<int64_t>& badgeHistoryForTesting() const { return badgeHistory_; }

  // Asks the system for a device token; the simulated system answers with the
  // `deviceToken` or `registerFailed` system event. Each request is counted.
  void registerForRemoteNotifications() { ++remoteRegistrations_; }
  int remoteRegistrationsForTesting() const { return remoteRegistrations_; }

  void beginReceivingRemoteControlEvents() { receivingRemoteControlEvents_ = true; }
  void endReceivingRemoteControlEvents() { receivingRemoteControlEvents_ = false; }
  bool isReceivingRemoteControlEventsForTesting() const { return receivingRemoteControlEvents_; }

  // Back to a fresh launch: active, no delegate or key window, default status bar and
  // URL answers, portrait (the screen too); records cleared.
  void resetForTesting();

 private:
  friend class UIWindow;
  friend class UIViewController;
  friend int UIApplicationMain(int, char**, const char*, const char*);

  UIApplicationDelegate* appDelegate() const;
  // The end of a run: the delegate and the windows are let go, the status bar and the
  // orientation (the screen's too) are back to a fresh launch's.
  void endRun();
  void moveTo(UIApplicationState state);
  void registerWindow(UIWindow* w);
  void setKeyWindow(UIWindow* w);
  void refreshControllerPreferences(bool statusBar, bool homeIndicator);
  void refreshWindowInsets();

  rt::Ref<rt::Object> delegate_;
  UIApplicationState state_ = UIApplicationStateActive;
  std::vector<rt::WeakRef<UIWindow>> windows_;
  rt::Ref<UIWindow> keyWindow_;
  UIStatusBarStyle statusBarStyle_ = UIStatusBarStyleDefault;
  bool statusBarHidden_ = false;
  UIInterfaceOrientation orientation_ = UIInterfaceOrientationPortrait;
  bool lastStatusBarAnimated_ = false;
  bool homeIndicatorAutoHidden_ = false;
  std::vector<std::string> openedURLs_;
  std::vector<std::string> canOpenQueries_;
  std::map<std::string, bool> canOpenSchemes_;
  bool receivingRemoteControlEvents_ = false;
  int remoteRegistrations_ = 0;
  int64_t badge_ = 0;
  std::vector<int64_t> badgeHistory_;
};

// Creates the application, and the delegate from its class name through the runtime
// (an unknown name leaves no delegate), launches (inactive, did-finish-launching,
// active), runs the main run loop until `terminate`, then sends will-terminate. Returns
// 0. The application class is always UIApplication (`principalClassName` is ignored).
// On return the application holds no delegate or window and its status bar and
// orientation are a fresh launch's, so the program may run again in the same process;
// the URL answers and records stay.
int UIApplicationMain(int argc, char** argv, const char* principalClassName, const char* delegateClassName);
