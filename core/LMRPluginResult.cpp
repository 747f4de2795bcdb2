#include "core/LMRPluginResult.h"

#include "core/QXJSON.h"

RT_DEFINE(LMRPluginResult, rt::Object)

rt::Ref<LMRPluginResult> LMRPluginResult::make(int status, vor::Json message) {
  auto r = rt::make<LMRPluginResult>();
  r->status_ = status;
  r->message_ = std::move(message);
  return r;
}

rt::Ref<LMRPluginResult> LMRPluginResult::resultWithStatus(int status) { return make(status, nullptr); }

rt::Ref<LMRPluginResult> LMRPluginResult::resultWithStatusMessageAsString(int status, const std::string& message) {
  return make(status, message);
}

rt::Ref<LMRPluginResult> LMRPluginResult::resultWithStatusMessageAsInt(int status, int32_t message) {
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

std::string LMRPluginResult::toJSONString() const {
  vor::Json j = vor::Json::object();
  j["status"] = status_;
  if (!message_.is_null()) j["message"] = message_;
  j["keepCallback"] = keep_;
  return qx_JSONFragment(j);
}
