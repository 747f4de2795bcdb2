// NSString: immutable text, kept as UTF-8.
//
// Registered: +stringWithUTF8String:, -length (UTF-16 code units, as the platform
// counts), -UTF8String (valid while the string lives), -isEqualToString:, -description.
// Numeric readings of text ("12abc" → 12) live in vor::ns, not here.
// Threads: immutable, so any thread may read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/Class.h"

class NSString : public rt::Object {
  RT_DECLARE(NSString)
  NSString() = default;
  explicit NSString(std::string utf8) : text_(std::move(utf8)) {}
  explicit NSString(std::string_view utf8) : text_(utf8) {}
  explicit NSString(const char* utf8) : text_(utf8 ? utf8 : "") {}

  const std::string& utf8() const noexcept { return text_; }

  uint64_t length() const noexcept;
  const char* UTF8String() const noexcept { return text_.c_str(); }
  bool isEqualToString(const NSString* other) const noexcept;
  std::string describe() const override { return text_; }

 private:
  std::string text_;
};

namespace rt {
// A new string object; the usual way to pass text to a registered method.
inline Ref<NSString> str(std::string_view utf8) { return make<NSString>(utf8); }
}  // namespace rt
