// The push service's client library, simulated: the application starts it with its
// credentials and a delegate, hands it the device token and received remote
// notifications, and hears from it the client id the service gives this installation,
// errors, and pass-through messages (payloads the service sends to the running
// application without showing anything).
//
// The service itself is the test's (or the simulated world's): `registerClient`,
// `emitPassThrough` and `fail` call the delegate on the calling thread, which may be
// any thread, as the real library calls back on threads of its own. Nothing is
// delivered before `start` or after `destroy`. The app secret is kept only to start
// with and is never shown.
//
// Threads: any; the state is locked, and no lock is held while the delegate runs. The
// delegate is held weakly.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Json.h"
#include "runtime/NSData.h"
#include "runtime/Ref.h"

class YonPushClientDelegate {
 public:
  virtual ~YonPushClientDelegate() = default;
  virtual void pushClientDidRegisterClient(const std::string& clientId) { (void)clientId; }
  virtual void pushClientDidOccurError(const std::string& description) { (void)description; }
  // `payload` null when the message carried none.
  virtual void pushClientDidReceivePayloadData(NSData* payload, const std::string& taskId, const std::string& messageId,
                                               bool offline, const std::string& appId) {
    (void)payload;
    (void)taskId;
    (void)messageId;
    (void)offline;
    (void)appId;
  }
};

class YonPushClient {
 public:
  static YonPushClient& shared();

  void start(std::string appId, std::string appKey, std::string appSecret, rt::Object* delegate,
             const vor::Json& launchOptions);
  bool isStarted() const;
  void runBackgroundEnable(bool enable);
  void lbsLocationEnable(bool enable, bool userVerify);
  // Null: the application has no token (its registration failed).
  void registerDeviceTokenData(NSData* token);
  // Empty until the service has registered this installation.
  std::string clientId() const;
  void handleRemoteNotification(const vor::Json& userInfo);
  void destroy();

  // --- the simulated service -------------------------------------------------------
  // False when the client is not started (nothing is delivered).
  bool registerClient(const std::string& clientId);
  bool emitPassThrough(std::optional<std::string> payload, const std::string& taskId, const std::string& messageId,
                       bool offline, const std::string& appId);
  bool fail(const std::string& description);

  struct State {
    bool started = false;
    std::string appId, appKey;  // the secret is not part of what tests read
    bool backgroundEnabled = true;
    bool locationEnabled = true;
    bool locationUserVerify = true;
    std::optional<std::vector<uint8_t>> deviceToken;
    bool tokenRegistered = false;
    std::vector<vor::Json> remoteNotifications;
    vor::Json launchOptions;
  };
  State stateForTesting() const;
  void resetForTesting();

 private:
  YonPushClientDelegate* delegateLocked(rt::Ref<rt::Object>& keep) const;

  mutable std::mutex mutex_;
  State state_;
  std::string appSecret_;
  std::string clientId_;
  rt::WeakRef<rt::Object> delegate_;
};
