/*
 * Keeps a table of connections under the ids chosen by the page and passes the page's calls on to
 * them. `open` and `overrideMimeType` create the entry for a new id, while `send` and `abort` just
 * look it up. An entry leaves when its connection reports the end through `connectionEnd`, or when
 * `onDestroy` stops and clears the whole table. The table has no lock; the page's calls check that
 * they run on the main thread.
 */
#include "plugins/xhr/KXXHR.h"

#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/base/LMRLOG.h"
#include "platform/foundation/ThreadCheck.h"

RT_DEFINE(KXXHR, KXPlugin, [](auto& b) {
  b.template method<&KXXHR::open>("open:")
      .template method<&KXXHR::send>("send:")
      .template method<&KXXHR::abort>("abort:")
      .template method<&KXXHR::overrideMimeType>("overrideMimeType:");
})

namespace {
constexpr double kDefaultTimeoutMs = 120000;
}

KXXHR::~KXXHR() { stopXhr(); }

void KXXHR::onDestroy() {
  VOR_CHECK_MAIN_THREAD("XHR request table");
  stopXhr();
  _XHRConnections.clear();
}

rt::Ref<KXXHRConnection> KXXHR::getXHR(const std::string& uuid) {
  VOR_CHECK_MAIN_THREAD("XHR request table");
  auto it = _XHRConnections.find(uuid);
  // An existing connection is reused, so a type set by `overrideMimeType` before `open` is still
  // there when the request is opened.
  if (it != _XHRConnections.end()) return it->second;
  auto connection = rt::make<KXXHRConnection>();
  connection->UUID = uuid;
  rt::Ref<LMRAppContext> context = appContext();
  if (context && context->appInfo()) connection->setESslActive(context->appInfo()->defSSLActive());
  connection->bridge = this;
  _XHRConnections[uuid] = connection;
  return connection;
}

void KXXHR::connectionEnd(KXXHRConnection* connection) {
  VOR_CHECK_MAIN_THREAD("XHR request table");
  auto it = _XHRConnections.find(connection->UUID);
  // The pointer is compared as well as the id: a connection that ends late must not remove a newer
  // one opened under the same id.
  if (it != _XHRConnections.end() && it->second.get() == connection) _XHRConnections.erase(it);
}

void KXXHR::stopXhr() {
  for (auto& [uuid, connection] : _XHRConnections) connection->abort();
}

rt::Ref<KXXHRConnection> KXXHR::connectionForTesting(const std::string& uuid) const {
  auto it = _XHRConnections.find(uuid);
  return it == _XHRConnections.end() ? nullptr : it->second;
}

void KXXHR::open(KXMethod* method) {
  VOR_CHECK_MAIN_THREAD("XHR request table");
  if (!method->arguments()) return;
  auto uuid = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  // Without an id there is no connection to address, so the call is dropped without an answer.
  if (!uuid) return;
  auto verb = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(1));
  auto url = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(2));
  double timeoutMs = KXPluginParamHelper::getFloatValue(method->getArgumentAtIndex(5), kDefaultTimeoutMs);
  // The negated test catches zero, negative numbers and NaN alike, and gives them the default.
  if (!(timeoutMs > 0)) timeoutMs = kDefaultTimeoutMs;

  rt::Ref<KXXHRConnection> connection = getXHR(*uuid);
  connection->setUsername(KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(3)));
  connection->setPassword(KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(4)));
  connection->setReqMethod(verb ? *verb : "GET");
  connection->setReqUrl(url ? std::optional<std::string>(qx_URLEncode(*url)) : std::nullopt);
  // The page counts in milliseconds and the connection in seconds, so the default 120000 becomes
  // 120.
  connection->timeout = timeoutMs / 1000;
  connection->open();
}

void KXXHR::send(KXMethod* method) {
  VOR_CHECK_MAIN_THREAD("XHR request table");
  if (!method->arguments()) return;
  auto uuid = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  if (!uuid) return;
  auto it = _XHRConnections.find(*uuid);
  if (it == _XHRConnections.end()) {
    // Nothing to send and, as ever for a request never opened, nobody answered.
    LMRLOG::NSLog("XHR send: \"" + *uuid + "\" was never opened (or has ended); nothing is sent");
    return;
  }
  rt::Ref<KXXHRConnection> connection = it->second;
  // Callback, body and headers are stored first, because `send` takes no arguments and has to find
  // them on the connection.
  connection->mCallbackid = callbackIdOf(method->getArgumentAtIndex(1));
  connection->setReqBody(KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(2)));
  const vor::Json* headers = method->getArgumentAtIndex(3);
  // Missing headers are passed on as a null value, which replaces what an earlier call may have
  // set.
  connection->setAllHTTPHeaderFields(headers ? *headers : vor::Json());
  connection->send();
}

void KXXHR::abort(KXMethod* method) {
  VOR_CHECK_MAIN_THREAD("XHR request table");
  if (!method->arguments()) return;
  auto uuid = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  if (!uuid) return;
  auto it = _XHRConnections.find(*uuid);
  if (it != _XHRConnections.end()) it->second->abort();
}

void KXXHR::overrideMimeType(KXMethod* method) {
  VOR_CHECK_MAIN_THREAD("XHR request table");
  if (!method->arguments()) return;
  auto uuid = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0));
  if (!uuid) return;
  rt::Ref<KXXHRConnection> connection = getXHR(*uuid);
  // Stored in lower case, so "Text/XML" becomes "text/xml"; without a text the current type stays.
  if (auto mime = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(1))) {
    std::string l = *mime;
    for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    connection->overrideMimeType = l;
  }
}
