#include "plugins/xhr/KXXHRConnection.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/net/KWLargeBuffer.h"
#include "core/base/LMRKeys.h"
#include "core/base/LMRLOG.h"
#include "core/base/LMRPluginResult.h"
#include "platform/foundation/ThreadCheck.h"
#include "plugins/xhr/KXXHR.h"

RT_DEFINE(KXXHRConnection, KWNetConnection)

namespace {

constexpr int64_t kMaxReserve = int64_t{256} << 20;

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

// The inside of a JSON string, as qx_JSONFragment writes it: `text` is valid UTF-8.
void appendJSONEscaped(std::string& out, std::string_view text) {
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

}  // namespace

KXXHRConnection::KXXHRConnection() { setDelegate(this); }

KXXHRConnection::~KXXHRConnection() {
  setDelegate(nullptr);
  reset();
}

void KXXHRConnection::open() {
  VOR_CHECK_MAIN_THREAD("XHR request");
  reset();
  data_.clear();
  decoder_.reset();
  forgetText();
  contentLength = 0;
  statusCode = 0;
}

void KXXHRConnection::send() {
  VOR_CHECK_MAIN_THREAD("XHR request");
  data_.clear();
  decoder_.reset();
  forgetText();
  setTimeoutInterval(timeout);
  start();
}

void KXXHRConnection::abort() {
  mCallbackid.clear();
  contentLength = 0;
  vor::recycleLarge(std::move(data_));  // a kept connection holds no body
  decoder_.reset();
  forgetText();
  reset();
}

std::optional<std::string_view> KXXHRConnection::responseText() const {
  if (!decoder_) return data_.empty() ? std::optional<std::string_view>(std::string_view()) : std::nullopt;
  return decoder_->text(data_);
}

void KXXHRConnection::forgetText() {
  vor::recycleLarge(std::move(escaped_));
  escapedFrom_ = 0;
}

void KXXHRConnection::answer(vor::Json payload, bool keep, std::string answerText) {
  rt::Ref<KXXHR> plugin = bridge.lock();
  if (!plugin || mCallbackid.empty()) return;
  auto result = LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, std::move(payload));
  result->setKeepCallback(keep);
  if (!answerText.empty()) result->setJSONText(std::move(answerText));
  plugin->toCallbackReleasingMessage(mCallbackid, result.get());
}

void KXXHRConnection::netConnection(KWNetConnection*, const KWNetResponse& response) {
  VOR_CHECK_MAIN_THREAD("XHR request");
  statusCode = response.statusCode;
  int64_t expected = response.expectedContentLength;
  contentLength = expected >= 0 ? expected : 0;
  // The body's room in one go, but no more than a bounded amount on the server's word.
  size_t room = static_cast<size_t>(std::min<int64_t>(contentLength, kMaxReserve));
  if (data_.empty() && room > data_.capacity()) data_ = vor::takeLarge(room);
  if (escaped_.empty() && room > escaped_.capacity()) escaped_ = vor::takeLarge(room);
  answer(vor::Json{{g_lmr_string_readyState, 3},
                   {g_lmr_string_status, statusCode},
                   {g_lmr_string_header, pageHeaders(response.allHeaderFields)},
                   {g_lmr_string_statusText, localizedStringForStatusCode(statusCode)},
                   {"lengthComputable", expected >= 0},
                   {g_lmr_string_totalSize, contentLength}},
         true);

  vor::TextEncoding encoding = vor::TextEncoding::UTF8;
  std::string override = overrideMimeType.value_or(std::string());
  if (auto e = known(charsetOf(override))) {
    encoding = *e;
  } else if (override.find("gbk") != std::string::npos || override.find("gb2312") != std::string::npos) {
    encoding = vor::TextEncoding::GB18030;
  } else if (auto r = known(response.textEncodingName)) {
    encoding = *r;
  }
  textEncoding = encoding == vor::TextEncoding::UTF8 ? 1 : 0;
  decoder_ = std::make_unique<XHRTextDecoder>(encoding);
}

void KXXHRConnection::netConnection(KWNetConnection*, std::string_view chunk) {
  VOR_CHECK_MAIN_THREAD("XHR request");
  vor::appendLarge(data_, chunk);
  if (!decoder_) decoder_ = std::make_unique<XHRTextDecoder>(vor::TextEncoding::UTF8);
  decoder_->update(data_);
  // The answer's text is written here as LMRPluginResult would write it (keys in this
  // order), from the escaped text kept between events, in one buffer from the start.
  vor::Json payload = {{g_lmr_string_readyState, 3}};
  std::optional<std::string_view> text = decoder_->text(data_);
  if (text) {
    std::string_view added = text->substr(escapedFrom_);
    vor::growLarge(escaped_, escaped_.size() + added.size());
    appendJSONEscaped(escaped_, added);
    escapedFrom_ = text->size();
    payload[g_lmr_string_responseText] = std::string();
  }
  payload[g_lmr_string_revSize] = data_.size();
  if (text) {
    // The text goes in last, swapped into its place: a key added after it would move
    // the object's entries, and they are copied, not moved (their keys are const); and
    // a string assigned to a JSON value is copied into a fresh allocation. A recycled
    // buffer has its pages in place; a fresh large one pays a fault for each.
    std::string copy = vor::takeLarge(text->size());
    copy.assign(*text);
    payload[g_lmr_string_responseText].get_ref<std::string&>().swap(copy);
  }
  // Room also for the channel's keys before it (LMRPageChannel::deliverAnswer), so the
  // line fits this buffer's size class.
  std::string json = vor::takeLarge((text ? escaped_.size() : 0) + 200);
  json.append(LMRPluginResult::answerHead(LMRCommandStatusOK)).append(",\"message\":");
  json.append("{\"").append(g_lmr_string_readyState).append("\":3");
  if (text) json.append(",\"").append(g_lmr_string_responseText).append("\":\"").append(escaped_).append("\"");
  json.append(",\"").append(g_lmr_string_revSize).append("\":").append(std::to_string(data_.size())).append("}");
  json.append(LMRPluginResult::answerTail(true));
  answer(std::move(payload), true, std::move(json));
}

void KXXHRConnection::netConnectionFinished(KWNetConnection*) {
  VOR_CHECK_MAIN_THREAD("XHR request");
  if (!data_.empty() && !responseText()) {
    statusCode = 406;
    return failed();
  }
  contentLength = static_cast<int64_t>(data_.size());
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
  answer(vor::Json{{g_lmr_string_readyState, 4}, {g_lmr_string_status, statusCode}, {g_lmr_string_error, true}}, false);
  end();
}

void KXXHRConnection::end() {
  abort();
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
  if (code >= 100 && code < 200) return "informational";
  if (code >= 200 && code < 300) return "success";
  if (code >= 300 && code < 400) return "redirection";
  if (code >= 400 && code < 500) return "client error";
  if (code >= 500 && code < 600) return "server error";
  return "server error";
}
