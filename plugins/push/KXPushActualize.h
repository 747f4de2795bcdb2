// The push plugin the core creates for the "Push" feature: the plugin bound to the push
// server ("com.pushserver"). It joins the server's delegate list, adds the push
// service's ids to the client information ({"token", "appid", "appkey", "clientid",
// "id": "yonpush"}; never the app secret), holds "getClientInfoAsync" until both the
// token (or a registration error) and the client id are there, hands received remote
// notifications (objects only) to the push service's client and turns its
// pass-through messages into "receive" messages for the pages (offline ones are
// dropped; a payload that is not UTF-8 gives an empty message).
//
// Threads: main thread; the client's callbacks may come on any thread and are moved
// to the main thread (a plugin gone by then hears nothing).
#pragma once

#include <atomic>

#include "packages/push/YonPushClient.h"
#include "plugins/push/KXPush.h"

class KXPushActualize : public KXPush, public YonPushClientDelegate {
  RT_DECLARE(KXPushActualize)

  KXPushActualize() = default;
  ~KXPushActualize() override;

  // Joins the server's delegate list and takes the messages that waited there for a
  // plugin (KXPushServer.h).
  void onCreate() override;
  void onDestroy() override;
  rt::Ref<rt::Object> getPushServer() override;
  vor::Json getClientInfoJSObjcet() override;
  bool isClientInfoReady() override;
  void handleRemoteNotification(const vor::Json& raw) override;

  void pushClientDidRegisterClient(const std::string& clientId) override;
  void pushClientDidReceivePayloadData(NSData* payload, const std::string& taskId, const std::string& messageId,
                                       bool offline, const std::string& appId) override;

  // The raw message of a pass-through payload: its text, or null when it is not UTF-8.
  static vor::Json textOfPayload(std::string_view bytes);

 private:
  std::atomic<bool> clientIdReported_{false};
};
