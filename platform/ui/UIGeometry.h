// The platform's geometry helpers over the plain values in runtime/Geometry.h: edge
// insets, rectangle arithmetic and affine transforms.
//
// Rectangles follow the platform's rules: a rectangle with a negative width or height
// is standardised first by every function that reads its edges; the null rectangle
// (CGRectNull, infinite origin) is what an empty intersection gives, and a union with
// it gives the other rectangle. Containment is half open: a point on the max edge is
// outside.
//
// Threads: pure functions of their arguments.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/Geometry.h"

struct UIEdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  friend bool operator==(const UIEdgeInsets&, const UIEdgeInsets&) = default;
};

inline constexpr UIEdgeInsets UIEdgeInsetsMake(double top, double left, double bottom, double right) {
  return {top, left, bottom, right};
}
inline constexpr UIEdgeInsets UIEdgeInsetsZero{};
inline bool UIEdgeInsetsEqualToEdgeInsets(UIEdgeInsets a, UIEdgeInsets b) { return a == b; }

inline constexpr CGPoint CGPointZero{};
inline constexpr CGSize CGSizeZero{};
inline constexpr CGRect CGRectZero{};
inline constexpr CGRect CGRectNull{{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()},
                                   {0, 0}};

inline bool CGPointEqualToPoint(CGPoint a, CGPoint b) { return a == b; }
inline bool CGSizeEqualToSize(CGSize a, CGSize b) { return a == b; }
inline bool CGRectEqualToRect(CGRect a, CGRect b);

CGRect CGRectStandardize(CGRect r);
inline bool CGRectIsNull(CGRect r) { return std::isinf(r.origin.x) || std::isinf(r.origin.y); }
// Null, or zero (or negative) area.
inline bool CGRectIsEmpty(CGRect r) { return CGRectIsNull(r) || r.size.width == 0 || r.size.height == 0; }

inline double CGRectGetMinX(CGRect r) { return CGRectStandardize(r).origin.x; }
inline double CGRectGetMinY(CGRect r) { return CGRectStandardize(r).origin.y; }
inline double CGRectGetWidth(CGRect r) { return std::abs(r.size.width); }
inline double CGRectGetHeight(CGRect r) { return std::abs(r.size.height); }
inline double CGRectGetMaxX(CGRect r) { return CGRectGetMinX(r) + CGRectGetWidth(r); }
inline double CGRectGetMaxY(CGRect r) { return CGRectGetMinY(r) + CGRectGetHeight(r); }
inline double CGRectGetMidX(CGRect r) { return CGRectGetMinX(r) + CGRectGetWidth(r) / 2; }
inline double CGRectGetMidY(CGRect r) { return CGRectGetMinY(r) + CGRectGetHeight(r) / 2; }

inline bool CGRectEqualToRect(CGRect a, CGRect b) {
  if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectIsNull(a) && CGRectIsNull(b);
  return CGRectStandardize(a) == CGRectStandardize(b);
}

bool CGRectContainsPoint(CGRect r, CGPoint p);
bool CGRectContainsRect(CGRect outer, CGRect inner);
bool CGRectIntersectsRect(CGRect a, CGRect b);
// CGRectNull when the two are apart; touching edges give a zero-area rectangle.
CGRect CGRectIntersection(CGRect a, CGRect b);
CGRect CGRectUnion(CGRect a, CGRect b);
// Positive dx/dy shrink; a rectangle inset past its size becomes CGRectNull.
CGRect CGRectInset(CGRect r, double dx, double dy);
CGRect CGRectOffset(CGRect r, double dx, double dy);
// The smallest rectangle with integral edges that contains `r`.
CGRect CGRectIntegral(CGRect r);
CGRect UIEdgeInsetsInsetRect(CGRect r, UIEdgeInsets insets);

CGAffineTransform CGAffineTransformMake(double a, double b, double c, double d, double tx, double ty);
CGAffineTransform CGAffineTransformMakeTranslation(double tx, double ty);
CGAffineTransform CGAffineTransformMakeScale(double sx, double sy);
// Radians; positive turns +x towards +y (clockwise on screen, where y points down).
CGAffineTransform CGAffineTransformMakeRotation(double angle);
// `t1` then `t2`.
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2);
// The transformation applied before `t` (the platform's order: the new step is
// applied first, then `t`).
CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, double tx, double ty);
CGAffineTransform CGAffineTransformScale(CGAffineTransform t, double sx, double sy);
CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, double angle);
// A non-invertible transform is returned unchanged, as the platform does.
CGAffineTransform CGAffineTransformInvert(CGAffineTransform t);
bool CGAffineTransformIsInvertible(CGAffineTransform t);
inline bool CGAffineTransformIsIdentity(CGAffineTransform t) { return t == CGAffineTransformIdentity; }
inline bool CGAffineTransformEqualToTransform(CGAffineTransform a, CGAffineTransform b) { return a == b; }

CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t);
// Linear part only (no translation).
CGSize CGSizeApplyAffineTransform(CGSize s, CGAffineTransform t);
// The bounding box of the transformed corners.
CGRect CGRectApplyAffineTransform(CGRect r, CGAffineTransform t);

// The bounding box of a rectangle's four corners, each mapped by `map` (a transform or a
// conversion between views, either of which may rotate). A null rectangle stays null.
template <class Map>
CGRect CGRectMapCorners(CGRect r, Map map) {
  if (CGRectIsNull(r)) return r;
  r = CGRectStandardize(r);
  const CGPoint corners[4] = {r.origin,
                              {CGRectGetMaxX(r), r.origin.y},
                              {r.origin.x, CGRectGetMaxY(r)},
                              {CGRectGetMaxX(r), CGRectGetMaxY(r)}};
  CGPoint first = map(corners[0]);
  double x0 = first.x, y0 = first.y, x1 = x0, y1 = y0;
  for (int i = 1; i < 4; ++i) {
    CGPoint p = map(corners[i]);
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}
