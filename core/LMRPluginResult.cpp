/*
 * Builds a plugin's answer as a status with an optional JSON message and turns it into the JSON
 * text that goes back to the caller. The factories with a status all end in `make`, and the two
 * serialisers join what it stored with `keep_`. A message already held as text in `messageText_`
 * takes precedence over `message_` and is inserted as it stands. The remaining functions serve
 * results without a status: they give the text of a bare value, or the bytes of a returned object.
 */
#include "core/LMRPluginResult.h"

#include "core/KWLargeBuffer.h"
#include "core/QXJSON.h"
#include "runtime/NSData.h"

RT_DEFINE(LMRPluginResult, rt::Object)

rt::Ref<LMRPluginResult> LMRPluginResult::make(int status, vor::Json message) {
  auto r = rt::make<LMRPluginResult>();
  r->status_ = status;
  r->message_ = std::move(message);
  return r;
}

// The null message makes `toJSONString` leave out the message member altogether.
rt::Ref<LMRPluginResult> LMRPluginResult::resultWithStatus(int status) { return make(status, nullptr); }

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

// Written by hand rather than through a wrapping object, so the payload (a whole
// response body, at times) is not copied before it is serialised.
std::string LMRPluginResult::toJSONString() const {
  std::string head = "{\"status\":" + std::to_string(status_);
  std::string_view tail = keep_ ? ",\"keepCallback\":true}" : ",\"keepCallback\":false}";
  // Status 1 without a message gives {"status":1,"keepCallback":false}, with no "message":null in
  // it.
  if (message_.is_null() && !messageText_) return head.append(tail);
  std::string own;
  if (!messageText_) own = qx_JSONFragment(message_);
  const std::string& message = messageText_ ? *messageText_ : own;
  std::string out;
  // The 11 is the length of ,"message": with its comma, quotes and colon, so the appends below fit
  // in one allocation.
  out.reserve(head.size() + 11 + message.size() + tail.size());
  out.append(head).append(",\"message\":").append(message).append(tail);
  return out;
}

// Consumes `messageText_` to reuse its buffer for the result. A second call no longer finds the
// text and serialises `message_` instead.
std::string LMRPluginResult::takeJSONString() {
  if (!messageText_) return toJSONString();
  std::string out = std::move(*messageText_);
  // A moved-from string would still count as a message text, so the optional itself has to be
  // emptied.
  messageText_.reset();
  std::string head = "{\"status\":" + std::to_string(status_) + ",\"message\":";
  std::string_view tail = keep_ ? ",\"keepCallback\":true}" : ",\"keepCallback\":false}";
  // Room for both ends is requested before the insert, which shifts the whole payload to make
  // space at the front.
  vor::growLarge(out, out.size() + head.size() + tail.size());
  out.insert(0, head);
  out.append(tail);
  return out;
}

rt::Ref<NSString> LMRPluginResult::resultWithString(const std::string& value) {
  return rt::str(qx_JSONFragment(vor::Json(value)));
}

rt::Ref<NSString> LMRPluginResult::resultWithInt(int64_t value) { return rt::str(std::to_string(value)); }

rt::Ref<NSString> LMRPluginResult::resultWithDouble(double value) { return rt::str(qx_JSONFragment(vor::Json(value))); }

rt::Ref<NSString> LMRPluginResult::resultWithBool(bool value) { return rt::str(value ? "true" : "false"); }

rt::Ref<NSString> LMRPluginResult::resultWithJSON(const vor::Json& value) { return rt::str(qx_JSONFragment(value)); }

rt::Ref<NSString> LMRPluginResult::resultWithNull() { return rt::str("null"); }

// This is a JavaScript word, not JSON, so the text cannot go through a JSON parser.
rt::Ref<NSString> LMRPluginResult::resultWithUndefined() { return rt::str("undefined"); }

// A null object gives no value, which differs from an empty string or empty data. Strings give
// their UTF-8, data its bytes unchanged, and other objects their description.
std::optional<std::string> LMRPluginResult::bytesOfSyncResult(const rt::Object* result) {
  if (!result) return std::nullopt;
  if (const auto* s = rt::cast<NSString>(result)) return s->utf8();
  if (const auto* d = rt::cast<NSData>(result)) return std::string(d->view());
  return result->describe();
}
