/*
 * Arithmetic on rectangles and affine transforms, passed and returned by value with no shared
 * state. The rectangle functions from CGRectStandardize to CGRectIntegral deal with the null
 * rectangle first and then work on non-negative sizes, so callers may pass rectangles with
 * negative width or height. Translating, scaling and rotating a transform all reduce to
 * CGAffineTransformConcat, so the order of its arguments decides what they mean.
 */
#include "platform/ui/UIGeometry.h"

#include <algorithm>

CGRect CGRectStandardize(CGRect r) {
  if (CGRectIsNull(r)) return r;
  // The origin moves before the sign is flipped, as it needs the negative width: x 10 with width
  // -4 becomes x 6 with width 4.
  if (r.size.width < 0) {
    r.origin.x += r.size.width;
    r.size.width = -r.size.width;
  }
  if (r.size.height < 0) {
    r.origin.y += r.size.height;
    r.size.height = -r.size.height;
  }
  return r;
}

bool CGRectContainsPoint(CGRect r, CGPoint p) {
  if (CGRectIsNull(r)) return false;
  r = CGRectStandardize(r);
  // The left and top edges are inside, the right and bottom ones outside, so a point on the border
  // of two adjacent rectangles is in just one. With x 0 and width 10, 0 is in and 10 is not. A
  // zero-area rectangle holds no point.
  return p.x >= r.origin.x && p.x < r.origin.x + r.size.width && p.y >= r.origin.y &&
         p.y < r.origin.y + r.size.height;
}

bool CGRectContainsRect(CGRect outer, CGRect inner) {
  if (CGRectIsNull(outer) || CGRectIsNull(inner)) return false;
  outer = CGRectStandardize(outer);
  inner = CGRectStandardize(inner);
  // Edges may coincide here, unlike for points, so a rectangle contains itself.
  return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y &&
         CGRectGetMaxX(inner) <= CGRectGetMaxX(outer) && CGRectGetMaxY(inner) <= CGRectGetMaxY(outer);
}

CGRect CGRectIntersection(CGRect a, CGRect b) {
  if (CGRectIsNull(a) || CGRectIsNull(b)) return CGRectNull;
  a = CGRectStandardize(a);
  b = CGRectStandardize(b);
  double x0 = std::max(a.origin.x, b.origin.x), y0 = std::max(a.origin.y, b.origin.y);
  double x1 = std::min(CGRectGetMaxX(a), CGRectGetMaxX(b));
  double y1 = std::min(CGRectGetMaxY(a), CGRectGetMaxY(b));
  // Spans 0 to 10 and 20 to 30 give x0 = 20 and x1 = 10, which means a gap.
  if (x1 < x0 || y1 < y0) return CGRectNull;
  // Touching edges give a zero-area rectangle, not null, as the platform does.
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

// Rectangles that merely touch have a zero-area intersection, which is empty, so they do not count
// as intersecting.
bool CGRectIntersectsRect(CGRect a, CGRect b) { return !CGRectIsEmpty(CGRectIntersection(a, b)); }

CGRect CGRectUnion(CGRect a, CGRect b) {
  // Null adds nothing to a union. A zero-area rectangle is not null and still stretches the result
  // to its position.
  if (CGRectIsNull(a)) return CGRectStandardize(b);
  if (CGRectIsNull(b)) return CGRectStandardize(a);
  a = CGRectStandardize(a);
  b = CGRectStandardize(b);
  double x0 = std::min(a.origin.x, b.origin.x), y0 = std::min(a.origin.y, b.origin.y);
  double x1 = std::max(CGRectGetMaxX(a), CGRectGetMaxX(b));
  double y1 = std::max(CGRectGetMaxY(a), CGRectGetMaxY(b));
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

CGRect CGRectInset(CGRect r, double dx, double dy) {
  if (CGRectIsNull(r)) return r;
  r = CGRectStandardize(r);
  r.origin.x += dx;
  r.origin.y += dy;
  r.size.width -= 2 * dx;
  r.size.height -= 2 * dy;
  // Width 10 with dx 5 leaves 0, which is kept; dx 6 leaves -2, which gives null. Negative insets
  // grow the rectangle.
  if (r.size.width < 0 || r.size.height < 0) return CGRectNull;
  return r;
}

CGRect CGRectOffset(CGRect r, double dx, double dy) {
  if (CGRectIsNull(r)) return r;
  r = CGRectStandardize(r);
  r.origin.x += dx;
  r.origin.y += dy;
  return r;
}

CGRect CGRectIntegral(CGRect r) {
  if (CGRectIsNull(r)) return r;
  r = CGRectStandardize(r);
  // The edges are rounded outwards, not the size: x 1.5 with width 2 spans 1.5 to 3.5 and becomes
  // 1 to 4, width 3.
  double x0 = std::floor(r.origin.x), y0 = std::floor(r.origin.y);
  double x1 = std::ceil(CGRectGetMaxX(r)), y1 = std::ceil(CGRectGetMaxY(r));
  return CGRectMake(x0, y0, x1 - x0, y1 - y0);
}

// Works on the rectangle as given, without standardizing. Insets larger than the rectangle leave a
// negative size rather than null: width 10 with 6 on both sides gives -2.
CGRect UIEdgeInsetsInsetRect(CGRect r, UIEdgeInsets in) {
  r.origin.x += in.left;
  r.origin.y += in.top;
  r.size.width -= in.left + in.right;
  r.size.height -= in.top + in.bottom;
  return r;
}

CGAffineTransform CGAffineTransformMake(double a, double b, double c, double d, double tx, double ty) {
  return {a, b, c, d, tx, ty};
}
CGAffineTransform CGAffineTransformMakeTranslation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
CGAffineTransform CGAffineTransformMakeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
CGAffineTransform CGAffineTransformMakeRotation(double angle) {
  double c = std::cos(angle), s = std::sin(angle);
  return {c, s, -s, c, 0, 0};
}

// Row-vector convention: p' = p * M with M = [a b 0; c d 0; tx ty 1].
CGAffineTransform CGAffineTransformConcat(CGAffineTransform t1, CGAffineTransform t2) {
  // The result applies t1 first and t2 second, so swapping the arguments generally changes it.
  return {t1.a * t2.a + t1.b * t2.c,
          t1.a * t2.b + t1.b * t2.d,
          t1.c * t2.a + t1.d * t2.c,
          t1.c * t2.b + t1.d * t2.d,
          t1.tx * t2.a + t1.ty * t2.c + t2.tx,
          t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}
// The new step acts before t. With t scaling by 2 and tx 10, x = 1 goes to 11 and then to 22, not
// to 12.
CGAffineTransform CGAffineTransformTranslate(CGAffineTransform t, double tx, double ty) {
  return CGAffineTransformConcat(CGAffineTransformMakeTranslation(tx, ty), t);
}
CGAffineTransform CGAffineTransformScale(CGAffineTransform t, double sx, double sy) {
  return CGAffineTransformConcat(CGAffineTransformMakeScale(sx, sy), t);
}
CGAffineTransform CGAffineTransformRotate(CGAffineTransform t, double angle) {
  return CGAffineTransformConcat(CGAffineTransformMakeRotation(angle), t);
}

bool CGAffineTransformIsInvertible(CGAffineTransform t) {
  double det = t.a * t.d - t.b * t.c;
  return det != 0 && std::isfinite(det);
}

CGAffineTransform CGAffineTransformInvert(CGAffineTransform t) {
  double det = t.a * t.d - t.b * t.c;
  // Without an inverse the input comes back unchanged, so a caller that must tell the cases apart
  // asks CGAffineTransformIsInvertible, which makes the same test.
  if (det == 0 || !std::isfinite(det)) return t;
  double a = t.d / det, b = -t.b / det, c = -t.c / det, d = t.a / det;
  // The translation is undone through the inverted matrix. Scale 2 with tx 10 takes 1 to 12; its
  // inverse has a = 0.5 and tx = -5, which takes 12 back to 1.
  return {a, b, c, d, -(t.tx * a + t.ty * c), -(t.tx * b + t.ty * d)};
}

CGPoint CGPointApplyAffineTransform(CGPoint p, CGAffineTransform t) {
  return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty};
}

CGSize CGSizeApplyAffineTransform(CGSize s, CGAffineTransform t) {
  // Translation is left out because a size has no position. Components can turn negative: a
  // quarter turn makes 10 by 20 into about -20 by 10.
  return {t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height};
}

CGRect CGRectApplyAffineTransform(CGRect r, CGAffineTransform t) {
  // Goes through the corners because under rotation or skew a mapped origin and size would not
  // describe the area covered.
  return CGRectMapCorners(r, [&](CGPoint p) { return CGPointApplyAffineTransform(p, t); });
}
