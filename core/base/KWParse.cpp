/*
 * Marks off a plain decimal number by hand, converts just that stretch with strtod, and takes the
 * rest of the text as the unit.
 */
#include "core/base/KWParse.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

int KW_Parse_GetMeasurement(const vor::Json* value, double* out, double reference) {
  if (!value || !out) return -1;
  if (value->is_number()) {
    double v = value->get<double>();
    if (!std::isfinite(v)) return -1;
    *out = v;
    return 0;
  }
  if (!value->is_string()) return -1;
  const std::string& s = value->get_ref<const std::string&>();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  // strtod alone would also take "inf", "nan" and hexadecimal numbers.
  size_t j = i;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  size_t digits = j;
  while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
  }
  // No digit was found: "px" leaves `j` at `digits` and a lone "." leaves it one past, while ".5"
  // and "5." go on.
  if (j == digits || (j == digits + 1 && s[digits] == '.')) return -1;
  double v = std::strtod(s.substr(i, j - i).c_str(), nullptr);
  std::string unit;
  // White space is dropped and case ignored, so "12 PX" is 12. An exponent lands here too: "1e3"
  // has the unit "e3" and is refused.
  for (size_t k = j; k < s.size(); ++k) {
    if (!std::isspace(static_cast<unsigned char>(s[k]))) unit += static_cast<char>(std::tolower(static_cast<unsigned char>(s[k])));
  }
  if (unit == "%") {
    // "50%" of a reference of 320 gives 50 * 320 / 100 = 160.
    v = v * reference / 100.0;
  } else if (!unit.empty() && unit != "px") {
    return -1;
  }
  // A very long run of digits overflows to infinity in strtod.
  if (!std::isfinite(v)) return -1;
  *out = v;
  return 0;
}
