// The push server bound to the push service's client (packages/push): it starts the
// client with the credentials of the application's Info.plist entry "getui" ({"appid",
// "appkey", "appsecret"}), hands it device tokens (none after a failed registration),
// and passes the client's client id and pass-through messages on to its delegates.
//
// The credentials and the device token never appear in the log in the clear; the app
// secret is handed to the client only and cannot be read back.
//
// Threads: main thread, except the client's callbacks, which are passed on on the
// thread the client calls from (the delegates move to the main thread themselves).
#pragma once

#include <mutex>
#include <string>

#include "packages/push/YonPushClient.h"
#include "plugins/push/KXPushServer.h"

class KXPushServerAct : public KXPushServer, public YonPushClientDelegate {
  RT_DECLARE(KXPushServerAct)

  KXPushServerAct() = default;
  ~KXPushServerAct() override;

  static constexpr const char* kIdentifier = "com.pushserver";
  std::string identifier() const override { return kIdentifier; }

  void onCreate() override;
  void onDestroy() override;
  void readSetup();
  void startSdk();

  void onRevDeviceToken(rt::Object* token) override;
  void onRegRemoteNotificationsError(rt::Object* error) override;

  void pushClientDidRegisterClient(const std::string& clientId) override;
  void pushClientDidOccurError(const std::string& description) override;
  void pushClientDidReceivePayloadData(NSData* payload, const std::string& taskId, const std::string& messageId,
                                       bool offline, const std::string& appId) override;

  // Any thread.
  std::string appID() const;
  std::string appKey() const;
  std::string clientId() const;

 private:
  mutable std::mutex mutex_;
  std::string appID_, appKey_, appSecret_, clientId_;
};
