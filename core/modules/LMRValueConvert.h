// The native-rendering framework's value converter: element attributes and method
// arguments arrive as JSON values of whatever kind the page wrote ("true", 1, true).
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "runtime/Json.h"

struct LMRValueConvert {
  // `BOOL:`: true, a non-zero number, or a text "true", "yes" (any case) or a non-zero
  // number; everything else (null, "", "false", "no", objects) is false.
  static bool BOOL(const vor::Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0;
    if (!value.is_string()) return false;
    std::string t = value.get<std::string>();
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (t == "true" || t == "yes") return true;
    char* end = nullptr;
    const double n = std::strtod(t.c_str(), &end);
    return !t.empty() && end && *end == '\0' && n != 0;
  }
};
