// Reading the window plugin's parameter lists: an element past the end, or of the wrong
// type, reads as absent.
#pragma once

#include <optional>
#include <string>

#include "core/base/KXPluginParamHelper.h"
#include "runtime/Json.h"

namespace kxui {

inline const vor::Json* at(const vor::Json* list, size_t i) { return KXPluginParamHelper::valueAtIndex(list, i); }

inline std::optional<std::string> stringAt(const vor::Json* list, size_t i) {
  return KXPluginParamHelper::getStringValue(at(list, i));
}

inline std::optional<vor::Json> objectAt(const vor::Json* list, size_t i) {
  const vor::Json* v = at(list, i);
  if (!v || !v->is_object()) return std::nullopt;
  return *v;
}

// A value the page may have left out, as null.
inline vor::Json valueOrNull(const vor::Json* v) { return v ? *v : vor::Json(); }

}  // namespace kxui
