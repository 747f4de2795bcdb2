// The push server: the process's one owner of the remote-notification registration and
// the notification center's delegate. It passes device tokens, registration errors and
// the center's callbacks on to its delegate list, the push plugin objects
// (`multiDelegate`, held weakly).
//
// Order: a registration error reaches the server before the delegates, a device token
// the delegates before the server. The center's callbacks reach every delegate with the
// same completion (the center lets only the first call count); with no delegate the
// server completes them itself, so the system is never left waiting.
//
// Registration (permission prompt, then the request for a device token) happens once,
// in `onCreate`, or, with the core's `delayRegisterPush` setting, at the first
// "getClientInfoAsync" of a page. The permission states are refreshed when the user
// has answered the prompt.
//
// Threads: main thread.
#pragma once

#include "core/engine/H5MultiDelegate.h"
#include "core/engine/H5Service.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/notifications/UNUserNotificationCenter.h"

class KXPushServer : public H5Service, public UNUserNotificationCenterDelegate {
  RT_DECLARE(KXPushServer)

  KXPushServer() = default;
  ~KXPushServer() override;

  void onCreate() override;
  void onDestroy() override;

  void registerForRemoteNotificationTypes();
  bool isRegistered() const { return registered_; }
  void enableRevAps();
  void disableRevAps();
  void handleRevDeviceToken(const vor::Notification& note);
  void handleRegRemoteNotificationsError(const vor::Notification& note);
  // The server's own handling of a token and an error; nothing here.
  virtual void onRevDeviceToken(rt::Object* token) { (void)token; }
  virtual void onRegRemoteNotificationsError(rt::Object* error) { (void)error; }

  void userNotificationCenterWillPresentNotification(UNUserNotificationCenter* center, UNNotification* notification,
                                                     const std::function<void(int64_t)>& completion) override;
  void userNotificationCenterDidReceiveNotificationResponse(UNUserNotificationCenter* center,
                                                            UNNotificationResponse* response,
                                                            const std::function<void()>& completion) override;

  H5MultiDelegate* multiDelegate() const { return multiDelegate_.get(); }
  rt::Ref<rt::Object> pushErrorInfo() const { return pushErrorInfo_; }

 private:
  // Lives with the server: the push client's threads read it.
  const rt::Ref<H5MultiDelegate> multiDelegate_ = rt::make<H5MultiDelegate>();
  rt::Ref<rt::Object> pushErrorInfo_;
  std::vector<vor::NotificationCenter::Token> observers_;
  bool registered_ = false;
};
