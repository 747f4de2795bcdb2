/*
 * Binds the push server to the push service's client. On creation the base class sets up its
 * observers and registration, then the credentials are read, the client is started with this
 * object as its delegate, and a token the core already holds is handed over. Later tokens and
 * errors arrive through the base class's virtual handlers and go on to the client. In the other
 * direction the client's callbacks go to the plugins on the base class's list, on whatever thread
 * they come from, so a mutex guards the credentials and the client id.
 */
#include "plugins/push/KXPushServerAct.h"

#include <utility>

#include "core/base/LMRLOG.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRCore.h"
#include "plugins/push/KXPushActualize.h"
#include "runtime/NSString.h"

RT_DEFINE(KXPushServerAct, KXPushServer, [](auto& b) {
  b.template classMethod<[]() { return rt::str(KXPushServerAct::kIdentifier); }>("identifier");
})

namespace {

// Two digits a byte, high half first, with leading zeros kept: 0x0f gives "0f" (15 >> 4 is 0, 15 &
// 15 is 15).
std::string hexOf(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

template <typename F>
void eachClientDelegate(H5MultiDelegate* list, F&& fn) {
  if (!list) return;
  for (const rt::Ref<rt::Object>& d : list->delegates()) {
    if (auto* t = dynamic_cast<YonPushClientDelegate*>(d.get())) fn(t);
  }
}

}  // namespace

KXPushServerAct::~KXPushServerAct() { YonPushClient::shared().destroy(); }

void KXPushServerAct::onCreate() {
  LMRLOG::NSLog("push: the push server starts");
  KXPushServer::onCreate();
  readSetup();
  startSdk();
  {
    // The client is running by now and may report an id from another thread, hence the lock.
    std::lock_guard<std::mutex> g(mutex_);
    clientId_ = YonPushClient::shared().clientId();
  }
  // A token that arrived before the server existed.
  rt::Ref<LMRCore> core = LMRCore::Instance();
  // The base class's observers hear only tokens posted after they were added, so an earlier one is
  // fetched here. It comes after startSdk, so that the client has its credentials first.
  if (rt::Ref<rt::Object> token = core ? core->deviceToken() : nullptr) onRevDeviceToken(token.get());
}

void KXPushServerAct::onDestroy() {
  // The observers go first, so no token or error is passed to the client once it has been
  // destroyed.
  KXPushServer::onDestroy();
  YonPushClient::shared().destroy();
}

void KXPushServerAct::readSetup() {
  rt::Ref<LMRAppContext> app = LMRAppContext::active();
  const vor::Json plist = app ? app->infoPlist() : vor::Json();
  auto setup = plist.is_object() ? plist.find("getui") : vor::Json::const_iterator();
  std::lock_guard<std::mutex> g(mutex_);
  // Cleared before the early return, so that reading again without a usable entry leaves no old
  // credentials. A value that is not text also stays empty: {"appid": 5} gives "".
  appID_.clear();
  appKey_.clear();
  appSecret_.clear();
  if (!plist.is_object() || setup == plist.end() || !setup->is_object()) return;
  auto text = [&](const char* key, std::string& out) {
    auto it = setup->find(key);
    if (it != setup->end() && it->is_string()) out = it->get<std::string>();
  };
  text("appid", appID_);
  text("appkey", appKey_);
  text("appsecret", appSecret_);
}

void KXPushServerAct::startSdk() {
  rt::Ref<LMRCore> core = LMRCore::Instance();
  std::string id, key, secret;
  {
    // The lock ends before the client starts: a client id reported from inside start() would need
    // the same mutex and block. As the secret is moved out, another start needs readSetup first.
    std::lock_guard<std::mutex> g(mutex_);
    id = appID_;
    key = appKey_;
    // Handed over, then forgotten here: the client is the only holder of the secret.
    secret = std::exchange(appSecret_, std::string());
  }
  auto& client = YonPushClient::shared();
  client.start(id, key, secret, this, core ? core->launchOptions() : vor::Json());
  client.runBackgroundEnable(false);
  client.lbsLocationEnable(false, false);
}

void KXPushServerAct::onRevDeviceToken(rt::Object* token) {
  auto* data = rt::cast<NSData>(token);
  if (!data) {
    LMRLOG::NSLog("push: a device token that is no data is ignored");
    return;
  }
  LMRLOG::NSLog("push: device token " + LMRLOG::maskSecret(hexOf(data->data())));
  YonPushClient::shared().registerDeviceTokenData(data);
}

void KXPushServerAct::onRegRemoteNotificationsError(rt::Object* error) {
  (void)error;
  // Null tells the client that registration ended without a token, which differs from never having
  // been told.
  YonPushClient::shared().registerDeviceTokenData(nullptr);
}

void KXPushServerAct::pushClientDidRegisterClient(const std::string& clientId) {
  {
    // The id is stored and the lock released before the plugins hear of it, so one that calls
    // clientId() back gets the new id and does not block.
    std::lock_guard<std::mutex> g(mutex_);
    clientId_ = clientId;
  }
  LMRLOG::NSLog("push: the push service registered this installation");
  eachClientDelegate(multiDelegate(), [&](YonPushClientDelegate* d) { d->pushClientDidRegisterClient(clientId); });
}

void KXPushServerAct::pushClientDidOccurError(const std::string& description) {
  LMRLOG::NSLog("push: the push service reports an error: " + description);
}

void KXPushServerAct::pushClientDidReceivePayloadData(NSData* payload, const std::string& taskId,
                                                      const std::string& messageId, bool offline,
                                                      const std::string& appId) {
  bool any = false;
  eachClientDelegate(multiDelegate(), [&](YonPushClientDelegate* d) {
    any = true;
    d->pushClientDidReceivePayloadData(payload, taskId, messageId, offline, appId);
  });
  // With a plugin present, offline messages are passed on too, flag included; with none they are
  // dropped here.
  if (any || !payload || offline) return;
  // Nobody listened: the message waits for the first plugin, decided on the main thread,
  // where plugins join (one may have joined since).
  const auto& bytes = payload->data();
  // The text is taken out on the calling thread, so the payload need not outlive this callback.
  vor::Json raw =
      KXPushActualize::textOfPayload(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  rt::WeakRef<KXPushServerAct> weakSelf(this);
  LMRCore::runInMainThread([weakSelf, raw = std::move(raw)] {
    rt::Ref<KXPushServerAct> self = weakSelf.lock();
    if (!self) return;
    // This second look, on the main thread, is the one that counts. A plugin that joined meanwhile
    // has already taken the waiting messages, so this one is given to it directly.
    if (!self->hasPushPlugin()) return self->holdUnheard({raw, nullptr, true});
    for (const rt::Ref<rt::Object>& d : self->multiDelegate()->delegates()) {
      if (auto* p = rt::cast<KXPushActualize>(d.get())) p->onRevRemoteNotification(raw, true);
    }
  });
}

std::string KXPushServerAct::appID() const {
  std::lock_guard<std::mutex> g(mutex_);
  return appID_;
}
std::string KXPushServerAct::appKey() const {
  std::lock_guard<std::mutex> g(mutex_);
  return appKey_;
}
std::string KXPushServerAct::clientId() const {
  std::lock_guard<std::mutex> g(mutex_);
  return clientId_;
}
