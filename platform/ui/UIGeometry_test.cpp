/*
 * Checks rectangle arithmetic and affine transforms against values worked out by hand. Rectangle
 * cases sit in a table that is computed first and then compared in one loop. Transform cases push
 * a point through a matrix, because the order of composition shows in where the point lands.
 */
#include "platform/ui/UIGeometry.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

// Infinity minus infinity is not a number, so an expected null rectangle is checked with
// CGRectIsNull instead of by difference.
void expectRect(CGRect actual, CGRect expected, const char* what) {
  if (CGRectIsNull(expected)) {
    EXPECT_TRUE(CGRectIsNull(actual)) << what;
    return;
  }
  EXPECT_NEAR(actual.origin.x, expected.origin.x, 1e-9) << what;
  EXPECT_NEAR(actual.origin.y, expected.origin.y, 1e-9) << what;
  EXPECT_NEAR(actual.size.width, expected.size.width, 1e-9) << what;
  EXPECT_NEAR(actual.size.height, expected.size.height, 1e-9) << what;
}

TEST(UIGeometry, RectArithmetic) {
  const CGRect a = CGRectMake(0, 0, 10, 10);
  // Worked values: the union spans x 0 to 25 and y -5 to 10; an inset of 6 per side leaves 10 - 12
  // = -2, hence null; the edge insets leave 10 - 2 - 4 = 4 by 10 - 1 - 3 = 6.
  struct Case {
    const char* what;
    CGRect actual, expected;
  } cases[] = {
      {"overlap", CGRectIntersection(a, CGRectMake(5, 5, 10, 10)), CGRectMake(5, 5, 5, 5)},
      {"apart", CGRectIntersection(a, CGRectMake(20, 0, 5, 5)), CGRectNull},
      {"touching edge", CGRectIntersection(a, CGRectMake(10, 0, 5, 5)), CGRectMake(10, 0, 0, 5)},
      {"negative size standardised", CGRectIntersection(CGRectMake(10, 10, -10, -10), a), a},
      {"union", CGRectUnion(a, CGRectMake(20, -5, 5, 5)), CGRectMake(0, -5, 25, 15)},
      {"union with null", CGRectUnion(CGRectNull, a), a},
      {"inset", CGRectInset(a, 2, 3), CGRectMake(2, 3, 6, 4)},
      {"inset past size", CGRectInset(a, 6, 0), CGRectNull},
      {"outset", CGRectInset(a, -1, -1), CGRectMake(-1, -1, 12, 12)},
      {"integral", CGRectIntegral(CGRectMake(0.5, -0.5, 1.2, 1.0)), CGRectMake(0, -1, 2, 2)},
      {"edge insets", UIEdgeInsetsInsetRect(a, UIEdgeInsetsMake(1, 2, 3, 4)), CGRectMake(2, 1, 4, 6)},
  };
  for (const auto& c : cases) expectRect(c.actual, c.expected, c.what);

  EXPECT_TRUE(CGRectContainsPoint(a, {0, 0}));
  EXPECT_FALSE(CGRectContainsPoint(a, {10, 5}));  // the max edge is outside
  // Stricter than CGRectIntersection, which gives a non-null, zero-width rectangle for this same
  // pair.
  EXPECT_FALSE(CGRectIntersectsRect(a, CGRectMake(10, 0, 5, 5)));
  EXPECT_TRUE(CGRectContainsRect(a, CGRectMake(2, 2, 8, 8)));
  EXPECT_FALSE(CGRectContainsRect(a, CGRectMake(2, 2, 9, 8)));
  EXPECT_TRUE(CGRectIsEmpty(CGRectNull));
}

TEST(UIGeometry, TransformsComposeInThePlatformOrder) {
  const double quarter = std::numbers::pi / 2;
  // Translate is applied before the existing transform: scale(2) then translate(10)
  // written as Translate(Scale, 10, 0) moves by 20.
  CGAffineTransform t = CGAffineTransformTranslate(CGAffineTransformMakeScale(2, 2), 10, 0);
  // (1, 1) is moved to (11, 1), then doubled to (22, 2); the opposite order would give (12, 2).
  CGPoint p = CGPointApplyAffineTransform({1, 1}, t);
  EXPECT_DOUBLE_EQ(p.x, 22);
  EXPECT_DOUBLE_EQ(p.y, 2);
  // Concat(t1, t2) applies t1 first.
  CGAffineTransform c = CGAffineTransformConcat(CGAffineTransformMakeTranslation(10, 0), CGAffineTransformMakeScale(2, 2));
  p = CGPointApplyAffineTransform({1, 1}, c);
  EXPECT_DOUBLE_EQ(p.x, 22);
  EXPECT_DOUBLE_EQ(p.y, 2);
  // A quarter turn takes +x to +y.
  p = CGPointApplyAffineTransform({1, 0}, CGAffineTransformMakeRotation(quarter));
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 1, 1e-12);

  CGAffineTransform m = CGAffineTransformRotate(CGAffineTransformTranslate(CGAffineTransformMakeScale(3, 0.5), 7, -2), 0.3);
  CGPoint back = CGPointApplyAffineTransform(CGPointApplyAffineTransform({4, 9}, m), CGAffineTransformInvert(m));
  EXPECT_NEAR(back.x, 4, 1e-9);
  EXPECT_NEAR(back.y, 9, 1e-9);

  CGAffineTransform singular = CGAffineTransformMakeScale(0, 1);
  EXPECT_FALSE(CGAffineTransformIsInvertible(singular));
  EXPECT_EQ(CGAffineTransformInvert(singular), singular);

  // The turn maps (x, y) to (-y, x), so corner (10, 20) lands on (-20, 10) and the box reaches
  // left of the origin.
  expectRect(CGRectApplyAffineTransform(CGRectMake(0, 0, 10, 20), CGAffineTransformMakeRotation(quarter)),
             CGRectMake(-20, 0, 20, 10), "rotated bounding box");
}

}  // namespace
