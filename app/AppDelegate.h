// The application delegate: starts the engine, builds the window with the root view
// controller inside a navigation controller, turns every application event into a
// numbered system event for the core (LMRSysEvent.h), and answers the core's status-bar,
// full-screen and home-indicator requests by forwarding them to the root view
// controller.
//
// Created by UIApplicationMain from the class name "AppDelegate". The window, the
// navigation controller and the root view controller are made once at launch and kept
// for the life of the process.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/ViewController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIResponder.h"
#include "platform/ui/UIWindow.h"
#include "runtime/Json.h"

class NSData;
class NSError;

class AppDelegate : public UIResponder, public UIApplicationDelegate {
  RT_DECLARE(AppDelegate)

  AppDelegate() = default;

  // --- the platform's application events --------------------------------------------
  bool applicationDidFinishLaunchingWithOptions(UIApplication* app, const vor::Json& options) override;
  void applicationDidBecomeActive(UIApplication* app) override;
  void applicationWillResignActive(UIApplication* app) override;
  void applicationDidEnterBackground(UIApplication* app) override;
  void applicationWillEnterForeground(UIApplication* app) override;
  void applicationWillTerminate(UIApplication* app) override;

  // "application:openURL:options:": always answers YES.
  bool applicationOpenURL(UIApplication* app, const std::string& url, const vor::Json& options);
  // "application:continueUserActivity:restorationHandler:": the handler gets nothing.
  bool applicationContinueUserActivity(UIApplication* app, rt::Object* activity,
                                       const std::function<void(rt::Object* restorable)>& restorationHandler);
  // "application:performActionForShortcutItem:completionHandler:": completes with YES.
  void applicationPerformActionForShortcutItem(UIApplication* app, rt::Object* item,
                                               const std::function<void(bool succeeded)>& completionHandler);
  void applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication* app, NSData* token);
  void applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication* app, NSError* error);
  void applicationDidReceiveRemoteNotification(UIApplication* app, rt::Object* userInfo);
  // The fetch variant: one event 7, then the handler at once with the new-data result 0.
  void applicationDidReceiveRemoteNotificationFetch(UIApplication* app, rt::Object* userInfo,
                                                    const std::function<void(int64_t result)>& completionHandler);
  void applicationDidReceiveLocalNotification(UIApplication* app, rt::Object* notification);
  UIInterfaceOrientationMask applicationSupportedInterfaceOrientationsForWindow(UIApplication* app, UIWindow* window);

  // --- the core's delegate (forwarded to the root view controller) ----------------
  bool getStatusBarHidden();
  void setStatusBarHidden(bool hidden);
  int64_t getStatusBarStyle();
  void setStatusBarStyle(int64_t style);
  void setHomeIndicatorAutoHidden(bool hidden);
  void wantsFullScreen(bool fullScreen);

  // Schedules the core's `start` on the main queue (a later run-loop turn).
  void startMainApp();
  // Posts "wxDebugModeopenHub" (nil object).
  void showWXdebugHud();

  UIWindow* window() const { return window_.get(); }
  UINavigationController* rootViewController() const { return rootViewController_.get(); }
  ViewController* h5ViewContoller() const { return h5ViewContoller_.get(); }

 private:
  rt::Ref<UIWindow> window_;
  rt::Ref<UINavigationController> rootViewController_;
  rt::Ref<ViewController> h5ViewContoller_;
};

inline constexpr const char kWXDebugModeOpenHubNotification[] = "wxDebugModeopenHub";
