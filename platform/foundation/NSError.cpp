/*
 * Builds error objects and renders them as text. Both factories end in the constructor that takes
 * arguments, which swaps a user info that is not an object for an empty one. The two text methods
 * rely on that when they look up the description key, and each has its own fallback when the value
 * there is missing or not a string.
 */
#include "platform/foundation/NSError.h"

RT_DEFINE(NSError, rt::Object)

NSError::NSError(std::string domain, long code, vor::Json userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {
  if (!userInfo_.is_object()) userInfo_ = vor::Json::object();
}

rt::Ref<NSError> NSError::errorWithDomain(std::string domain, long code, vor::Json userInfo) {
  return rt::make<NSError>(std::move(domain), code, std::move(userInfo));
}

rt::Ref<NSError> NSError::fromError(const vor::Error& error, std::string domain) {
  vor::Json info = vor::Json::object();
  // The key must stay out for an empty message: an empty string there would still count as a
  // description, and localizedDescription would return it instead of the generic text.
  if (!error.message.empty()) info[NSLocalizedDescriptionKey] = error.message;
  return errorWithDomain(std::move(domain), error.code, std::move(info));
}

std::string NSError::localizedDescription() const {
  auto it = userInfo_.find(NSLocalizedDescriptionKey);
  if (it != userInfo_.end() && it->is_string()) return it->get<std::string>();
  return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) +
         ".)";
}

std::string NSError::description() const {
  auto it = userInfo_.find(NSLocalizedDescriptionKey);
  std::string text = it != userInfo_.end() && it->is_string() ? it->get<std::string>() : "(null)";
  std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + text + "\"";
  if (!userInfo_.empty()) {
    out += " UserInfo={";
    bool first = true;
    for (const auto& [key, value] : userInfo_.items()) {
      if (!first) out += ", ";
      first = false;
      // Strings are added raw and other values as JSON text, so "/x" prints as NSFilePath=/x and
      // the number 2 as Count=2.
      out += key + "=" + (value.is_string() ? value.get<std::string>() : value.dump());
    }
    out += "}";
  }
  return out;
}
