// Reading the window plugin's parameter lists: an element past the end, or of the wrong
// type, reads as absent.
#pragma once

#include <optional>
#include <string>

#include "runtime/Json.h"

namespace kxui {

inline const vor::Json* at(const vor::Json* list, size_t i) {
  if (!list || !list->is_array() || i >= list->size()) return nullptr;
  return &(*list)[i];
}

inline std::optional<std::string> stringAt(const vor::Json* list, size_t i) {
  const vor::Json* v = at(list, i);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

inline std::optional<vor::Json> objectAt(const vor::Json* list, size_t i) {
  const vor::Json* v = at(list, i);
  if (!v || !v->is_object()) return std::nullopt;
  return *v;
}

}  // namespace kxui
