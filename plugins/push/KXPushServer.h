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
// Messages nobody heard: a message that reaches the process while no push plugin has
// joined the server (no page has used Push yet, or every such page has closed) waits
// here, oldest first: the core's remote and local notifications (system events 7 and
// 6), the center's (arriving while active, or opened) and the push service's
// pass-through messages. The next plugin to join takes them all onto its own road
// (`takeUnheardMessages`): into its caches, and so to its first listener, as any
// message no listener took. At most kMaxUnheardMessages wait; the oldest go first.
//
// Registration (permission prompt, then the request for a device token) happens once,
// in `onCreate`, or, with the core's `delayRegisterPush` setting, at the first
// "getClientInfoAsync" of a page. The permission states are refreshed when the user
// has answered the prompt.
//
// Threads: main thread.
#pragma once

#include <utility>
#include <vector>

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

  // A raw remote message (a notification's user info, or a pass-through text), or a
  // local notification, with whether it was received (else opened).
  struct UnheardMessage {
    vor::Json remote;
    rt::Ref<rt::Object> local;
    bool receive = true;
  };
  // A day's worth of pushes for an application no page of which listens; more is a
  // flood, and the oldest are the least worth keeping.
  static constexpr size_t kMaxUnheardMessages = 256;
  std::vector<UnheardMessage> takeUnheardMessages() { return std::exchange(unheard_, {}); }
  // Whether a push plugin has joined (any thread).
  bool hasPushPlugin() const;
  // Keeps a message for the next plugin; main thread.
  void holdUnheard(UnheardMessage message);

 private:
  // Lives with the server: the push client's threads read it.
  const rt::Ref<H5MultiDelegate> multiDelegate_ = rt::make<H5MultiDelegate>();
  rt::Ref<rt::Object> pushErrorInfo_;
  std::vector<vor::NotificationCenter::Token> observers_;
  std::vector<vor::NotificationCenter::Token> unheardObservers_;
  std::vector<UnheardMessage> unheard_;
  bool registered_ = false;
};
