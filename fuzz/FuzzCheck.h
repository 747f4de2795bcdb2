// What the fuzz targets share: stopping with a message when a property fails (libFuzzer
// then keeps the input as a crash), and a UTF-8 check for properties that only hold on
// valid text.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vorfuzz {

[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "property failed: %s\n", what.c_str());
  std::abort();
}

// The message is only formed when the property fails.
#define VORFUZZ_CHECK(ok, what) \
  do {                          \
    if (!(ok)) ::vorfuzz::fail(what); \
  } while (0)

// A value as text for a message, whatever bytes its strings hold.
template <class J>
std::string show(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

inline bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Equality of JSON values in which NaN equals NaN (property lists hold NaN reals).
// With `nearDates`, the seconds of {"$date": s} may differ in the last bits: keyed
// archives count from 2001, JSON from 1970, and each change of epoch rounds once.
template <class J>
bool sameValue(const J& a, const J& b, bool nearDates = false) {
  if (a.is_number_float() && b.is_number_float()) {
    double x = a.template get<double>(), y = b.template get<double>();
    return x == y || (x != x && y != y);
  }
  if (nearDates && a.is_object() && b.is_object() && a.size() == 1 && b.size() == 1 && a.contains("$date") &&
      b.contains("$date") && a.at("$date").is_number() && b.at("$date").is_number()) {
    double x = a.at("$date").template get<double>(), y = b.at("$date").template get<double>();
    double scale = std::max({std::fabs(x), std::fabs(y), 978307200.0});
    return x == y || (x != x && y != y) || std::fabs(x - y) <= 4 * scale * 0x1p-52;
  }
  if (a.is_number() && b.is_number()) return a == b;
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    auto i = a.begin(), j = b.begin();
    for (; i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !sameValue(i.value(), j.value(), nearDates)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (size_t k = 0; k < a.size(); ++k) {
      if (!sameValue(a[k], b[k], nearDates)) return false;
    }
    return true;
  }
  return a == b;
}

// Whether a string or key anywhere in `value` holds a NUL (which no property list
// written through libplist can keep).
template <class J>
bool holdsNul(const J& value) {
  if (value.is_string()) return value.template get_ref<const std::string&>().find('\0') != std::string::npos;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key().find('\0') != std::string::npos || holdsNul(it.value())) return true;
    }
  }
  if (value.is_array()) {
    for (const auto& v : value) {
      if (holdsNul(v)) return true;
    }
  }
  return false;
}

}  // namespace vorfuzz
