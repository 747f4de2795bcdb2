// ASCII case for protocol text (header names, schemes, file extensions, keywords): only
// A-Z change, whatever the process's locale, and bytes of UTF-8 letters pass unchanged.
#pragma once

#include <string>
#include <string_view>

namespace vor {

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = asciiLower(c);
  return out;
}

}  // namespace vor
