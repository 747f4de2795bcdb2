/*
 * Checks how a colour stores its components, compares, packs into bytes and is created through the
 * runtime. Components are read back with exact equality where they should be stored unchanged, and
 * with a tolerance where a grey value is worked out again.
 */
#include "platform/ui/UIColor.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(UIColor, MadeColoursKeepAndClampComponents) {
  struct Case {
    double r, g, b, a;
    UIColor::Components want;
  };
  // The last two rows cover clamping: -1 becomes 0, 2 and 1.5 become 1, and NaN becomes 0. NaN is
  // unequal even to itself, so one left in place would fail the comparison.
  const Case cases[] = {
      {0.25, 0.5, 0.75, 1, {0.25, 0.5, 0.75, 1}},
      {158 / 255.0, 158 / 255.0, 158 / 255.0, 0.8, {158 / 255.0, 158 / 255.0, 158 / 255.0, 0.8}},
      {-1, 2, 0.5, 1.5, {0, 1, 0.5, 1}},
      {NAN, 0, 0, NAN, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto color = UIColor::colorWithRed(c.r, c.g, c.b, c.a);
    EXPECT_EQ(color->components(), c.want) << c.r << " " << c.g << " " << c.b << " " << c.a;
    // Starting at -1, outside the clamped range, shows that getRed really writes each output.
    double r = -1, g = -1, b = -1, a = -1;
    EXPECT_TRUE(color->getRed(&r, &g, &b, &a));
    EXPECT_EQ((UIColor::Components{r, g, b, a}), c.want);
  }
  EXPECT_TRUE(UIColor::colorWithRed(1, 0, 0, 1)->getRed(nullptr, nullptr, nullptr, nullptr));
}

TEST(UIColor, NamedColoursAndEquality) {
  EXPECT_TRUE(UIColor::whiteColor()->isEqual(UIColor::colorWithWhite(1, 1).get()));
  EXPECT_TRUE(UIColor::grayColor()->isEqual(UIColor::colorWithRed(0.5, 0.5, 0.5, 1).get()));
  EXPECT_TRUE(UIColor::redColor()->isEqual(UIColor::colorWithRed(1, 0, 0, 1).get()));
  EXPECT_EQ(UIColor::clearColor()->alpha(), 0);
  // Compares pointers, not values: repeated calls must return the same shared object.
  EXPECT_EQ(UIColor::blackColor().get(), UIColor::blackColor().get());
  EXPECT_FALSE(UIColor::blackColor()->isEqual(UIColor::clearColor().get()));
  EXPECT_FALSE(UIColor::blackColor()->isEqual(nullptr));
  EXPECT_EQ(*UIColor::colorWithRed(0.2, 0.4, 0.6, 1), *UIColor::colorWithRed(0.2, 0.4, 0.6, 1));

  auto half = UIColor::redColor()->colorWithAlphaComponent(0.5);
  EXPECT_EQ(half->components(), (UIColor::Components{1, 0, 0, 0.5}));
  EXPECT_EQ(UIColor::redColor()->alpha(), 1) << "the shared colour is not changed";
}

TEST(UIColor, PackedBytesRoundAndGreyReadsBackAsWhite) {
  // 0.5 * 255 = 127.5 rounds up to 128 (0x80), and 0.8 * 255 = 204 (0xCC). Red is the highest byte
  // and alpha the lowest.
  EXPECT_EQ(UIColor::colorWithRed(1, 0.5, 0, 0.8)->rgba8(), 0xFF80'00CCu);
  EXPECT_EQ(UIColor::clearColor()->rgba8(), 0u);
  double w = 0, a = 0;
  UIColor::colorWithWhite(0.3, 0.7)->getWhite(&w, &a);
  EXPECT_NEAR(w, 0.3, 1e-12);
  EXPECT_EQ(a, 0.7);
}

TEST(UIColor, RegisteredAndMadeByName) {
  rt::ClassInfo* cls = rt::getClass("UIColor");
  ASSERT_NE(cls, nullptr);
  auto obj = cls->allocInstance();
  ASSERT_TRUE(rt::cast<UIColor>(obj.get()));
  EXPECT_EQ(rt::cast<UIColor>(obj.get())->components(), UIColor::Components{});
}
