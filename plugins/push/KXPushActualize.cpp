/*
 * Ties the push plugin to the push service. On creation it joins the server's delegates and pulls
 * in messages that came while nobody listened; from then on the service's callbacks hop to the
 * main thread and enter the base class's incoming path. It also adds the service's identifiers to
 * the client information and delays readiness until a client id is known.
 */
#include "plugins/push/KXPushActualize.h"

#include "core/base/LMRKeys.h"
#include "core/base/LMRLOG.h"
#include "core/app/LMRCore.h"
#include "platform/foundation/TextEncoding.h"
#include "platform/foundation/ThreadCheck.h"
#include "plugins/push/KXPushServerAct.h"

RT_DEFINE(KXPushActualize, KXPush)

KXPushActualize::~KXPushActualize() {
  // Covers a plugin destroyed without `onDestroy`. The base destructor calls only the base version
  // of that method, so leaving the server has to happen here.
  rt::Ref<LMRCore> core = LMRCore::Instance();
  rt::Ref<H5Service> server = core ? core->getServerByIdentifier(KXPushServerAct::kIdentifier) : nullptr;
  if (auto* s = rt::cast<KXPushServer>(server.get())) s->multiDelegate()->removeDelegate(this);
}

void KXPushActualize::onCreate() {
  // Runs first, so that observers and launch messages are in place before the waiting messages are
  // replayed.
  KXPush::onCreate();
  rt::Ref<rt::Object> pushServer = getPushServer();
  auto* server = rt::cast<KXPushServer>(pushServer.get());
  if (!server) return;
  server->multiDelegate()->addDelegate(this);
  // What came while no plugin listened takes this plugin's road now: delivered or kept.
  for (const KXPushServer::UnheardMessage& m : server->takeUnheardMessages()) {
    // A set `local` marks a local notification; otherwise the entry's `remote` JSON is used.
    if (m.local) {
      onRevLocationNotification(m.local.get(), m.receive);
    } else {
      onRevRemoteNotification(m.remote, m.receive);
    }
  }
}

void KXPushActualize::onDestroy() {
  // An ended plugin hears nothing more, so later messages wait at the server.
  if (auto* server = rt::cast<KXPushServer>(getPushServer().get())) server->multiDelegate()->removeDelegate(this);
  KXPush::onDestroy();
}

rt::Ref<rt::Object> KXPushActualize::getPushServer() {
  rt::Ref<LMRCore> core = LMRCore::Instance();
  return core ? core->getServerByIdentifier(KXPushServerAct::kIdentifier) : nullptr;
}

vor::Json KXPushActualize::getClientInfoJSObjcet() {
  vor::Json info = KXPush::getClientInfoJSObjcet();
  // Server fields are added only when the server is of this exact family; otherwise the page still
  // gets the token and the fixed id.
  if (auto* act = rt::cast<KXPushServerAct>(getPushServer().get())) {
    info[g_lmr_string_appid] = act->appID();
    info[g_lmr_string_appkey] = act->appKey();
    info["clientid"] = act->clientId();
  }
  info[g_lmr_string_id] = "yonpush";
  return info;
}

bool KXPushActualize::isClientInfoReady() {
  // Two conditions must hold: the token or its error has come, and a client id exists. The second
  // check asks the shared client because a plugin created after registration may never see the
  // callback that sets `clientIdReported_`.
  if (!KXPush::isClientInfoReady()) return false;
  return clientIdReported_ || !YonPushClient::shared().clientId().empty();
}

void KXPushActualize::handleRemoteNotification(const vor::Json& raw) {
  LMRLOG::NSLog("push: a remote notification for the push service");
  // Anything but a dictionary is not passed on.
  if (raw.is_object()) YonPushClient::shared().handleRemoteNotification(raw);
}

void KXPushActualize::pushClientDidRegisterClient(const std::string& clientId) {
  (void)clientId;
  // Weak, because the plugin may be gone before the main thread runs the closure.
  rt::WeakRef<KXPushActualize> weakSelf(this);
  LMRCore::runInMainThread([weakSelf] {
    rt::Ref<KXPushActualize> self = weakSelf.lock();
    if (!self) return;
    // Set before the call below, which tests it. If the token is still outstanding, that call does
    // nothing and `onRevDeviceToken` completes the answer later.
    self->clientIdReported_ = true;
    self->handleClinetInfoReady();
  });
}

vor::Json KXPushActualize::textOfPayload(std::string_view bytes) {
  // Bytes that are not valid UTF-8 give null JSON: 68 69 becomes "hi", while C3 28 becomes null.
  return vor::isValidUTF8(bytes) ? vor::Json(std::string(bytes)) : vor::Json();
}

void KXPushActualize::pushClientDidReceivePayloadData(NSData* payload, const std::string&, const std::string&,
                                                      bool offline, const std::string&) {
  if (!payload || offline) return;
  const auto& bytes = payload->data();
  // The text is copied here, before the thread hop, so the closure owns its data and does not
  // depend on the payload's buffer.
  vor::Json raw = textOfPayload(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  rt::WeakRef<KXPushActualize> weakSelf(this);
  LMRCore::runInMainThread([weakSelf, raw = std::move(raw)] {
    if (rt::Ref<KXPushActualize> self = weakSelf.lock()) self->onRevRemoteNotification(raw, true);
  });
}
