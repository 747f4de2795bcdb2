#include "core/base/KXMethod.h"

RT_DEFINE(KXMethod, rt::Object)

KXMethod::KXMethod(std::string feature, std::string action, std::optional<vor::Json> arguments,
                   std::string htmlID, bool sync)
    : feature_(std::move(feature)),
      action_(std::move(action)),
      htmlID_(std::move(htmlID)),
      sync_(sync) {
  if (arguments && arguments->is_array()) arguments_ = std::move(arguments);
}

const vor::Json* KXMethod::getArgumentAtIndex(size_t index) const {
  if (!arguments_ || index >= arguments_->size()) return nullptr;
  return &(*arguments_)[index];
}
