/*
 * Builds the results plugins give to pages and turns them into JSON text. Callback results hold a
 * status and a message, and `toJSONString` wraps them between `answerHead` and `answerTail`,
 * unless the result already carries its text whole or in parts. Synchronous results skip that
 * wrapping: they are strings holding the bare value, which `bytesOfSyncResult` turns into bytes.
 * The shared text at the end joins a large answer or hands its middle to a writer piece by piece.
 */
#include "core/base/LMRPluginResult.h"

#include <algorithm>

#include "core/base/QXJSON.h"
#include "runtime/NSData.h"

RT_DEFINE(LMRPluginResult, rt::Object)

rt::Ref<LMRPluginResult> LMRPluginResult::make(int status, vor::Json message) {
  auto r = rt::make<LMRPluginResult>();
  r->status_ = status;
  r->message_ = std::move(message);
  return r;
}

rt::Ref<LMRPluginResult> LMRPluginResult::resultWithStatus(int status) { return make(status, nullptr); }

// The text becomes a JSON string and is not parsed: {"a":1} given here arrives as a string, not as
// an object.
rt::Ref<LMRPluginResult> LMRPluginResult::resultWithStatusMessageAsString(int status, const std::string& message) {
  return make(status, message);
}

rt::Ref<LMRPluginResult> LMRPluginResult::resultWithStatusMessageAsInt(int status, int32_t message) {
  return make(status, message);
}

rt::Ref<LMRPluginResult> LMRPluginResult::resultWithStatusMessageAsNSUInteger(int status, uint64_t message) {
  return make(status, message);
}

rt::Ref<LMRPluginResult> LMRPluginResult::resultWithStatusMessageAsDouble(int status, double message) {
  return make(status, message);
}

rt::Ref<LMRPluginResult> LMRPluginResult::resultWithStatusMessageAsBool(int status, bool message) {
  return make(status, message);
}

rt::Ref<LMRPluginResult> LMRPluginResult::resultWithStatusMessageAsDictionary(int status, vor::Json message) {
  return make(status, std::move(message));
}

rt::Ref<LMRPluginResult> LMRPluginResult::resultWithStatusMessageAsArray(int status, vor::Json message) {
  return make(status, std::move(message));
}

rt::Ref<LMRPluginResult> LMRPluginResult::resultWithStatusMessageToErrorObject(int status, int code) {
  return make(status, vor::Json{{"code", code}});
}

rt::Ref<LMRPluginResult> LMRPluginResult::resultWithStatusMessageToErrorObjectWithMessage(
    int status, int code, const std::string& message) {
  return make(status, vor::Json{{"code", code}, {"message", message}});
}

// Leaves the object open; only `answerTail` closes it. Status 1 without a message gives
// {"status":1,"keepCallback":false}, and a payload goes between the two with its own leading
// comma.
std::string LMRPluginResult::answerHead(int status) { return "{\"status\":" + std::to_string(status); }

std::string_view LMRPluginResult::answerTail(bool keepCallback) {
  return keepCallback ? ",\"keepCallback\":true}" : ",\"keepCallback\":false}";
}

// Written by hand rather than through a wrapping object, so the payload (a whole
// response body, at times) is not copied before it is serialised.
std::string LMRPluginResult::toJSONString() const {
  // Ready-made text is returned as it stands; status_, message_ and keep_ are not consulted, so
  // they have no effect on it.
  if (jsonText_) return *jsonText_;
  if (sharedText_) return sharedText_->joined();
  std::string head = answerHead(status_);
  // A null message leaves the "message" key out rather than writing null.
  if (message_.is_null()) return head.append(answerTail(keep_));
  return head.append(",\"message\":").append(qx_JSONFragment(message_)).append(answerTail(keep_));
}

// Moves the ready-made text out to spare a copy. It is gone afterwards, and a later call builds
// its text from the other fields, so take it only when the result is no longer needed.
std::string LMRPluginResult::takeJSONString() {
  if (!jsonText_) return toJSONString();
  std::string out = std::move(*jsonText_);
  jsonText_.reset();
  return out;
}

// The value is encoded as JSON, so hi comes out with its quotes, as "hi".
rt::Ref<NSString> LMRPluginResult::resultWithString(const std::string& value) {
  return rt::str(qx_JSONFragment(vor::Json(value)));
}

rt::Ref<NSString> LMRPluginResult::resultWithInt(int64_t value) { return rt::str(std::to_string(value)); }

rt::Ref<NSString> LMRPluginResult::resultWithDouble(double value) { return rt::str(qx_JSONFragment(vor::Json(value))); }

rt::Ref<NSString> LMRPluginResult::resultWithBool(bool value) { return rt::str(value ? "true" : "false"); }

rt::Ref<NSString> LMRPluginResult::resultWithJSON(const vor::Json& value) { return rt::str(qx_JSONFragment(value)); }

rt::Ref<NSString> LMRPluginResult::resultWithNull() { return rt::str("null"); }

// A JavaScript word, not JSON: a JSON parser rejects it.
rt::Ref<NSString> LMRPluginResult::resultWithUndefined() { return rt::str("undefined"); }

// No object gives no value, which differs from an empty string. NSData passes its bytes unchanged,
// without any text encoding, and objects of other classes give their description.
std::optional<std::string> LMRPluginResult::bytesOfSyncResult(const rt::Object* result) {
  if (!result) return std::nullopt;
  if (const auto* s = rt::cast<NSString>(result)) return s->utf8();
  if (const auto* d = rt::cast<NSData>(result)) return std::string(d->view());
  return result->describe();
}

namespace {
// Escaped a piece at a time: at most six times this is ever held escaped.
constexpr size_t kEscapePieceBytes = size_t{64} << 10;
}  // namespace

// `head` and `tail` are appended as they are; only the middle goes through `writeShared` and may
// be escaped.
std::string LMRSharedText::joined() const {
  std::string out;
  out.reserve(size());
  out.append(head);
  writeShared([&out](std::string_view piece) { out.append(piece); });
  return out.append(tail);
}

// Calls `write` in order, and not at all for an empty middle. Unescaped text goes out in one call;
// with escaping, 150000 bytes go as pieces of 65536, 65536 and 18928 source bytes.
void LMRSharedText::writeShared(const std::function<void(std::string_view)>& write) const {
  if (!escapeShared) {
    if (!shared.empty()) write(shared);
    return;
  }
  std::string escaped;
  for (size_t from = 0; from < shared.size();) {
    size_t to = std::min(shared.size(), from + kEscapePieceBytes);
    // Only ASCII bytes are escaped, so a piece may end inside a character.
    escaped.clear();
    qx_appendJSONEscaped(escaped, shared.substr(from, to - from));
    // The buffer is reused for the next piece, so `write` must use or copy the view before it
    // returns.
    write(escaped);
    from = to;
  }
}
