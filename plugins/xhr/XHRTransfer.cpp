#include "plugins/xhr/XHRTransfer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/base/LMRKeys.h"
#include "core/base/LMRPluginResult.h"
#include "core/net/KWLargeBuffer.h"
#include "plugins/xhr/KXXHR.h"
#include "plugins/xhr/KXXHRConnection.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/ThreadCheck.h"

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The answer's headers as a page's XMLHttpRequest shows them: cookies are the core's
// store's (HttpOnly ones never reach script), so Set-Cookie is left out.
vor::Json pageHeaders(const vor::Json& headers) {
  vor::Json shown = vor::Json::object();
  for (const auto& [name, value] : headers.items()) {
    std::string n = lower(name);
    if (n != "set-cookie" && n != "set-cookie2") shown[name] = value;
  }
  return shown;
}

// The charset parameter of a MIME type, or "".
std::string charsetOf(const std::string& mime) {
  std::string l = lower(mime);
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

// The first byte from `i` on that JSON must escape (below 0x20, '"' or '\\'), or the
// end. Most text needs none; scanning it eight bytes at a time took most of a large
// download's event (80 ms of 130 for 128 MiB), so 32 at a time where SSE2 is there.
size_t nextToEscape(std::string_view text, size_t i) {
  const char* p = text.data();
  const size_t n = text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
  auto hits = [&](const char* at) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // x <= 0x1F unsigned: max(x, 0x1F) is 0x1F.
    __m128i low = _mm_cmpeq_epi8(_mm_max_epu8(x, control), control);
    return _mm_or_si128(low, _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
  };
  for (; i + 32 <= n; i += 32) {
    auto mask = static_cast<uint32_t>(_mm_movemask_epi8(hits(p + i))) |
                static_cast<uint32_t>(_mm_movemask_epi8(hits(p + i + 16))) << 16;
    if (mask) return i + static_cast<size_t>(__builtin_ctz(mask));
  }
#else
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto zeroByte = [&](uint64_t v) { return (v - ones) & ~v & highs; };
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    uint64_t control = (w - ones * 0x20) & ~w & highs;  // a byte below 0x20
    if (control | zeroByte(w ^ (ones * '"')) | zeroByte(w ^ (ones * '\\'))) break;
  }
#endif
  for (; i < n; ++i) {
    auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c == '"' || c == '\\') return i;
  }
  return n;
}

std::atomic<size_t> gMaxBodyForTesting{0};

size_t maxBody() {
  size_t forTesting = gMaxBodyForTesting;
  return forTesting ? forTesting : XHRTransfer::kMaxBodyBytes;
}

}  // namespace

// The inside of a JSON string, as qx_JSONFragment writes it: `text` is valid UTF-8.
void XHRTransfer::appendJSONEscaped(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  size_t run = 0;
  for (size_t i = nextToEscape(text, 0); i < text.size(); i = nextToEscape(text, i + 1)) {
    out.append(text.substr(run, i - run));
    run = i + 1;
    auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
  }
  out.append(text.substr(run));
}

void XHRTransfer::setMaxBodyBytesForTesting(size_t bytes) { gMaxBodyForTesting = bytes; }

XHRTransfer::XHRTransfer(rt::WeakRef<KXXHR> plugin, rt::WeakRef<KXXHRConnection> connection, std::string callbackId,
                         std::optional<std::string> overrideMimeType)
    : plugin_(std::move(plugin)),
      connection_(std::move(connection)),
      callbackId_(std::move(callbackId)),
      overrideMimeType_(std::move(overrideMimeType)) {}

XHRTransfer::~XHRTransfer() { vor::recycleLarge(std::move(body_)); }

void XHRTransfer::deliver(vor::Json message, std::string text, bool keep) {
  if (cancelled_ || callbackId_.empty()) return;
  rt::Ref<KXXHR> plugin = plugin_.lock();
  if (!plugin) return;
  auto result = message.is_null() ? LMRPluginResult::resultWithStatus(LMRCommandStatusOK)
                                  : LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK,
                                                                                         std::move(message));
  result->setKeepCallback(keep);
  if (!text.empty()) result->setJSONText(std::move(text));
  plugin->toCallbackReleasingMessage(callbackId_, result.get());
}

void XHRTransfer::transferResponse(const KWNetResponse& response) {
  VOR_CHECK_MAIN_THREAD("XHR transfer");
  int64_t status = response.statusCode;
  if (rt::Ref<KXXHRConnection> connection = connection_.lock()) connection->statusCode = status;
  int64_t expected = response.expectedContentLength;
  int64_t length = expected >= 0 ? expected : 0;
  // The body's room in one go, but no more than the cap on the server's word.
  size_t room = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(maxBody())));
  if (room > body_.capacity()) body_ = vor::takeLarge(room);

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
          {}, true);
}

KWNetTransferObserver::Flow XHRTransfer::transferData(std::string_view bytes) {
  VOR_CHECK_MAIN_THREAD("XHR transfer");
  // A worker reads the text's bytes so far: more may come only where they move
  // nothing (UTF-8 is its own text; the body's room was taken for the whole length).
  if (busy_ && (decoder_->encoding() != vor::TextEncoding::UTF8 || bytes.size() > body_.capacity() - body_.size())) {
    return Flow::Pause;
  }
  if (bytes.size() > maxBody() - body_.size()) {
    tooLarge_ = true;
    return Flow::Stop;
  }
  vor::appendLarge(body_, bytes);
  if (!decoder_) decoder_ = std::make_unique<XHRTextDecoder>(vor::TextEncoding::UTF8);
  decoder_->update(body_);
  auto now = Clock::now();
  lastByte_ = now;
  if (!busy_ && (!sentAny_ || (now - lastSent_ >= kMinEventGap && body_.size() >= 2 * sentSize_))) sendData();
  return Flow::Go;
}

int XHRTransfer::transferTick() {
  if (busy_ || !sentAny_ || body_.size() == sentSize_) return 1000;
  auto now = Clock::now();
  auto due = std::max(lastSent_, lastByte_) + kMinEventGap;
  if (now < due) return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) + 1;
  sendData();
  return 1000;
}

bool XHRTransfer::transferDone() {
  VOR_CHECK_MAIN_THREAD("XHR transfer");
  if (busy_) return false;
  if (body_.size() != sentSize_) sendData();
  if (busy_) return false;
  finalSize_ = static_cast<int64_t>(body_.size());
  undecodable_ = !body_.empty() && (!decoder_ || !decoder_->text(body_));
  return true;
}

void XHRTransfer::sendData() {
  sentAny_ = true;
  sentSize_ = body_.size();
  lastSent_ = Clock::now();
  if (cancelled_) return;
  std::optional<std::string_view> text = decoder_ ? decoder_->text(body_) : std::nullopt;
  if (!text || text->size() <= kInlineEventBytes) return deliver(vor::Json(), dataAnswer(text, sentSize_), true);
  busy_ = true;
  vor::globalQueue().async([self = shared_from_this(), text, size = sentSize_] {
    self->deliver(vor::Json(), self->dataAnswer(text, size), true);
    vor::dispatchMain([self] {
      self->busy_ = false;
      self->resumeTransfer();
    });
  });
}

// The answer's text as LMRPluginResult would write it (keys in this order), straight
// into the buffer the channel gets; the message is left out of the answer (sinks that
// want it read it from the text, see LMRPageAnswer).
std::string XHRTransfer::dataAnswer(std::optional<std::string_view> text, size_t revSize) const {
  // Room for the text, a few escapes and the channel's keys before it
  // (LMRPageChannel::deliverAnswer), so the line fits this buffer's size class.
  std::string json = vor::takeLarge((text ? text->size() + text->size() / 16 : 0) + 256);
  json.append(LMRPluginResult::answerHead(LMRCommandStatusOK)).append(",\"message\":");
  json.append("{\"").append(g_lmr_string_readyState).append("\":3");
  if (text) {
    json.append(",\"").append(g_lmr_string_responseText).append("\":\"");
    appendJSONEscaped(json, *text);
    json.append("\"");
  }
  json.append(",\"").append(g_lmr_string_revSize).append("\":").append(std::to_string(revSize)).append("}");
  json.append(LMRPluginResult::answerTail(true));
  return json;
}
