#include "core/QXJSON.h"

namespace {

// Whether arrays and objects nest deeper than `limit` anywhere in `text` (brackets in
// strings do not count). Copying, writing and comparing a value recurse once per
// level, so such text is refused before it becomes a value.
bool nestsDeeperThan(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string qx_JSONFragment(const vor::Json& value) {
  return value.dump(-1, ' ', false, vor::Json::error_handler_t::replace);
}

std::optional<vor::Json> qx_JSONValue(std::string_view text) {
  if (nestsDeeperThan(text, kQXJSONMaxDepth)) return std::nullopt;
  vor::Json j = vor::Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}
