/*
 * Measures and compares UTF-8 text and registers the string selectors.
 */
#include "runtime/NSString.h"

uint64_t NSString::length() const noexcept {
  uint64_t units = 0;
  for (unsigned char c : text_) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // "é" is C3 A9 and adds 1; a four-byte emoji starting with F0 adds 2, so the pair has length
    // 3.
    units += c >= 0xF0 ? 2 : 1;        // four-byte sequences are surrogate pairs
  }
  return units;
}

bool NSString::isEqualToString(const NSString* other) const noexcept {
  // Null equals nothing, not even an empty string.
  return other && other->text_ == text_;
}

RT_DEFINE(NSString, rt::Object, [](auto& b) {
  b.template classMethod<[](const char* utf8) { return rt::make<NSString>(utf8); }>(
       "stringWithUTF8String:")
      .template method<&NSString::length>("length")
      .template method<&NSString::UTF8String>("UTF8String")
      .template method<&NSString::isEqualToString>("isEqualToString:");
})
