/*
 * Runs one page request from `open` to its last event. `send` ties the base connection to a new
 * XHRTransfer, which reports headers and data itself; this code adds the one closing event,
 * finished or failed, and then takes the request out of the plugin's table. Both closing paths
 * read what they need from the transfer, then answer, and call `end` last, because `end` goes
 * through `abort`, which drops the transfer and the callback id.
 */
#include "plugins/xhr/KXXHRConnection.h"

#include "core/base/LMRKeys.h"
#include "core/base/LMRLOG.h"
#include "core/base/LMRPluginResult.h"
#include "platform/foundation/ThreadCheck.h"
#include "plugins/xhr/KXXHR.h"

RT_DEFINE(KXXHRConnection, KWNetConnection)


KXXHRConnection::KXXHRConnection() { setDelegate(this); }

KXXHRConnection::~KXXHRConnection() {
  // Cleared before `reset`, so nothing `reset` does can call back into an object that is being
  // destroyed.
  setDelegate(nullptr);
  reset();
}

void KXXHRConnection::open() {
  VOR_CHECK_MAIN_THREAD("XHR request");
  abort();
  statusCode = 0;
}

void KXXHRConnection::send() {
  VOR_CHECK_MAIN_THREAD("XHR request");
  if (transfer_) transfer_->cancel();
  // The transfer gets only a weak reference: this connection already owns the transfer, and a
  // strong one back would be a cycle.
  transfer_ = std::make_shared<XHRTransfer>(bridge, rt::WeakRef<KXXHRConnection>(this), mCallbackid, overrideMimeType);
  setTransferObserver(transfer_);
  setTimeoutInterval(timeout);
  start();
}

void KXXHRConnection::abort() {
  // This silences the request: `answer` sends nothing while the id is empty. `UUID`, `timeout` and
  // `statusCode` stay as they are; only `open` sets the status back to 0.
  mCallbackid.clear();
  contentLength = 0;
  if (transfer_) transfer_->cancel();
  transfer_ = nullptr;
  setTransferObserver(nullptr);
  reset();
}

void KXXHRConnection::answer(vor::Json payload, bool keep) {
  rt::Ref<KXXHR> plugin = bridge.lock();
  if (!plugin || mCallbackid.empty()) return;
  auto result = LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, std::move(payload));
  result->setKeepCallback(keep);
  plugin->toCallbackReleasingMessage(mCallbackid, result.get());
}

// The headers and data events are the transfer's (XHRTransfer), sent from its thread.
void KXXHRConnection::netConnection(KWNetConnection*, const KWNetResponse&) {}
void KXXHRConnection::netConnection(KWNetConnection*, std::string_view) {}

void KXXHRConnection::netConnectionFinished(KWNetConnection*) {
  VOR_CHECK_MAIN_THREAD("XHR request");
  // No transfer means the request was already aborted or ended, so a late finish is dropped.
  if (!transfer_) return;
  if (transfer_->undecodable()) {
    // Replaces the status of the response, so a 200 whose body does not decode is reported as 406.
    statusCode = 406;
    return failed();
  }
  contentLength = transfer_->finalSize();
  answer(vor::Json{{g_lmr_string_readyState, 4}, {g_lmr_string_revSize, contentLength}}, false);
  end();
}

void KXXHRConnection::netConnection(KWNetConnection*, const vor::Error& error) {
  VOR_CHECK_MAIN_THREAD("XHR request");
  // The failed event carries no reason; the system log does.
  LMRLOG::NSLog("XHR \"" + UUID + "\" failed: " + error.message);
  failed();
}

void KXXHRConnection::failed() {
  vor::Json payload = {{g_lmr_string_readyState, 4}, {g_lmr_string_status, statusCode.load()}, {g_lmr_string_error, true}};
  if (transfer_ && transfer_->tooLarge()) payload["errorMessage"] = kTooLargeText;
  if (transfer_ && transfer_->overHeldBound()) payload["errorMessage"] = kTooMuchHeldText;
  answer(std::move(payload), false);
  end();
}

void KXXHRConnection::end() {
  abort();
  // Comes last: leaving the plugin's table may release the last reference to this object.
  if (rt::Ref<KXXHR> plugin = bridge.lock()) plugin->connectionEnd(this);
}

std::string KXXHRConnection::localizedStringForStatusCode(int64_t code) {
  static const std::pair<int, const char*> kTexts[] = {
      {100, "continue"}, {101, "switching protocols"}, {200, "no error"}, {201, "created"},
      {202, "accepted"}, {203, "non-authoritative information"}, {204, "no content"},
      {205, "reset content"}, {206, "partial content"}, {300, "multiple choices"},
      {301, "moved permanently"}, {302, "found"}, {303, "see other"}, {304, "not modified"},
      {305, "needs proxy"}, {307, "redirected"}, {308, "redirected"}, {400, "bad request"},
      {401, "unauthorized"}, {402, "payment required"}, {403, "forbidden"}, {404, "not found"},
      {405, "method not allowed"}, {406, "unacceptable"}, {407, "proxy authentication required"},
      {408, "request timed out"}, {409, "conflict"}, {410, "no longer exists"},
      {411, "length required"}, {412, "precondition failed"}, {413, "request too large"},
      {414, "requested URL too long"}, {415, "unsupported media type"},
      {416, "requested range not satisfiable"}, {417, "expectation failed"},
      {500, "internal server error"}, {501, "unimplemented"}, {502, "bad gateway"},
      {503, "service unavailable"}, {504, "gateway timed out"}, {505, "unsupported version"},
  };
  for (const auto& [c, text] : kTexts) {
    if (c == code) return text;
  }
  // Codes without a text of their own get their class's: 226 is "success", 418 is "client error".
  // Anything outside 100 to 599, such as 0, falls through to "server error".
  if (code >= 100 && code < 200) return "informational";
  if (code >= 200 && code < 300) return "success";
  if (code >= 300 && code < 400) return "redirection";
  if (code >= 400 && code < 500) return "client error";
  if (code >= 500 && code < 600) return "server error";
  return "server error";
}
