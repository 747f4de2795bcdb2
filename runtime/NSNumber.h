// NSNumber: a boxed boolean, signed or unsigned 64-bit integer, or double; the kind is
// kept, so JSON true, 1 and 1.0 stay apart.
//
// Readings convert like the platform: between integers by two's complement (bits
// kept), floating to integer toward zero and saturating (NaN gives 0), booleans as 1/0.
// `isEqualToNumber:` compares values across kinds (@YES equals @1 and @1.0).
// Registered: +numberWithBool:, +numberWithInt:, +numberWithInteger:,
// +numberWithUnsignedLongLong:, +numberWithDouble:, -boolValue, -intValue,
// -integerValue, -longLongValue, -unsignedLongLongValue, -floatValue, -doubleValue,
// -stringValue, -isEqualToNumber:, -description.
// Threads: immutable.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "runtime/Class.h"

class NSString;

class NSNumber : public rt::Object {
  RT_DECLARE(NSNumber)
  enum class Kind { Bool, Int, UInt, Double };

  NSNumber() = default;  // integer 0
  template <class T, class = std::enable_if_t<std::is_arithmetic_v<T>>>
  explicit NSNumber(T v) {
    if constexpr (std::is_same_v<T, bool>) {
      kind_ = Kind::Bool;
      i_ = v;
    } else if constexpr (std::is_floating_point_v<T>) {
      kind_ = Kind::Double;
      d_ = static_cast<double>(v);
    } else if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Int;
      i_ = v;
    } else {
      kind_ = Kind::UInt;
      u_ = v;
    }
  }

  Kind kind() const noexcept { return kind_; }

  bool boolValue() const noexcept;
  int32_t intValue() const noexcept { return static_cast<int32_t>(longLongValue()); }
  int64_t integerValue() const noexcept { return longLongValue(); }
  int64_t longLongValue() const noexcept;
  uint64_t unsignedLongLongValue() const noexcept;
  float floatValue() const noexcept { return static_cast<float>(doubleValue()); }
  double doubleValue() const noexcept;
  rt::Ref<NSString> stringValue() const;
  bool isEqualToNumber(const NSNumber* other) const noexcept;
  std::string describe() const override;

 private:
  Kind kind_ = Kind::Int;
  union {
    int64_t i_ = 0;
    uint64_t u_;
    double d_;
  };
};
