// The platform's plain geometry values. Layout matches the platform's so the runtime
// can encode them ("{CGRect={CGPoint=dd}{CGSize=dd}}") and copy them by value.
#pragma once

#include <cstdint>

struct CGPoint {
  double x = 0, y = 0;
  friend bool operator==(const CGPoint&, const CGPoint&) = default;
};
struct CGSize {
  double width = 0, height = 0;
  friend bool operator==(const CGSize&, const CGSize&) = default;
};
struct CGRect {
  CGPoint origin;
  CGSize size;
  friend bool operator==(const CGRect&, const CGRect&) = default;
};
struct CGAffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  friend bool operator==(const CGAffineTransform&, const CGAffineTransform&) = default;
};
struct NSRange {
  uint64_t location = 0, length = 0;
  friend bool operator==(const NSRange&, const NSRange&) = default;
};

inline constexpr CGRect CGRectMake(double x, double y, double w, double h) { return {{x, y}, {w, h}}; }
inline constexpr CGPoint CGPointMake(double x, double y) { return {x, y}; }
inline constexpr CGSize CGSizeMake(double w, double h) { return {w, h}; }
inline constexpr CGAffineTransform CGAffineTransformIdentity{};
