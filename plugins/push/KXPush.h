// The push plugin: pages listen for received and opened push messages, read the client
// information and clear the badge.
//
// Page actions: "addEventListener" [-, callback id, "receive" | "click"] (no answer;
// messages come later as the script `execCallback_Push(cb, type, message)` run in the
// listening frame), "getClientInfo" (synchronous: {"token": lower-case hex}),
// "getClientInfoAsync" [callback id] (error -1 "no push platform" without a push
// server), "clear" (the badge goes to 1, then 0).
//
// A listener belongs to the frame that called: the page's first argument (a web view
// id) is not trusted, so a page can never make another frame run script. It lives
// until its frame closes. Callback ids and messages enter the script as string literals
// and JSON made safe for a script element.
//
// Incoming messages (KXPush+Incoming.cpp): remote notifications (the core's
// notification for system event 7, the notification center, the core's dispatch
// entries), local notifications (system event 6, the notification center) become page
// messages {"title", "content", "payload", "aps", "type"} delivered to the listeners of
// their type; one that no listener takes is cached per plugin object and replayed, in
// order, to the next listener of its type (a click keeps only the latest). While the
// application is not active (between will-resign-active and did-become-active) a
// message counts as opened ("click"). Advertising actions start only from local
// notifications of the core's advertising category, never from what a message says.
//
// Local messages (KXPush+Local.cpp): "createMessage" [content, payload (text or
// object), options {"delay" (seconds; 0: one second), "sound" ("none": silent),
// "icon" (an http(s) address or a page path), "cover" (replace the previous message),
// "title", "subtitle", "path", "force_notification"}] schedules a local notification
// with the notification center (no answer); "path" and "force_notification" travel with
// that message and reach the page with it. The core's advertising notifications
// (`createLocalActionMessage`) carry its advertising category, and only an opened one
// of those starts the advertising actions (`procressPushActions`); a "url" click action
// shows the core's in-app browser (QXH5ScreenAdvertisingBrowser) over the window until
// the user closes it or this plugin's frame closes.
//
// Client information: a device token or a registration error makes it ready for the
// whole process, also for plugins made after it came.
//
// Permission states: the notification settings cached as the core's status texts, read
// by name (`notificationAuthorized` ...) from any thread; the center's answers arrive on
// its own queue, so the cache is kept under one lock.
//
// Threads: main thread (actions but "getClientInfo", notifications, notification-center
// callbacks). "getClientInfo" runs on the page thread and reads the token under a lock.
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/KXPlugin.h"
#include "core/web/QXH5ScreenAdvertisingBrowser.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/notifications/UNUserNotificationCenter.h"
#include "platform/ui/UINavigationController.h"

// Posted on the main thread by the advertising actions: the click report (object: the
// message's "tid" as text) and the request to start another application (object: its
// parameters with "appid").
inline constexpr const char LMRCoreAppPushActionClicked[] = "LMRCoreAppPushActionClicked";
inline constexpr const char LMRCoreAppPushActionStartAppKey[] = "LMRCoreAppPushActionStartAppKey";

class KXPush : public KXPlugin, public UNUserNotificationCenterDelegate, public QXH5ScreenAdvertisingBrowserDelegate {
  RT_DECLARE(KXPush)

  KXPush() = default;
  ~KXPush() override;

  // --- page actions ------------------------------------------------------------------
  void addEventListener(KXMethod* method);
  rt::Ref<rt::Object> getClientInfo(KXMethod* method);
  void getClientInfoAsync(KXMethod* method);
  void clear(KXMethod* method);
  void createMessage(KXMethod* method);

  // --- lifecycle -----------------------------------------------------------------------
  void onCreate() override;
  void onDestroy() override;
  void onAppFrameWillClose(LMRCoreAppFrame* frame) override;
  // The first push plugin that ran `onCreate` and is still alive, or null.
  static rt::Ref<KXPush> instance();

  // --- for the push server and the concrete plugin ------------------------------------
  virtual rt::Ref<rt::Object> getPushServer() { return nullptr; }
  // Hands a received remote notification to the push service; nothing here.
  virtual void handleRemoteNotification(const vor::Json& raw) { (void)raw; }
  virtual vor::Json getClientInfoJSObjcet();
  virtual bool isClientInfoReady();
  // Delegate callbacks of the push server: the client information may now be ready.
  void onRevDeviceToken(rt::Object* token);
  void onRegRemoteNotificationsError(rt::Object* error);
  void handleClinetInfoReady();
  // --- local messages and advertising actions (KXPush+Local.cpp) ---------------------
  // Schedules the core's advertising notification {"content", "icon", "url", "appid",
  // "delay" (milliseconds)}; nothing once an advertising notification was opened in
  // this run.
  void createLocalActionMessage(const vor::Json& info);
  // The advertising actions of an opened advertising notification, on the main thread:
  // the click report, a deep link, an address (with the system, or in the in-app
  // browser), or another application.
  void procressPushActions(const vor::Json& payload);
  // The in-app browser reports that the user closes it: it is dismissed.
  void webviewWillClosed(QXH5ScreenAdvertisingBrowser* browser) override;
  // The navigation controller around the in-app browser while it is shown, else null.
  rt::Ref<UINavigationController> navigationController() const { return navigationController_; }
  // The first opened advertising notification of the run starts its actions; from then
  // on the core's advertising notifications are no longer scheduled.
  void startAdvertisingActionsOnce(const vor::Json& payload);
  static bool advertisingActionHandled();
  // The identifier of the next "createMessage" notification (the counter is the process's).
  static std::string messageIdentifier(bool cover);

  // --- permission states (KXPush+Local.cpp) -------------------------------------------
  static void refreshPushAuthored();
  // The cached states: the core's status texts, or nothing before the first refresh.
  static std::optional<std::string> notificationAuthorized();
  static std::optional<std::string> notificationAlertAuthorized();
  static std::optional<std::string> notificationBadgeAuthorized();
  static std::optional<std::string> notificationSoundAuthorized();
  static void restoreAlertAuthorized();
  static bool isUserNotificationSettingSupportAlert();
  static int64_t authorizeStatus() { return 3; }

  // --- delivery ------------------------------------------------------------------------
  // Delivers one page message to the listeners of its type; whether any listened.
  bool doRevApnsWithDict(const vor::Json& message);
  // The script run in a listening frame.
  static std::string deliveryScript(const std::string& callbackId, const std::string& type,
                                    const vor::Json& message);
  void tiggerJSInFrameId(const std::string& frameId, const std::string& callbackId, const std::string& type,
                         const vor::Json& message);

  // --- caches ----------------------------------------------------------------------------
  void saveRemoteMessage(const vor::Json& raw, bool receive);
  std::vector<vor::Json> getRemoteMessageWithType(const std::string& type) const;
  void clearRemoteMessageWithType(const std::string& type);
  void saveLocalMessage(rt::Object* notification, bool receive);
  std::vector<rt::Ref<rt::Object>> getLocalMessageWithType(const std::string& type) const;
  void clearLocalMessageWithType(const std::string& type);

  // --- incoming (KXPush+Incoming.cpp) -------------------------------------------------
  void onRevRemoteNotification(const vor::Notification& note);
  void onRevRemoteNotification(const vor::Json& raw, bool receive);
  void dispatchEventWithPayload(bool receive, const vor::Json& payload);
  void dispatchEventStandardPayload(bool receive, const vor::Json& payload);
  void onRevLocationNotification(const vor::Notification& note);
  void onRevLocationNotification(rt::Object* notification, bool receive);
  void userNotificationCenterWillPresentNotification(UNUserNotificationCenter* center, UNNotification* notification,
                                                     const std::function<void(int64_t)>& completion) override;
  void userNotificationCenterDidReceiveNotificationResponse(UNUserNotificationCenter* center,
                                                            UNNotificationResponse* response,
                                                            const std::function<void()>& completion) override;

  // The page message of a raw message (a dictionary, a text, anything else); `silent`
  // is set when a content-available notification without a body was forced to receive.
  vor::Json packageApsMessage2JSPushMessage(const vor::Json& raw, const std::string& type, bool* silent) const;
  static bool yonpush20(const vor::Json& object);
  static bool yonpush20ForceNotification(const vor::Json& object);
  static vor::Json buildForceNotificationPayload(const vor::Json& message, const vor::Json& userInfo);
  void forcePushToPathNotifaction(const vor::Json& message);
  bool canRespondAction(rt::Object* notification, bool isClick);
  bool processLocalMessage(rt::Object* notification, const std::string& type);
  // `format`'s "%@", "%n$@" (and the letters d, i, s, u, f in their place) take `args`
  // in order; "%%" is "%"; a placeholder past the arguments gives nothing.
  static std::string stringWithFormat(const std::string& format, const vor::Json& args);
  static std::string formatObject(const vor::Json& value);

  // --- state -------------------------------------------------------------------------------
  bool handleOfflineMsg() const { return handleOfflineMsg_; }
  // Between the application's will-resign-active and did-become-active (process-wide).
  static bool resigned();
  struct Listener {
    std::string callbackId;
    std::string type;
    std::string frameId;
  };
  const std::vector<Listener>& listenersForTesting() const { return listeners_; }
  // The process-wide flags back to a fresh launch.
  static void resetForTesting();

 private:
  std::string appName() const;
  static void resetLocalState();
  // Presents the in-app browser on `url` (a web address), replacing one shown.
  void showAdvertisingBrowser(const std::string& url);
  // Adds the request, the plugin becoming the center's delegate; a refusal is logged.
  void scheduleRequest(UNNotificationRequest* request);
  // The icon of a message: an attachment, then scheduling (later for a download).
  void attachIconThenSchedule(const std::string& icon, bool page, rt::Ref<UNNotificationRequest> request);
  void observe(const char* name, void (KXPush::*handler)(const vor::Notification&));

  std::vector<Listener> listeners_;
  std::map<std::string, std::vector<vor::Json>> apsCache_;
  std::map<std::string, std::vector<rt::Ref<rt::Object>>> localNotiCache_;
  bool handleOfflineMsg_ = false;
  rt::Ref<UINavigationController> navigationController_;
  std::string getClinetInfoCbId_;
  std::string getClinetInfoWebId_;
  std::vector<vor::NotificationCenter::Token> observers_;
};
