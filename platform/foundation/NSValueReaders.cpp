/*
 * Reads numbers and truth values leniently from text and from JSON, giving a result for malformed
 * input instead of an error. Text integers go through scanInteger, which saturates, and are then
 * clamped to the signed or unsigned range; text reals are cut out by leadingReal before the C
 * library converts them. The JSON overloads share readJson, which picks a conversion by the stored
 * type and sends strings back to the text overloads, so both routes follow the same rules for
 * text.
 */
#include "platform/foundation/NSValueReaders.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>

namespace vor::ns {

namespace {

using ull = unsigned long long;

// Powers of two are exact as doubles. The largest 64-bit integers are not and would round up to
// these, so the range checks compare against these with >=.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
// The smallest magnitude that rounds to infinity as a float.
constexpr double kFloatOverflow = 0x1.ffffffp127;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view skipSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) ++i;
  return s.substr(i);
}

// Only `s` is folded to lower case, so `word` must be given in lower case. The folding is ASCII
// only and does not depend on the locale.
bool startsWithNoCase(std::string_view s, std::string_view word) {
  if (s.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

struct IntScan {
  bool negative = false;
  ull magnitude = 0;  // saturated at the unsigned maximum
};

IntScan scanInteger(std::string_view s) {
  IntScan r;
  s = skipSpace(s);
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    r.negative = s[0] == '-';
    s.remove_prefix(1);
  }
  constexpr ull kMax = std::numeric_limits<ull>::max();
  for (char c : s) {
    if (!isDigit(c)) break;
    ull d = ull(c - '0');
    // The test comes before the multiplication, so nothing wraps. The maximum ends in 1615: after
    // the digits 1844674407370955161 a 5 still fits exactly, while a 6 saturates. Once saturated,
    // the value stays there for any further digits.
    r.magnitude = r.magnitude > (kMax - d) / 10 ? kMax : r.magnitude * 10 + d;
  }
  return r;
}

long long toSigned(const IntScan& r) {
  constexpr ull kMaxPositive = ull(std::numeric_limits<long long>::max());
  if (!r.negative)
    return r.magnitude > kMaxPositive ? std::numeric_limits<long long>::max()
                                      : (long long)r.magnitude;
  // A magnitude of exactly 2^63 also lands here, and the minimum is its true value. The negation
  // below therefore only sees magnitudes that a signed value can hold.
  if (r.magnitude > kMaxPositive) return std::numeric_limits<long long>::min();
  return -(long long)r.magnitude;
}

ull toUnsigned(const IntScan& r) { return r.negative ? 0 : r.magnitude; }

// The leading real number of `s` (sign, digits, optional point and exponent), or an
// empty string when none leads it.
std::string leadingReal(std::string_view s) {
  s = skipSpace(s);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t intStart = i;
  while (i < s.size() && isDigit(s[i])) ++i;
  bool digits = i > intStart;
  if (i < s.size() && s[i] == '.') {
    size_t j = i + 1;
    while (j < s.size() && isDigit(s[j])) ++j;
    // Digits on one side of the point are enough: "5." and ".5" are numbers, a lone "." is not.
    if (digits || j > i + 1) {
      digits = true;
      i = j;
    }
  }
  if (!digits) return {};
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    size_t k = j;
    while (k < s.size() && isDigit(s[k])) ++k;
    // The exponent counts only if it has digits, so "1e+" reads as "1".
    if (k > j) i = k;
  }
  // The copy gives the C conversion a terminated string and nothing beyond the accepted form:
  // "0x10" is cut to "0" and never read as hexadecimal, and "inf" or "nan" never reach it.
  return std::string(s.substr(0, i));
}

// Numbers are read the same whatever locale the process set.
locale_t cLocale() {
  // Made once on first use and kept for the life of the process. Under a locale with a decimal
  // comma, "1.5" could otherwise be read as 1.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return loc;
}

long long truncToSigned(double d) {
  // NaN must be caught first: it fails both comparisons below and would reach the cast, which is
  // undefined for it. The limits guard the cast in the same way.
  if (std::isnan(d)) return 0;
  if (d >= kTwo63) return std::numeric_limits<long long>::max();
  if (d <= -kTwo63) return std::numeric_limits<long long>::min();
  return (long long)d;
}

ull truncToUnsigned(double d) {
  // Everything below 1 gives 0, fractions such as 0.9 and negative values alike, which keeps
  // negative numbers away from the unsigned cast.
  if (std::isnan(d) || d < 1) return 0;
  if (d >= kTwo64) return std::numeric_limits<ull>::max();
  return (ull)d;
}

float narrow(double d) {
  if (std::isnan(d)) return std::numeric_limits<float>::quiet_NaN();
  // Infinity is returned explicitly with the sign of `d`, rather than left to an out-of-range
  // cast: 1e39 gives infinity, -1e39 negative infinity.
  if (std::fabs(d) >= kFloatOverflow) return d > 0 ? HUGE_VALF : -HUGE_VALF;
  return float(d);
}

// Reads a scalar JSON value through the three conversions; non-scalars give `def`.
template <class T, class FromInt, class FromUnsigned, class FromReal, class FromString>
T readJson(const Json& v, T def, FromInt fromInt, FromUnsigned fromUnsigned, FromReal fromReal,
           FromString fromString) {
  // The default is for values such as null, arrays and objects. A string without a number does not
  // get it: "abc" goes to the text reader and gives 0 or false.
  switch (v.type()) {
    case Json::value_t::boolean:
      return fromInt(v.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return fromInt(v.get<int64_t>());
    case Json::value_t::number_unsigned:
      return fromUnsigned(v.get<uint64_t>());
    case Json::value_t::number_float:
      return fromReal(v.get<double>());
    case Json::value_t::string:
      return fromString(std::string_view(v.get_ref<const std::string&>()));
    default:
      return def;
  }
}

}  // namespace

long long longLongValue(std::string_view s) { return toSigned(scanInteger(s)); }
int64_t integerValue(std::string_view s) { return longLongValue(s); }
unsigned long long unsignedLongLongValue(std::string_view s) { return toUnsigned(scanInteger(s)); }

double doubleValue(std::string_view s) {
  std::string text = leadingReal(s);
  return text.empty() ? 0.0 : strtod_l(text.c_str(), nullptr, cLocale());
}

float floatValue(std::string_view s) {
  std::string text = leadingReal(s);
  // Parsed straight to float, because going through double would round twice and could change the
  // last bit.
  return text.empty() ? 0.0f : strtof_l(text.c_str(), nullptr, cLocale());
}

bool boolValue(std::string_view s) {
  s = skipSpace(s);
  // Only the start is compared, so "yesterday" is true as well; a bare "y" is not.
  if (startsWithNoCase(s, "true") || startsWithNoCase(s, "yes")) return true;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  while (!s.empty() && s[0] == '0') s.remove_prefix(1);
  // After the sign and leading zeros a digit from 1 to 9 must follow: "-007" is true, but "0.5"
  // stops at the point and is false.
  return !s.empty() && s[0] >= '1' && s[0] <= '9';
}

long long longLongValue(const Json& v, long long def) {
  return readJson<long long>(
      v, def, [](int64_t i) { return (long long)i; },
      [](uint64_t u) {
        // Clamped before the cast, since a stored unsigned value can exceed the signed maximum.
        return u > uint64_t(std::numeric_limits<long long>::max())
                   ? std::numeric_limits<long long>::max()
                   : (long long)u;
      },
      truncToSigned, [](std::string_view s) { return longLongValue(s); });
}

int64_t integerValue(const Json& v, int64_t def) { return longLongValue(v, def); }

unsigned long long unsignedLongLongValue(const Json& v, unsigned long long def) {
  return readJson<ull>(
      v, def, [](int64_t i) { return i < 0 ? 0ull : ull(i); }, [](uint64_t u) { return ull(u); },
      truncToUnsigned, [](std::string_view s) { return unsignedLongLongValue(s); });
}

double doubleValue(const Json& v, double def) {
  return readJson<double>(
      v, def, [](int64_t i) { return double(i); }, [](uint64_t u) { return double(u); },
      [](double d) { return d; }, [](std::string_view s) { return doubleValue(s); });
}

float floatValue(const Json& v, float def) {
  return readJson<float>(
      v, def, [](int64_t i) { return float(i); }, [](uint64_t u) { return float(u); }, narrow,
      [](std::string_view s) { return floatValue(s); });
}

bool boolValue(const Json& v, bool def) {
  // NaN compares unequal to 0, so it is excluded by name. A JSON number 0.5 is true here, unlike
  // the string "0.5", which follows the text rule.
  return readJson<bool>(
      v, def, [](int64_t i) { return i != 0; }, [](uint64_t u) { return u != 0; },
      [](double d) { return !std::isnan(d) && d != 0; },
      [](std::string_view s) { return boolValue(s); });
}

}  // namespace vor::ns
