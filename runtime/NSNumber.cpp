/*
 * Implements reading, comparing and printing of boxed numbers. Each method switches on kind_ and
 * reads only the union member which that kind fills: i_ for Bool and Int, u_ for UInt, d_ for
 * Double. Conversions from double go through the two saturating helpers, because a plain cast of
 * an out-of-range value is undefined.
 */
#include "runtime/NSNumber.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "runtime/NSString.h"

namespace {

int64_t saturatedInt(double d) {
  if (std::isnan(d)) return 0;
  // Both bounds are powers of two and exact as doubles. INT64_MAX is not, so the upper test uses
  // 2^63 itself; whatever passes both tests fits the cast.
  if (d <= -0x1p63) return std::numeric_limits<int64_t>::min();
  if (d >= 0x1p63) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(d);
}

uint64_t saturatedUInt(double d) {
  // Negative values go through the signed conversion and keep its bits: -1.5 becomes -1 and then
  // 2^64 - 1. Values between -1 and 0 truncate to 0, and NaN fails the comparison and also gives
  // 0.
  if (std::isnan(d) || d <= 0) return d <= -1 ? static_cast<uint64_t>(saturatedInt(d)) : 0;
  if (d >= 0x1p64) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(d);
}

}  // namespace

bool NSNumber::boolValue() const noexcept {
  switch (kind_) {
    case Kind::Bool:
    case Kind::Int: return i_ != 0;
    case Kind::UInt: return u_ != 0;
    // NaN compares unequal to 0 and so reads as true.
    case Kind::Double: return d_ != 0;
  }
  return false;
}

int64_t NSNumber::longLongValue() const noexcept {
  switch (kind_) {
    case Kind::Bool:
    case Kind::Int: return i_;
    case Kind::UInt: return static_cast<int64_t>(u_);
    case Kind::Double: return saturatedInt(d_);
  }
  return 0;
}

uint64_t NSNumber::unsignedLongLongValue() const noexcept {
  switch (kind_) {
    case Kind::Bool:
    case Kind::Int: return static_cast<uint64_t>(i_);
    case Kind::UInt: return u_;
    case Kind::Double: return saturatedUInt(d_);
  }
  return 0;
}

double NSNumber::doubleValue() const noexcept {
  switch (kind_) {
    case Kind::Bool:
    case Kind::Int: return static_cast<double>(i_);
    case Kind::UInt: return static_cast<double>(u_);
    case Kind::Double: return d_;
  }
  return 0;
}

rt::Ref<NSString> NSNumber::stringValue() const { return rt::str(describe()); }

bool NSNumber::isEqualToNumber(const NSNumber* other) const noexcept {
  if (!other) return false;
  // One double is enough to compare both sides as doubles; NaN then equals nothing, itself
  // included.
  if (kind_ == Kind::Double || other->kind_ == Kind::Double) {
    return doubleValue() == other->doubleValue();
  }
  // The signs are compared as well as the bits, because Int -1 and UInt 2^64 - 1 have the same 64
  // bits but different values.
  bool negA = kind_ != Kind::UInt && i_ < 0;
  bool negB = other->kind_ != Kind::UInt && other->i_ < 0;
  return negA == negB && unsignedLongLongValue() == other->unsignedLongLongValue();
}

// Booleans print as 1 or 0. Doubles use the shortest text that reads back to the same value, so
// 1.0 prints as "1". to_chars writes no terminator, so the string ends at r.ptr.
std::string NSNumber::describe() const {
  char buf[64];
  std::to_chars_result r{};
  switch (kind_) {
    case Kind::Bool:
    case Kind::Int: r = std::to_chars(buf, buf + sizeof buf, i_); break;
    case Kind::UInt: r = std::to_chars(buf, buf + sizeof buf, u_); break;
    case Kind::Double:
      if (std::isnan(d_)) return "nan";
      if (std::isinf(d_)) return d_ > 0 ? "inf" : "-inf";
      r = std::to_chars(buf, buf + sizeof buf, d_);
      break;
  }
  return std::string(buf, r.ptr);
}

// The parameter type of each lambda selects the kind that the NSNumber constructor stores, so
// changing bool to int here would lose the Bool kind.
RT_DEFINE(NSNumber, rt::Object, [](auto& b) {
  b.template classMethod<[](bool v) { return rt::make<NSNumber>(v); }>("numberWithBool:")
      .template classMethod<[](int v) { return rt::make<NSNumber>(v); }>("numberWithInt:")
      .template classMethod<[](int64_t v) { return rt::make<NSNumber>(v); }>("numberWithInteger:")
      .template classMethod<[](uint64_t v) { return rt::make<NSNumber>(v); }>(
          "numberWithUnsignedLongLong:")
      .template classMethod<[](double v) { return rt::make<NSNumber>(v); }>("numberWithDouble:")
      .template method<&NSNumber::boolValue>("boolValue")
      .template method<&NSNumber::intValue>("intValue")
      .template method<&NSNumber::integerValue>("integerValue")
      .template method<&NSNumber::longLongValue>("longLongValue")
      .template method<&NSNumber::unsignedLongLongValue>("unsignedLongLongValue")
      .template method<&NSNumber::floatValue>("floatValue")
      .template method<&NSNumber::doubleValue>("doubleValue")
      .template method<&NSNumber::stringValue>("stringValue")
      .template method<&NSNumber::isEqualToNumber>("isEqualToNumber:");
})
