#include "plugins/xhr/XHRTransfer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "core/base/LMRKeys.h"
#include "core/base/LMRPluginResult.h"
#include "core/net/KWLargeBuffer.h"
#include "plugins/xhr/KXXHR.h"
#include "plugins/xhr/KXXHRConnection.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/ThreadCheck.h"
#include "runtime/Ascii.h"

namespace {

// The answer's headers as a page's XMLHttpRequest shows them: cookies are the core's
// store's (HttpOnly ones never reach script), so Set-Cookie is left out.
vor::Json pageHeaders(const vor::Json& headers) {
  vor::Json shown = vor::Json::object();
  for (const auto& [name, value] : headers.items()) {
    std::string n = vor::asciiLower(name);
    if (n != "set-cookie" && n != "set-cookie2") shown[name] = value;
  }
  return shown;
}

// The charset parameter of a MIME type, or "".
std::string charsetOf(const std::string& mime) {
  std::string l = vor::asciiLower(mime);
  size_t at = l.find("charset=");
  if (at == std::string::npos) return {};
  std::string v = l.substr(at + 8);
  v = v.substr(0, v.find(';'));
  v.erase(std::remove_if(v.begin(), v.end(), [](char c) { return c == '"' || c == ' ' || c == '\t'; }), v.end());
  return v;
}

std::optional<vor::TextEncoding> known(const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto e = vor::encodingForIANAName(name);
  if (e == vor::TextEncoding::GBK || e == vor::TextEncoding::GB2312) return vor::TextEncoding::GB18030;
  return e;
}

std::atomic<size_t> gMaxBodyForTesting{0};
std::atomic<size_t> gMaxHeldForTesting{0};
// Body bytes held by every transfer of the process (main thread only: transfers run there).
size_t gHeld = 0;

size_t maxBody() {
  size_t forTesting = gMaxBodyForTesting;
  return forTesting ? forTesting : XHRTransfer::kMaxBodyBytes;
}

size_t maxHeld() {
  size_t forTesting = gMaxHeldForTesting;
  return forTesting ? forTesting : XHRTransfer::kMaxHeldBytes;
}

}  // namespace

void XHRTransfer::setMaxBodyBytesForTesting(size_t bytes) { gMaxBodyForTesting = bytes; }
void XHRTransfer::setMaxHeldBytesForTesting(size_t bytes) { gMaxHeldForTesting = bytes; }

size_t XHRTransfer::heldBytes() {
  VOR_CHECK_MAIN_THREAD("XHR transfer");
  return gHeld;
}

void XHRTransfer::releaseHeld() {
  gHeld -= held_;
  held_ = 0;
}

XHRTransfer::XHRTransfer(rt::WeakRef<KXXHR> plugin, rt::WeakRef<KXXHRConnection> connection, std::string callbackId,
                         std::optional<std::string> overrideMimeType)
    : plugin_(std::move(plugin)),
      connection_(std::move(connection)),
      callbackId_(std::move(callbackId)),
      overrideMimeType_(std::move(overrideMimeType)) {}

// The last holder may be a worker that sent an event; the count is the main thread's.
XHRTransfer::~XHRTransfer() {
  if (held_ > 0) vor::dispatchMain([bytes = held_] { gHeld -= bytes; });
}

void XHRTransfer::deliver(vor::Json message, std::optional<LMRSharedText> text, bool keep) {
  if (cancelled_ || callbackId_.empty()) return;
  rt::Ref<KXXHR> plugin = plugin_.lock();
  if (!plugin) return;
  auto result = message.is_null() ? LMRPluginResult::resultWithStatus(LMRCommandStatusOK)
                                  : LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK,
                                                                                         std::move(message));
  result->setKeepCallback(keep);
  if (text) result->setJSONText(std::move(*text));
  plugin->toCallbackReleasingMessage(callbackId_, result.get());
}

void XHRTransfer::transferResponse(const KWNetResponse& response) {
  VOR_CHECK_MAIN_THREAD("XHR transfer");
  int64_t status = response.statusCode;
  if (rt::Ref<KXXHRConnection> connection = connection_.lock()) connection->statusCode = status;
  int64_t expected = response.expectedContentLength;
  int64_t length = expected >= 0 ? expected : 0;
  // The text's room in one go, but no more than the cap on the server's word.
  text_.expect(static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(maxBody()))));

  vor::TextEncoding encoding = vor::TextEncoding::UTF8;
  std::string override = overrideMimeType_.value_or(std::string());
  if (auto e = known(charsetOf(override))) {
    encoding = *e;
  } else if (override.find("gbk") != std::string::npos || override.find("gb2312") != std::string::npos) {
    encoding = vor::TextEncoding::GB18030;
  } else if (auto r = known(response.textEncodingName)) {
    encoding = *r;
  }
  decoder_ = std::make_unique<XHRTextDecoder>(encoding);
  deliver(vor::Json{{g_lmr_string_readyState, 3},
                    {g_lmr_string_status, status},
                    {g_lmr_string_header, pageHeaders(response.allHeaderFields)},
                    {g_lmr_string_statusText, KXXHRConnection::localizedStringForStatusCode(status)},
                    {"lengthComputable", expected >= 0},
                    {g_lmr_string_totalSize, length}},
          std::nullopt, true);
}

KWNetTransferObserver::Flow XHRTransfer::transferData(std::string_view bytes) {
  VOR_CHECK_MAIN_THREAD("XHR transfer");
  if (bytes.size() > maxBody() - received_) {
    tooLarge_ = true;
    return Flow::Stop;
  }
  if (gHeld + bytes.size() > maxHeld()) {
    overHeldBound_ = true;
    return Flow::Stop;
  }
  gHeld += bytes.size();
  held_ += bytes.size();
  received_ += bytes.size();
  if (!decoder_) decoder_ = std::make_unique<XHRTextDecoder>(vor::TextEncoding::UTF8);
  // What the events share only grows: an event being sent holds its own length of it.
  decoder_->decode(bytes, [this](std::string_view text) { text_.append(text); });
  if (decoder_->broken()) text_.clear();
  auto now = Clock::now();
  lastByte_ = now;
  if (!busy_ && (!sentAny_ || (now - lastSent_ >= kMinEventGap && received_ >= 2 * sentSize_))) sendData();
  return Flow::Go;
}

int XHRTransfer::transferTick() {
  if (busy_ || !sentAny_ || received_ == sentSize_) return 1000;
  auto now = Clock::now();
  auto due = std::max(lastSent_, lastByte_) + kMinEventGap;
  if (now < due) return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) + 1;
  sendData();
  return 1000;
}

bool XHRTransfer::transferDone() {
  VOR_CHECK_MAIN_THREAD("XHR transfer");
  if (busy_) return false;
  if (received_ != sentSize_) sendData();
  if (busy_) return false;
  finalSize_ = static_cast<int64_t>(received_);
  undecodable_ = received_ > 0 && (!decoder_ || !decoder_->whole());
  text_.clear();
  releaseHeld();
  return true;
}

void XHRTransfer::sendData() {
  sentAny_ = true;
  sentSize_ = received_;
  lastSent_ = Clock::now();
  if (cancelled_) return;
  LMRSharedText text = dataAnswer();
  if (text.shared.size() <= kInlineEventBytes) return deliver(vor::Json(), std::move(text), true);
  busy_ = true;
  vor::globalQueue().async([self = shared_from_this(), text = std::move(text)]() mutable {
    self->deliver(vor::Json(), std::move(text), true);
    vor::dispatchMain([self] {
      self->busy_ = false;
      self->resumeTransfer();
    });
  });
}

// The answer's text as LMRPluginResult would write it (keys in this order), its text
// shared with the later events; the message is left out of the answer (sinks that want
// it read it from the text, see LMRPageAnswer).
LMRSharedText XHRTransfer::dataAnswer() const {
  LMRSharedText answer;
  answer.head.append(LMRPluginResult::answerHead(LMRCommandStatusOK)).append(",\"message\":");
  answer.head.append("{\"").append(g_lmr_string_readyState).append("\":3");
  if (decoder_ && decoder_->whole()) {
    answer.head.append(",\"").append(g_lmr_string_responseText).append("\":\"");
    std::tie(answer.owner, answer.shared) = text_.share();
    answer.escapeShared = true;
    answer.tail.push_back('"');  // not `= "\""`: gcc 12 -O3 warns of an overlapping copy (-Wrestrict)
  }
  answer.tail.append(",\"").append(g_lmr_string_revSize).append("\":").append(std::to_string(received_)).append("}");
  answer.tail.append(LMRPluginResult::answerTail(true));
  return answer;
}
