/*
 * Holds a push client's settings and passes simulated service events on to its delegate. The
 * configuration calls write into one state under the mutex, whether or not the client has started.
 * The event calls check the started flag, fetch the delegate under the lock, and call it once the
 * lock is released.
 */
#include "packages/push/YonPushClient.h"

YonPushClient& YonPushClient::shared() {
  static YonPushClient* client = new YonPushClient();  // used until the process ends
  return *client;
}

void YonPushClient::start(std::string appId, std::string appKey, std::string appSecret, rt::Object* delegate,
                          const vor::Json& launchOptions) {
  // Starting again replaces the credentials, launch options and delegate, but keeps the token, the
  // client id and the notifications gathered so far.
  std::lock_guard<std::mutex> g(mutex_);
  state_.started = true;
  state_.appId = std::move(appId);
  state_.appKey = std::move(appKey);
  appSecret_ = std::move(appSecret);
  state_.launchOptions = launchOptions;
  delegate_ = delegate;
}

bool YonPushClient::isStarted() const {
  std::lock_guard<std::mutex> g(mutex_);
  return state_.started;
}

void YonPushClient::runBackgroundEnable(bool enable) {
  std::lock_guard<std::mutex> g(mutex_);
  state_.backgroundEnabled = enable;
}

void YonPushClient::lbsLocationEnable(bool enable, bool userVerify) {
  std::lock_guard<std::mutex> g(mutex_);
  state_.locationEnabled = enable;
  state_.locationUserVerify = userVerify;
}

void YonPushClient::registerDeviceTokenData(NSData* token) {
  std::lock_guard<std::mutex> g(mutex_);
  // Set even for a null token, so a failed registration can be told from one never reported.
  state_.tokenRegistered = true;
  if (token) {
    state_.deviceToken = token->data();
  } else {
    state_.deviceToken.reset();
  }
}

std::string YonPushClient::clientId() const {
  std::lock_guard<std::mutex> g(mutex_);
  return clientId_;
}

void YonPushClient::handleRemoteNotification(const vor::Json& userInfo) {
  std::lock_guard<std::mutex> g(mutex_);
  if (state_.started) state_.remoteNotifications.push_back(userInfo);
}

void YonPushClient::destroy() {
  std::lock_guard<std::mutex> g(mutex_);
  // The client id, token and settings stay readable after this; only delivery ends.
  state_.started = false;
  delegate_ = nullptr;
  appSecret_.clear();
}

// Call with `mutex_` held. The result points into the object `keep` holds, so the caller must keep
// that reference until the delegate call returns. Null when the object is gone or does not
// implement the delegate interface.
YonPushClientDelegate* YonPushClient::delegateLocked(rt::Ref<rt::Object>& keep) const {
  if (!state_.started) return nullptr;
  keep = delegate_.lock();
  return keep ? dynamic_cast<YonPushClientDelegate*>(keep.get()) : nullptr;
}

bool YonPushClient::registerClient(const std::string& clientId) {
  rt::Ref<rt::Object> keep;
  YonPushClientDelegate* d = nullptr;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!state_.started) return false;
    // Stored before the delegate is told, so a delegate that asks for `clientId` gets the new one.
    // It can ask because the non-recursive mutex is free by then.
    clientId_ = clientId;
    d = delegateLocked(keep);
  }
  if (d) d->pushClientDidRegisterClient(clientId);
  return true;
}

bool YonPushClient::emitPassThrough(std::optional<std::string> payload, const std::string& taskId,
                                    const std::string& messageId, bool offline, const std::string& appId) {
  rt::Ref<rt::Object> keep;
  YonPushClientDelegate* d = nullptr;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!state_.started) return false;
    d = delegateLocked(keep);
  }
  // An empty payload still makes a data object of size 0; only an absent one is passed as null.
  rt::Ref<NSData> data = payload ? rt::make<NSData>(payload->data(), payload->size()) : nullptr;
  if (d) d->pushClientDidReceivePayloadData(data.get(), taskId, messageId, offline, appId);
  return true;
}

bool YonPushClient::fail(const std::string& description) {
  rt::Ref<rt::Object> keep;
  YonPushClientDelegate* d = nullptr;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!state_.started) return false;
    d = delegateLocked(keep);
  }
  if (d) d->pushClientDidOccurError(description);
  return true;
}

YonPushClient::State YonPushClient::stateForTesting() const {
  std::lock_guard<std::mutex> g(mutex_);
  return state_;
}

void YonPushClient::resetForTesting() {
  std::lock_guard<std::mutex> g(mutex_);
  state_ = State{};
  appSecret_.clear();
  clientId_.clear();
  delegate_ = nullptr;
}
