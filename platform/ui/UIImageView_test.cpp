/*
 * Checks the view's size for an image and for none, and where content modes put 20 × 20 content in
 * a 100 × 50 box.
 */
#include "platform/ui/UIImageView.h"

#include <gtest/gtest.h>

TEST(UIImageView, SizesAndContentModes) {
  auto image = UIImage::imageWithBitmap(vor::RGBABitmap(30, 20), 2);  // 15 × 10 points
  auto view = rt::make<UIImageView>(image);
  EXPECT_EQ(view->frame(), CGRectMake(0, 0, 15, 10));
  EXPECT_FALSE(view->isUserInteractionEnabled());
  EXPECT_EQ(rt::make<UIImageView>()->sizeThatFits({50, 50}), (CGSize{0, 0}));

  const CGRect bounds = CGRectMake(0, 0, 100, 50);
  const CGSize content{20, 20};
  struct Case {
    UIViewContentMode mode;
    CGRect want;
  };
  // The spare room is 80 across and 30 down, so centred content starts at (40, 15) and the far
  // edges give x = 80 and y = 30. Aspect fit scales by 50 / 20 = 2.5, fill by 100 / 20 = 5.
  const Case cases[] = {
      {UIViewContentModeScaleToFill, bounds},
      {UIViewContentModeScaleAspectFit, CGRectMake(25, 0, 50, 50)},
      {UIViewContentModeScaleAspectFill, CGRectMake(0, -25, 100, 100)},
      {UIViewContentModeCenter, CGRectMake(40, 15, 20, 20)},
      {UIViewContentModeTop, CGRectMake(40, 0, 20, 20)},
      {UIViewContentModeBottom, CGRectMake(40, 30, 20, 20)},
      {UIViewContentModeLeft, CGRectMake(0, 15, 20, 20)},
      {UIViewContentModeRight, CGRectMake(80, 15, 20, 20)},
      {UIViewContentModeTopLeft, CGRectMake(0, 0, 20, 20)},
      {UIViewContentModeTopRight, CGRectMake(80, 0, 20, 20)},
      {UIViewContentModeBottomLeft, CGRectMake(0, 30, 20, 20)},
      {UIViewContentModeBottomRight, CGRectMake(80, 30, 20, 20)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vor::rectForContentMode(c.mode, content, bounds), c.want) << c.mode;
  }
  // One side without length is enough to get the bounds, even in a mode that keeps the content's
  // size.
  EXPECT_EQ(vor::rectForContentMode(UIViewContentModeCenter, {0, 5}, bounds), bounds);
}
