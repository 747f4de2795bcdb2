#include "core/QXJSON.h"

std::string qx_JSONFragment(const vor::Json& value) {
  return value.dump(-1, ' ', false, vor::Json::error_handler_t::replace);
}

std::optional<vor::Json> qx_JSONValue(std::string_view text) {
  vor::Json j = vor::Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}
