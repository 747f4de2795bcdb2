// NSUUID: a 128-bit identifier. A new one (alloc/init, +UUID) is a random version-4
// UUID from the system's random source.
// Registered: +UUID, -initWithUUIDString: (nil for a malformed text), -UUIDString
// (upper-case 8-4-4-4-12), -description.
// Threads: immutable once initialised.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/Class.h"

class NSString;

class NSUUID : public rt::Object {
  RT_DECLARE(NSUUID)
  NSUUID();  // random
  explicit NSUUID(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // The bytes of "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" (any letter case), or nullopt.
  static std::optional<std::array<uint8_t, 16>> parse(std::string_view text);

  const std::array<uint8_t, 16>& bytes() const noexcept { return bytes_; }
  std::string text() const;

  rt::Ref<NSUUID> initWithUUIDString(const NSString* text);
  rt::Ref<NSString> UUIDString() const;
  std::string describe() const override { return text(); }

 private:
  std::array<uint8_t, 16> bytes_{};
};
