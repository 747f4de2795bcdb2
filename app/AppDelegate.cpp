/*
 * Connects the platform's application callbacks to the engine core, in both directions. Launch
 * initialises the engine with this object as its delegate, builds the window around the root view
 * controller, and merely queues the core's start, so the window is up before the application runs.
 * Apart from termination and the orientation query, later callbacks become LMRCore::handleSysEvent
 * calls carrying one object or null. Requests from the core come back through the status-bar,
 * home-indicator and full-screen methods, which pass them to h5ViewContoller_ and must cope with
 * it being null until launch has created it.
 */
#include "app/AppDelegate.h"

#include "core/app/LMRCore.h"
#include "core/base/LMRLOG.h"
#include "core/base/LMRSysEvent.h"
#include "core/engine/QXCategories.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/NSError.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIScreen.h"
#include "runtime/Boxing.h"
#include "runtime/NSData.h"

// Methods listed here can be sent by selector name through the runtime, so each string must keep
// its exact spelling, with a trailing colon where the method takes an argument.
RT_DEFINE(AppDelegate, UIResponder, [](auto& b) {
  b.template method<&AppDelegate::getStatusBarHidden>("getStatusBarHidden")
      .template method<&AppDelegate::setStatusBarHidden>("setStatusBarHidden:")
      .template method<&AppDelegate::getStatusBarStyle>("getStatusBarStyle")
      .template method<&AppDelegate::setStatusBarStyle>("setStatusBarStyle:")
      .template method<&AppDelegate::setHomeIndicatorAutoHidden>("setHomeIndicatorAutoHidden:")
      .template method<&AppDelegate::wantsFullScreen>("wantsFullScreen:")
      .template method<&AppDelegate::startMainApp>("startMainApp")
      .template method<&AppDelegate::showWXdebugHud>("showWXdebugHud");
})

bool AppDelegate::applicationDidFinishLaunchingWithOptions(UIApplication* app, const vor::Json& options) {
  (void)app;
  // The result is kept and returned last: a failed initialisation still gets a window. The
  // delegate is handed over while h5ViewContoller_ is null, so a status-bar query made during this
  // call would get false or 0.
  bool ok = LMRCore::initEngineWihtOptions(options, LMRCore::kRunModeDefault, this);
  window_ = rt::make<UIWindow>(UIScreen::mainScreen()->bounds());
  h5ViewContoller_ = rt::make<ViewController>();
  h5ViewContoller_->init();
  rootViewController_ = rt::make<UINavigationController>(h5ViewContoller_.get());
  // Queues the start and returns, so the two window calls below run before the core starts.
  startMainApp();
  window_->setRootViewController(rootViewController_.get());
  window_->makeKeyAndVisible();
  // Posted after the window is key, so observers find the window in place and the core not yet
  // started.
  showWXdebugHud();
  return ok;
}

void AppDelegate::applicationDidBecomeActive(UIApplication*) {
  LMRCore::handleSysEvent(LMRSysEventBecomeActive, nullptr);
}

void AppDelegate::applicationWillResignActive(UIApplication*) {
  LMRCore::handleSysEvent(LMRSysEventResignActive, nullptr);
}

void AppDelegate::applicationDidEnterBackground(UIApplication*) {
  LMRCore::handleSysEvent(LMRSysEventEnterBackground, nullptr);
}

void AppDelegate::applicationWillEnterForeground(UIApplication*) {
  LMRCore::handleSysEvent(LMRSysEventEnterForeground, nullptr);
}

// Sends no system event; once the engine is destroyed, LMRCore::Instance() gives null.
void AppDelegate::applicationWillTerminate(UIApplication*) { LMRCore::destoryEngine(); }

bool AppDelegate::applicationOpenURL(UIApplication*, const std::string& url, const vor::Json& options) {
  rt::Ref<rt::Object> pair = rt::box(vor::Json::array({url, options.is_null() ? vor::Json::object() : options}));
  LMRCore::handleSysEvent(LMRSysEventOpenURL, pair.get());
  return true;
}

bool AppDelegate::applicationContinueUserActivity(UIApplication*, rt::Object* activity,
                                                  const std::function<void(rt::Object*)>& restorationHandler) {
  LMRCore::handleSysEvent(LMRSysEventUserActivity, activity);
  if (restorationHandler) restorationHandler(nullptr);
  return true;
}

void AppDelegate::applicationPerformActionForShortcutItem(UIApplication*, rt::Object* item,
                                                          const std::function<void(bool)>& completionHandler) {
  LMRCore::handleSysEvent(LMRSysEventShortcutItem, item);
  // Reports true whatever the core did with the item, since handleSysEvent's outcome is not
  // consulted here.
  if (completionHandler) completionHandler(true);
}

void AppDelegate::applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication*, NSData* token) {
  // The token is a secret: only a masked form reaches the log.
  std::string text = token ? LMRLOG::maskSecret(vor::hexEncode(token->view())) : std::string("(null)");
  LMRLOG::NSLog("application--didRegisterForRemoteNotificationsWithDeviceToken[" + text + "]");
  // The core receives the token object itself, not the masked text, and a null token is still sent
  // as an event.
  LMRCore::handleSysEvent(LMRSysEventDeviceToken, token);
}

void AppDelegate::applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication*, NSError* error) {
  LMRLOG::NSLog("application--didFailToRegisterForRemoteNotificationsWithError[" +
                (error ? error->description() : std::string("(null)")) + "]");
  LMRCore::handleSysEvent(LMRSysEventRegisterFailed, error);
}

void AppDelegate::applicationDidReceiveRemoteNotification(UIApplication*, rt::Object* userInfo) {
  LMRCore::handleSysEvent(LMRSysEventRemoteNotification, userInfo);
}

void AppDelegate::applicationDidReceiveRemoteNotificationFetch(UIApplication* app, rt::Object* userInfo,
                                                               const std::function<void(int64_t)>& completionHandler) {
  // Reusing the plain variant keeps one path for both deliveries and puts the event ahead of the
  // completion handler.
  applicationDidReceiveRemoteNotification(app, userInfo);
  if (completionHandler) completionHandler(0);
}

void AppDelegate::applicationDidReceiveLocalNotification(UIApplication*, rt::Object* notification) {
  LMRCore::handleSysEvent(LMRSysEventLocalNotification, notification);
}

UIInterfaceOrientationMask AppDelegate::applicationSupportedInterfaceOrientationsForWindow(UIApplication* app,
                                                                                          UIWindow* window) {
  // The controller on screen decides only when both arguments are present. Otherwise, or when none
  // is showing, the application's settings answer, and portrait is the last resort when there is
  // no core.
  if (app && window) {
    if (rt::Ref<UIViewController> shown = qx_findCurrentShowingViewController()) {
      return shown->supportedInterfaceOrientations();
    }
  }
  rt::Ref<LMRCore> core = LMRCore::Instance();
  return core ? core->settings()->supportedInterfaceOrientations() : UIInterfaceOrientationMaskPortrait;
}

bool AppDelegate::getStatusBarHidden() { return h5ViewContoller_ ? h5ViewContoller_->getStatusBarHidden() : false; }

void AppDelegate::setStatusBarHidden(bool hidden) {
  if (h5ViewContoller_) h5ViewContoller_->setStatusBarHidden(hidden);
}

int64_t AppDelegate::getStatusBarStyle() { return h5ViewContoller_ ? h5ViewContoller_->getStatusBarStyle() : 0; }

void AppDelegate::setStatusBarStyle(int64_t style) {
  if (h5ViewContoller_) h5ViewContoller_->setStatusBarStyle(style);
}

void AppDelegate::setHomeIndicatorAutoHidden(bool hidden) {
  if (h5ViewContoller_) h5ViewContoller_->setHomeIndicatorAutoHidden(hidden);
}

void AppDelegate::wantsFullScreen(bool fullScreen) {
  if (h5ViewContoller_) h5ViewContoller_->wantsFullScreen(fullScreen);
}

void AppDelegate::startMainApp() {
  // The core is looked up when the block runs, not when it is queued, so an engine destroyed in
  // between leaves nothing to start.
  vor::dispatchMain([] {
    if (rt::Ref<LMRCore> core = LMRCore::Instance()) core->start();
  });
}

void AppDelegate::showWXdebugHud() {
  vor::NotificationCenter::defaultCenter().post(kWXDebugModeOpenHubNotification, nullptr);
}
