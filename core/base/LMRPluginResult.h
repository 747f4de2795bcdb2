// The answer of an asynchronous page call: a status (1 success, 2 error), a payload and
// whether the page's callback stays registered for further answers.
//
// `toJSONString` is the text the page receives: {"status": s, "message": payload,
// "keepCallback": k}; "message" is left out when there is no payload. The error object
// is {"code": code, "message": text} ("message" left out when no text is given).
//
// A synchronous action returns its bytes as an object: the encodings below give
// NSString texts (`resultWithString:` a JSON string literal, `resultWithInt:` digits,
// `resultWithBool:` true/false, `resultWithNull` null, `resultWithUndefined` undefined,
// `resultWithJSON:` the JSON text); a plugin's own text is returned as `rt::str(text)`;
// raw bytes as NSData; a null object is "no value", distinct from the text "null".
//
// A result is built on one thread and then only read; reading is safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/LMRSharedText.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"
#include "runtime/NSString.h"

enum LMRCommandStatus : int {
  LMRCommandStatusNoResult = 0,
  LMRCommandStatusOK = 1,
  LMRCommandStatusError = 2,
};

class LMRPluginResult : public rt::Object {
  RT_DECLARE(LMRPluginResult)

  LMRPluginResult() = default;

  static rt::Ref<LMRPluginResult> resultWithStatus(int status);
  static rt::Ref<LMRPluginResult> resultWithStatusMessageAsString(int status, const std::string& message);
  // The platform's 32-bit integer form.
  static rt::Ref<LMRPluginResult> resultWithStatusMessageAsInt(int status, int32_t message);
  // A 64-bit unsigned payload (sizes), where 32 bits do not suffice.
  static rt::Ref<LMRPluginResult> resultWithStatusMessageAsNSUInteger(int status, uint64_t message);
  static rt::Ref<LMRPluginResult> resultWithStatusMessageAsDouble(int status, double message);
  static rt::Ref<LMRPluginResult> resultWithStatusMessageAsBool(int status, bool message);
  // A dictionary (JSON object) payload; another value is taken as it is.
  static rt::Ref<LMRPluginResult> resultWithStatusMessageAsDictionary(int status, vor::Json message);
  static rt::Ref<LMRPluginResult> resultWithStatusMessageAsArray(int status, vor::Json message);
  static rt::Ref<LMRPluginResult> resultWithStatusMessageToErrorObject(int status, int code);
  static rt::Ref<LMRPluginResult> resultWithStatusMessageToErrorObjectWithMessage(int status, int code,
                                                                                 const std::string& message);

  int status() const { return status_; }
  // Null when the result has no payload.
  const vor::Json& message() const { return message_; }
  // Hands the payload over (it may be large) and leaves the result without one.
  vor::Json releaseMessage() { return std::exchange(message_, vor::Json()); }
  // The whole answer text, for a caller that has made it itself (a large payload not
  // serialised again, nor moved to make room for the head): must be exactly what
  // `toJSONString` makes of the status, payload and keep flag. `answerHead` and
  // `answerTail` are the text before and after the payload's.
  void setJSONText(std::string text) { jsonText_ = std::move(text); }
  // The same, in parts whose middle the caller shares (LMRSharedText.h).
  void setJSONText(LMRSharedText text) { sharedText_ = std::move(text); }
  // The text given in parts, handed over; nothing when it was not given so.
  std::optional<LMRSharedText> takeSharedJSONText() { return std::exchange(sharedText_, std::nullopt); }
  static std::string answerHead(int status);
  static std::string_view answerTail(bool keepCallback);
  bool keepCallback() const { return keep_; }
  void setKeepCallback(bool keep) { keep_ = keep; }

  std::string toJSONString() const;
  // `toJSONString`, the given answer text itself when there is one (no copy of a large
  // payload); the result keeps no JSON text.
  std::string takeJSONString();

  // --- synchronous encodings ---------------------------------------------------------
  static rt::Ref<NSString> resultWithString(const std::string& value);
  static rt::Ref<NSString> resultWithInt(int64_t value);
  static rt::Ref<NSString> resultWithDouble(double value);
  static rt::Ref<NSString> resultWithBool(bool value);
  static rt::Ref<NSString> resultWithJSON(const vor::Json& value);
  static rt::Ref<NSString> resultWithArray(const vor::Json& value) { return resultWithJSON(value); }
  static rt::Ref<NSString> resultWithNull();
  static rt::Ref<NSString> resultWithUndefined();
  // The bytes of what a synchronous action returned: nothing for null.
  static std::optional<std::string> bytesOfSyncResult(const rt::Object* result);

 private:
  static rt::Ref<LMRPluginResult> make(int status, vor::Json message);

  int status_ = LMRCommandStatusNoResult;
  vor::Json message_;
  std::optional<std::string> jsonText_;
  std::optional<LMRSharedText> sharedText_;
  bool keep_ = false;
};
