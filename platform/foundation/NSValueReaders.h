// The platform's number and truth readings of loose values, in one place.
//
// Strings: leading ASCII whitespace is skipped, then an optional sign, then the
// longest leading number; whatever follows is ignored ("12abc" is 12, "abc" is 0,
// " -3.5x" is -3.5 as a double and -3 as an integer). Integer readings take decimal
// digits only (no point, exponent or hex) and saturate at the type's limits; a minus
// sign reads as 0 for the unsigned reading. Real readings take digits with an optional
// point and exponent (no hex, inf or nan); beyond the type's range they give
// +/-infinity, below it 0.
//
// `boolValue` of a string is true when it starts with "true" or "yes" in any letter
// case, or when, after the whitespace, an optional sign and any leading zeros, the
// next character is a digit 1-9 ("0001" and "-2" are true; "0", "0.5" and "" are
// false).
//
// JSON values: numbers read as numbers (a real truncates toward zero for the integer
// readings, saturating; NaN reads as 0), booleans as 1 and 0, strings by the rules
// above (a string always has a reading: 0 when no number leads it). Objects, arrays,
// null and binary values give `def`.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/Json.h"

namespace vor::ns {

int64_t integerValue(std::string_view s);
long long longLongValue(std::string_view s);
unsigned long long unsignedLongLongValue(std::string_view s);
float floatValue(std::string_view s);
double doubleValue(std::string_view s);
bool boolValue(std::string_view s);

int64_t integerValue(const Json& v, int64_t def = 0);
long long longLongValue(const Json& v, long long def = 0);
unsigned long long unsignedLongLongValue(const Json& v, unsigned long long def = 0);
float floatValue(const Json& v, float def = 0);
double doubleValue(const Json& v, double def = 0);
bool boolValue(const Json& v, bool def = false);

// Without these, a string literal or std::string would be ambiguous between the two
// forms above.
inline int64_t integerValue(const char* s) { return integerValue(std::string_view(s ? s : "")); }
inline long long longLongValue(const char* s) {
  return longLongValue(std::string_view(s ? s : ""));
}
inline unsigned long long unsignedLongLongValue(const char* s) {
  return unsignedLongLongValue(std::string_view(s ? s : ""));
}
inline float floatValue(const char* s) { return floatValue(std::string_view(s ? s : "")); }
inline double doubleValue(const char* s) { return doubleValue(std::string_view(s ? s : "")); }
inline bool boolValue(const char* s) { return boolValue(std::string_view(s ? s : "")); }

inline int64_t integerValue(const std::string& s) { return integerValue(std::string_view(s)); }
inline long long longLongValue(const std::string& s) { return longLongValue(std::string_view(s)); }
inline unsigned long long unsignedLongLongValue(const std::string& s) {
  return unsignedLongLongValue(std::string_view(s));
}
inline float floatValue(const std::string& s) { return floatValue(std::string_view(s)); }
inline double doubleValue(const std::string& s) { return doubleValue(std::string_view(s)); }
inline bool boolValue(const std::string& s) { return boolValue(std::string_view(s)); }

}  // namespace vor::ns
