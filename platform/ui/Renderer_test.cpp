#include "platform/ui/Renderer.h"

#include <gtest/gtest.h>

#include "platform/ui/testing/PixelAssert.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>

#include "platform/ui/UIGraphics.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

using vor::RGBA8;

namespace {

constexpr RGBA8 kWhite{255, 255, 255, 255};
constexpr RGBA8 kRed{255, 0, 0, 255};
constexpr RGBA8 kBlue{0, 0, 255, 255};

::testing::AssertionResult near(RGBA8 got, RGBA8 want, int tolerance = 3) {
  return vor::testing::pixelNear(got, want, tolerance);
}

rt::Ref<UIView> box(CGRect frame, rt::Ref<UIColor> color) {
  auto v = rt::make<UIView>(frame);
  v->setBackgroundColor(std::move(color));
  return v;
}

// Dark pixels (text) in columns [x0, x1) of rows [y0, y1).
int inkIn(const vor::RGBABitmap& b, int x0, int x1, int y0, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) n += b.at(x, y).r < 128;
  }
  return n;
}

// Fills a square of its own through the current context, in its bounds space.
class Painter : public UIView {
 public:
  using UIView::UIView;
  void drawRect(CGRect rect) override {
    seen = rect;
    CGContextRef c = UIGraphicsGetCurrentContext();
    auto blue = UIColor::blueColor();
    CGContextSetFillColorWithColor(c, blue.get());
    CGContextFillRect(c, CGRectMake(rect.origin.x, rect.origin.y, 5, 5));
  }
  CGRect seen{};
};

}  // namespace

TEST(Renderer, SmallViewTree) {
  auto root = box(CGRectMake(0, 0, 100, 80), UIColor::whiteColor());

  auto card = box(CGRectMake(10, 10, 40, 30), UIColor::redColor());
  card->layer().setCornerRadius(8);
  card->layer().setBorderWidth(2);
  card->layer().setBorderColor(UIColor::blueColor());
  root->addSubview(card.get());

  auto hidden = box(CGRectMake(60, 10, 30, 30), UIColor::greenColor());
  hidden->setHidden(true);
  root->addSubview(hidden.get());

  auto label = rt::make<UILabel>(CGRectMake(0, 50, 100, 30));
  label->setText("Hi");
  label->setFont(UIFont::boldSystemFontOfSize(20));
  label->setTextAlignment(NSTextAlignmentCenter);
  root->addSubview(label.get());

  auto image = vor::renderView(root.get(), 1);
  ASSERT_TRUE(image);
  const vor::RGBABitmap& px = image->bitmap();
  ASSERT_EQ(px.width, 100);
  ASSERT_EQ(px.height, 80);

  EXPECT_TRUE(near(px.at(2, 2), kWhite)) << "root background";
  EXPECT_TRUE(near(px.at(30, 25), kRed)) << "card inside";
  EXPECT_TRUE(near(px.at(10, 25), kBlue)) << "card border, left edge";
  EXPECT_TRUE(near(px.at(30, 39), kBlue)) << "card border, bottom edge";
  EXPECT_TRUE(near(px.at(10, 10), kWhite)) << "rounded corner left uncovered";
  EXPECT_TRUE(near(px.at(75, 25), kWhite)) << "hidden view not drawn";

  // The label's text: centred, so ink in the middle and none near the sides.
  EXPECT_GT(inkIn(px, 35, 65, 50, 80), 20);
  EXPECT_EQ(inkIn(px, 0, 25, 50, 80), 0);
  EXPECT_EQ(inkIn(px, 75, 100, 50, 80), 0);

  // Twice the scale: twice the pixels, the same picture.
  auto sharp = vor::renderView(root.get(), 2);
  EXPECT_EQ(sharp->size(), (CGSize{100, 80}));
  EXPECT_EQ(sharp->pixelWidth(), 200);
  EXPECT_TRUE(near(sharp->bitmap().at(60, 50), kRed));
  EXPECT_TRUE(near(sharp->bitmap().at(21, 50), kBlue));

  // Written as PNG, it reads back the same.
  const auto path = std::filesystem::temp_directory_path() / "vor_renderer_tree.png";
  ASSERT_TRUE(vor::writePNG(image.get(), path.string()).ok());
  auto back = UIImage::imageWithContentsOfFile(path.string());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bitmap().pixels, px.pixels);
  std::filesystem::remove(path);
}

TEST(Renderer, AlphaClipsAndTransforms) {
  auto root = box(CGRectMake(0, 0, 100, 100), UIColor::whiteColor());

  // Alpha multiplies down the tree: 0.5 × 0.5 of black over white.
  auto outer = box(CGRectMake(0, 0, 20, 20), nullptr);
  outer->setAlpha(0.5);
  auto inner = box(CGRectMake(0, 0, 20, 20), UIColor::blackColor());
  inner->setAlpha(0.5);
  outer->addSubview(inner.get());
  root->addSubview(outer.get());

  // A child reaching out of a clipping parent is cut at the parent's edge.
  auto clip = box(CGRectMake(30, 0, 20, 20), nullptr);
  clip->setClipsToBounds(true);
  clip->addSubview(box(CGRectMake(10, 10, 40, 40), UIColor::redColor()).get());
  root->addSubview(clip.get());
  // Without clipping it is not.
  auto open = box(CGRectMake(30, 50, 20, 20), nullptr);
  open->addSubview(box(CGRectMake(10, 10, 20, 20), UIColor::redColor()).get());
  root->addSubview(open.get());

  // A 40 × 10 bar turned a quarter about its centre (80, 50) stands 10 × 40.
  auto bar = box(CGRectMake(60, 45, 40, 10), UIColor::blueColor());
  bar->setTransform(CGAffineTransformMakeRotation(std::numbers::pi / 2));
  root->addSubview(bar.get());

  // A transform that collapses the view shows nothing (and breaks nothing after it).
  auto flat = box(CGRectMake(0, 80, 20, 20), UIColor::redColor());
  flat->setTransform(CGAffineTransformMakeScale(0, 1));
  root->addSubview(flat.get());
  auto after = box(CGRectMake(0, 90, 5, 5), UIColor::blueColor());
  root->addSubview(after.get());

  const vor::RGBABitmap px = vor::renderView(root.get())->bitmap();
  EXPECT_TRUE(near(px.at(10, 10), {191, 191, 191, 255}, 3));
  EXPECT_TRUE(near(px.at(45, 15), kRed));
  EXPECT_TRUE(near(px.at(55, 15), kWhite)) << "clipped";
  EXPECT_TRUE(near(px.at(45, 35), kWhite)) << "clipped";
  EXPECT_TRUE(near(px.at(55, 65), kRed)) << "not clipped";
  EXPECT_TRUE(near(px.at(80, 33), kBlue)) << "rotated bar, upper part";
  EXPECT_TRUE(near(px.at(65, 50), kWhite)) << "where the bar was before turning";
  EXPECT_TRUE(near(px.at(10, 85), kWhite)) << "collapsed view";
  EXPECT_TRUE(near(px.at(2, 92), kBlue));
}

TEST(Renderer, DrawRectHookAndImageViews) {
  auto root = box(CGRectMake(0, 0, 60, 40), UIColor::whiteColor());
  auto painter = rt::make<Painter>(CGRectMake(0, 0, 20, 20));
  painter->setBounds(CGRectMake(100, 100, 20, 20));  // a scrolled bounds origin
  root->addSubview(painter.get());

  // A red square shown aspect-fit in a 40 × 20 view: 20 × 20, centred.
  auto image = UIImage::imageWithBitmap(vor::RGBABitmap(10, 10, kRed));
  auto imageView = rt::make<UIImageView>(CGRectMake(20, 20, 40, 20));
  imageView->setImage(image);
  imageView->setContentMode(UIViewContentModeScaleAspectFit);
  root->addSubview(imageView.get());

  const vor::RGBABitmap px = vor::renderView(root.get())->bitmap();
  EXPECT_EQ(painter->seen, CGRectMake(100, 100, 20, 20));
  EXPECT_TRUE(near(px.at(2, 2), kBlue)) << "drawn at the bounds origin";
  EXPECT_TRUE(near(px.at(7, 7), kWhite));
  EXPECT_TRUE(near(px.at(25, 30), kWhite)) << "letterbox";
  EXPECT_TRUE(near(px.at(40, 30), kRed));
  EXPECT_TRUE(near(px.at(55, 30), kWhite)) << "letterbox";

  // The highlighted image replaces the image while highlighted.
  imageView->setHighlightedImage(UIImage::imageWithBitmap(vor::RGBABitmap(10, 10, kBlue)));
  imageView->setHighlighted(true);
  EXPECT_TRUE(near(vor::renderView(root.get())->bitmap().at(40, 30), kBlue));
}

TEST(Renderer, RootHiddenOrNullAndWriteErrors) {
  auto root = box(CGRectMake(0, 0, 4, 4), UIColor::redColor());
  root->setHidden(true);
  auto image = vor::renderView(root.get());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bitmap().at(1, 1), (RGBA8{0, 0, 0, 0}));
  EXPECT_FALSE(vor::renderView(nullptr));

  auto none = vor::writePNG(nullptr, "/tmp/never.png");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().code, 1);
  auto badDir = vor::writePNG(image.get(), "/nonexistent-dir/x.png");
  ASSERT_FALSE(badDir.ok());
  EXPECT_EQ(badDir.error().code, 2);
}

// A layer shadow: under the view, blurred by its radius, moved by its offset; nothing
// while its opacity is 0, and unusable values draw none rather than fail.
TEST(Renderer, LayerShadowsBlurUnderTheView) {
  auto shot = [](double opacity, CGSize offset, double radius) {
    auto root = box({{0, 0}, {100, 100}}, UIColor::whiteColor());
    auto square = box({{40, 40}, {20, 20}}, UIColor::whiteColor());
    square->layer().setShadowOpacity(opacity);
    square->layer().setShadowOffset(offset);
    square->layer().setShadowRadius(radius);
    root->addSubview(square.get());
    return vor::renderView(root.get(), 1)->bitmap();
  };
  auto none = shot(0, {0, 0}, 8);
  EXPECT_TRUE(near(none.at(37, 50), kWhite));
  auto around = shot(1, {0, 0}, 8);
  EXPECT_LT(around.at(37, 50).r, 200);   // just outside the square: dark
  EXPECT_LT(around.at(37, 50).r, around.at(33, 50).r);  // fading outwards
  EXPECT_TRUE(near(around.at(10, 50), kWhite));  // far away: nothing
  EXPECT_TRUE(near(around.at(50, 50), kWhite));  // the view itself on top
  auto moved = shot(1, {10, 0}, 2);
  EXPECT_LT(moved.at(65, 50).r, 128);  // shadow moved right
  EXPECT_TRUE(near(moved.at(37, 50), kWhite));
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -5.0}) {
    auto b = shot(1, {bad, 0}, bad);
    EXPECT_TRUE(near(b.at(50, 50), kWhite)) << bad;
  }
}
