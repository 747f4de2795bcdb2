/*
 * Turns CSS colour text into a UIColor and back. The reader lower-cases and trims its input first,
 * then tries the forms in turn: "#" digits, the two function forms, the table of names. A text
 * that starts like one form but breaks its rules gives null. Components are held as fractions of
 * 1, so the 0-255 numbers are divided on the way in and multiplied and rounded on the way out.
 */
#include "core/data/QXColorCSS.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Knows lower-case letters alone, which is enough because qx_colorWithCSS lower-cases the text
// first. -1 marks a character that is no hex digit.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Numbers separated by commas; nothing when one is not a plain number.
bool readNumbers(std::string_view body, std::vector<double>& out) {
  std::string text(body);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string part = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    part.erase(std::remove_if(part.begin(), part.end(), [](unsigned char c) { return std::isspace(c); }), part.end());
    // An empty part is refused, so "1,,2" and the trailing comma of "1,2," both fail.
    if (part.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(part.c_str(), &end);
    // strtod stops at the first character it cannot use, so stopping short of the end means stray
    // text such as "12px". Infinity and NaN parse as numbers and need their own check.
    if (end != part.c_str() + part.size() || !std::isfinite(v)) return false;
    out.push_back(v);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return true;
}

}  // namespace

rt::Ref<UIColor> qx_colorWithCSS(std::string_view css) {
  std::string s;
  for (char c : css) s.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  s.erase(0, s.find_first_not_of(" \t\r\n"));
  // For a text of nothing but white space the line above has already erased it all; npos + 1 is
  // then 0, and erasing from 0 in an empty string is valid.
  s.erase(s.find_last_not_of(" \t\r\n") + 1);
  if (s.empty()) return nullptr;
  if (s[0] == '#') {
    std::string h = s.substr(1);
    if (!std::all_of(h.begin(), h.end(), [](char c) { return hexDigit(c) >= 0; })) return nullptr;
    // Alpha starts at 255, so the forms without an alpha digit come out opaque.
    double c[4] = {0, 0, 0, 255};
    if (h.size() == 3 || h.size() == 4) {
      // One digit stands for the same digit twice: "8" is 8 * 17 = 136, which is 0x88, and "f" is
      // 255.
      for (size_t i = 0; i < h.size(); ++i) c[i] = hexDigit(h[i]) * 17;
    } else if (h.size() == 6 || h.size() == 8) {
      for (size_t i = 0; i < h.size() / 2; ++i) c[i] = hexDigit(h[2 * i]) * 16 + hexDigit(h[2 * i + 1]);
    } else {
      return nullptr;
    }
    return rt::make<UIColor>(c[0] / 255, c[1] / 255, c[2] / 255, c[3] / 255);
  }
  for (const char* fn : {"rgba(", "rgb("}) {
    std::string_view f(fn);
    if (s.compare(0, f.size(), f) != 0 || s.back() != ')') continue;
    std::vector<double> n;
    if (!readNumbers(std::string_view(s).substr(f.size(), s.size() - f.size() - 1), n)) return nullptr;
    // The count must fit the function's name: "rgb(1,2,3,1)" and "rgba(1,2,3)" both give null.
    if (n.size() != (f == "rgba(" ? 4u : 3u)) return nullptr;
    return rt::make<UIColor>(n[0] / 255, n[1] / 255, n[2] / 255, n.size() == 4 ? n[3] : 1.0);
  }
  static const struct {
    const char* name;
    double r, g, b, a;
  } names[] = {{"black", 0, 0, 0, 1},  {"white", 1, 1, 1, 1},  {"red", 1, 0, 0, 1},  {"green", 0, 128 / 255.0, 0, 1},
               {"blue", 0, 0, 1, 1},   {"yellow", 1, 1, 0, 1}, {"gray", 128 / 255.0, 128 / 255.0, 128 / 255.0, 1},
               {"transparent", 0, 0, 0, 0}};
  for (const auto& n : names) {
    if (s == n.name) return rt::make<UIColor>(n.r, n.g, n.b, n.a);
  }
  return nullptr;
}

std::string qx_CSSColor(const UIColor& color, bool withAlpha) {
  const auto& c = color.components();
  // Rounds to the nearest step: 0.5 * 255 = 127.5 becomes 128, written "80" in hex.
  auto byte = [](double v) { return static_cast<int>(std::lround(v * 255)); };
  char buf[64];
  if (withAlpha) {
    std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%g)", byte(c.red), byte(c.green), byte(c.blue), c.alpha);
  } else {
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", byte(c.red), byte(c.green), byte(c.blue));
  }
  return buf;
}
