/*
 * Draws into image contexts and reads single pixels back, which checks nesting, scale, alpha and
 * orientation together. Each test ends the contexts it begins, because the stack belongs to the
 * thread and a leftover context would be current in the next test.
 */
#include "platform/ui/UIGraphics.h"

#include <gtest/gtest.h>

#include "platform/ui/UIScreen.h"

using vor::RGBA8;

TEST(UIGraphics, ImageContextsNestAndGiveTheirPixels) {
  EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
  EXPECT_FALSE(UIGraphicsGetImageFromCurrentImageContext());
  UIGraphicsEndImageContext();  // nothing to end

  // 10 × 5 points at scale 2 make a bitmap of 20 × 10 pixels, so the pixel positions read below
  // are twice the point positions drawn.
  UIGraphicsBeginImageContextWithOptions({10, 5}, false, 2);
  CGContextRef outer = UIGraphicsGetCurrentContext();
  ASSERT_TRUE(outer);
  auto red = UIColor::redColor();
  CGContextSetFillColorWithColor(outer, red.get());
  CGContextFillRect(outer, CGRectMake(0, 0, 5, 5));

  UIGraphicsBeginImageContextWithOptions({3, 3}, true, 1);
  EXPECT_NE(UIGraphicsGetCurrentContext(), outer);
  auto inner = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  ASSERT_TRUE(inner);
  EXPECT_FALSE(inner->hasAlpha());
  EXPECT_EQ(inner->bitmap().at(1, 1), (RGBA8{0, 0, 0, 255})) << "opaque contexts start black";

  EXPECT_EQ(UIGraphicsGetCurrentContext(), outer);
  // Graphics state: a saved fill colour comes back on restore.
  CGContextSaveGState(outer);
  auto blue = UIColor::blueColor();
  CGContextSetFillColorWithColor(outer, blue.get());
  CGContextRestoreGState(outer);
  CGContextFillRect(outer, CGRectMake(5, 0, 1, 1));
  // One point square at scale 2 clears pixels 0 and 1 each way, which takes in the (1, 1) read
  // below.
  CGContextClearRect(outer, CGRectMake(0, 0, 1, 1));

  auto image = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->scale(), 2);
  EXPECT_EQ(image->size(), (CGSize{10, 5}));
  EXPECT_TRUE(image->hasAlpha());
  const vor::RGBABitmap& px = image->bitmap();
  // Pixel (5, 5) lies in the red square of 5 points, which covers pixels 0 to 9.
  EXPECT_EQ(px.at(5, 5), (RGBA8{255, 0, 0, 255}));
  // The one-point square at x = 5 covers pixels 10 and 11, just outside the first red square.
  EXPECT_EQ(px.at(11, 1), (RGBA8{255, 0, 0, 255})) << "the fill colour restored to red";
  EXPECT_EQ(px.at(1, 1), (RGBA8{0, 0, 0, 0})) << "cleared";
  EXPECT_EQ(px.at(15, 5), (RGBA8{0, 0, 0, 0})) << "never drawn";
}

TEST(UIGraphics, ImagesDrawOrientedAndStretched) {
  // Stored 2 × 1: red then blue; shown turned clockwise: red on top of blue.
  vor::RGBABitmap b(2, 1);
  b.set(0, 0, {255, 0, 0, 255});
  b.set(1, 0, {0, 0, 255, 255});
  auto image = UIImage::imageWithBitmap(b, 1, UIImageOrientationRight);

  UIGraphicsBeginImageContextWithOptions({10, 20}, false, 1);
  image->drawInRect(CGRectMake(0, 0, 10, 20));
  auto out = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  ASSERT_TRUE(out);
  // Each stored pixel fills ten rows; rows 2 and 17 are well away from the join at row 10, where
  // filtering may blend the two colours.
  EXPECT_EQ(out->bitmap().at(5, 2), (RGBA8{255, 0, 0, 255}));
  EXPECT_EQ(out->bitmap().at(5, 17), (RGBA8{0, 0, 255, 255}));
  // Nothing to draw into: no effect, no crash.
  image->drawAtPoint({0, 0});
}

TEST(UIGraphics, UnsetScaleMeansTheScreensScale) {
  UIGraphicsBeginImageContextWithOptions({2, 2}, false, 0);
  auto screen = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  EXPECT_EQ(screen->scale(), UIScreen::mainScreen()->scale());
  EXPECT_EQ(screen->pixelWidth(), static_cast<int>(2 * UIScreen::mainScreen()->scale()));
  UIGraphicsBeginImageContext({2, 2});
  EXPECT_EQ(UIGraphicsGetImageFromCurrentImageContext()->scale(), 1);
  UIGraphicsEndImageContext();
}
