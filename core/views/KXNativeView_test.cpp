/*
 * Checks colour parsing, page rectangles, scaled file names and screenshots, mostly through tables
 * whose rows hold an input and the expected result. The first three tests call static functions
 * and need no views; the screenshot tests run on the UI fixture and set the screen scale first,
 * because their pixel counts depend on it. The last test has no expected pixels of its own: it
 * takes the same view by two ways and compares the results.
 */
#include "core/views/KXNativeView.h"

#include <gtest/gtest.h>

#include "core/engine/KWPathUtil.h"
#include "core/base/KXPluginParamHelper.h"
#include "core/web/QXImageCategories.h"
#include "core/web/LMRWebEngine.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

using vor::Json;

TEST(KXNativeViewColor, CSSColours) {
  struct Case {
    const char* text;
    bool valid;
    UIColor::Components want;
  } cases[] = {
      {"#FF0000", true, {1, 0, 0, 1}},
      {"#0f0", true, {0, 1, 0, 1}},
      {"#0000ff80", true, {0, 0, 1, 128 / 255.0}},
      {"rgb(255, 0, 255)", true, {1, 0, 1, 1}},
      {"RGBA(0,0,0,0.5)", true, {0, 0, 0, 0.5}},
      {"white", true, {1, 1, 1, 1}},
      {"transparent", true, {0, 0, 0, 0}},
      {"#12345", false, {}},
      {"#ggg", false, {}},
      {"chartreuse-ish", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    rt::Ref<UIColor> color = KXNativeView::colorFromCSS(c.text);
    // Validity is asserted first, so a null colour reaching the next line is an expected one and
    // has no components to compare.
    ASSERT_EQ(static_cast<bool>(color), c.valid) << c.text;
    if (!color) continue;
    UIColor::Components got = color->components();
    EXPECT_NEAR(got.red, c.want.red, 1e-6) << c.text;
    EXPECT_NEAR(got.green, c.want.green, 1e-6) << c.text;
    EXPECT_NEAR(got.blue, c.want.blue, 1e-6) << c.text;
    EXPECT_NEAR(got.alpha, c.want.alpha, 1e-6) << c.text;
  }
}

// A missing height is what remains below the top: with top at 50% of 100, it is 100 - 50 = 50. An
// empty object therefore covers the whole 200 by 100.
TEST(KXPluginParamHelperRect, PageRectanglesAgainstAReferenceSize) {
  const CGSize ref{200, 100};
  struct Case {
    Json value;
    bool error;
    CGRect want;
  } cases[] = {
      {{{"left", 10}, {"top", 20}, {"width", 30}, {"height", 40}}, false, CGRectMake(10, 20, 30, 40)},
      {{{"left", "10px"}, {"top", "50%"}, {"width", "25%"}}, false, CGRectMake(10, 50, 50, 50)},
      {Json::object(), false, CGRectMake(0, 0, 200, 100)},
      {{{"left", "wide"}}, true, {}},
      {{{"width", "10em"}}, true, {}},
      {{{"height", Json::array()}}, true, {}},
      {"0,0,10,10", true, {}},
      {nullptr, true, {}},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of what is expected, so a call that never writes the flag fails in
    // every row.
    bool error = !c.error;
    // The rectangle is compared for bad input too: it must come back all zero, not partly filled.
    CGRect got = KXPluginParamHelper::getValueFromJSRect(&c.value, ref, &error);
    EXPECT_EQ(error, c.error) << c.value.dump();
    EXPECT_EQ(got, c.want) << c.value.dump();
  }
  bool error = false;
  // A null pointer, unlike the JSON null in the table, is the case of no value at all.
  KXPluginParamHelper::getValueFromJSRect(nullptr, ref, &error);
  EXPECT_TRUE(error);
}

// The suffix goes before the last dot of the file name. A dot in a directory or at the start of
// the name begins no extension, and scales 1 and 0 leave the path alone.
TEST(KWPathUtilRetain, ScaleVariants) {
  struct Case {
    const char* path;
    int scale;
    const char* want;
  } cases[] = {
      {"/a/b.png", 2, "/a/b@2x.png"}, {"/a/b.tar.gz", 3, "/a/b.tar@3x.gz"}, {"/a.d/b", 2, "/a.d/b@2x"},
      {"/a/.hidden", 2, "/a/.hidden@2x"}, {"/a/b.png", 1, "/a/b.png"},    {"/a/b.png", 0, "/a/b.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(KWPathUtil::getRetainPath(c.path, c.scale), c.want) << c.path;
}

class QXImageCategoriesTest : public vor::UIFixture {};

TEST_F(QXImageCategoriesTest, ScreenshotsAreClippedAndPureWhiteIsTold) {
  // At scale 2 each point is two pixels, so the 50 point clip below must be 100 pixels wide.
  UIScreen::mainScreen()->setScaleForTesting(2);
  auto root = rt::make<UIView>(CGRectMake(0, 0, 100, 100));
  auto red = rt::make<UIView>(CGRectMake(50, 50, 50, 50));
  red->setBackgroundColor(UIColor::redColor());
  root->addSubview(red.get());

  rt::Ref<UIImage> white = qx_screenshot(root.get(), CGRectMake(0, 0, 50, 50));
  ASSERT_TRUE(white);
  EXPECT_EQ(white->pixelWidth(), 100);
  EXPECT_TRUE(qx_checkImageIsPureWhite(white.get()));
  // The clip starts at 40 and the red view at 50, which is 10 points or 20 pixels in. Pixel 19 is
  // thus the last white one and pixel 20 the first red one.
  rt::Ref<UIImage> corner = qx_screenshot(root.get(), CGRectMake(40, 40, 20, 20));
  ASSERT_TRUE(corner);
  EXPECT_FALSE(qx_checkImageIsPureWhite(corner.get()));
  EXPECT_EQ(corner->bitmap().at(19, 19), (vor::RGBA8{255, 255, 255, 255}));
  EXPECT_EQ(corner->bitmap().at(20, 20), (vor::RGBA8{255, 0, 0, 255}));
  EXPECT_EQ(corner->bitmap().at(39, 39), (vor::RGBA8{255, 0, 0, 255}));
  // Clamped to the view; nothing of it, or too much, gives nothing.
  EXPECT_EQ(qx_screenshot(root.get(), CGRectMake(90, 90, 50, 50))->pixelWidth(), 20);
  EXPECT_FALSE(qx_screenshot(root.get(), CGRectMake(200, 0, 10, 10)));
  EXPECT_FALSE(qx_screenshot(nullptr, CGRectMake(0, 0, 10, 10)));
  // At scale 2 this is 60000 pixels a side, 3.6 billion in all, and must be refused.
  auto big = rt::make<UIView>(CGRectMake(0, 0, 30000, 30000));
  EXPECT_FALSE(qx_screenshot(big.get(), big->bounds()));
  EXPECT_FALSE(qx_checkImageIsPureWhite(nullptr));
}

// A page's view showing only its opaque picture is copied, not drawn: the same pixels
// as the drawing, for the whole view and for whole-pixel parts. Anything else on it
// (a border of no colour draws nothing but takes the drawing road) or a picture that is
// translucent or of another size is drawn, with the same results.
TEST_F(QXImageCategoriesTest, APagesPictureAloneIsCopiedAsItWouldBeDrawn) {
  // At scale 3 the 20 by 10 point page is 60 by 30 pixels, exactly the size of the first pictures.
  UIScreen::mainScreen()->setScaleForTesting(3);
  auto picture = [](int w, int h, double scale, uint8_t alpha) {
    vor::RGBABitmap b(w, h);
    // Neighbouring bytes differ and the pattern repeats only after 251 of them, so a copy shifted
    // by a pixel or a row would show.
    for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = static_cast<uint8_t>(i * 37 % 251);
    // Every fourth byte is alpha and is overwritten after the pattern, to make the picture evenly
    // opaque or translucent.
    for (size_t i = 3; i < b.pixels.size(); i += 4) b.pixels[i] = alpha;
    return UIImage::imageWithBitmap(std::move(b), scale, UIImageOrientationUp, alpha != 255);
  };
  // The clip decides as much as the picture: a left edge of 0.5 points is 1.5 pixels at scale 3,
  // and the clamped clip leaves 20 by 6 points, or 60 by 18 pixels.
  struct Case {
    const char* what;
    rt::Ref<UIImage> picture;
    CGRect clip;
  } cases[] = {
      {"whole", picture(60, 30, 3, 255), CGRectMake(0, 0, 20, 10)},
      {"a part", picture(60, 30, 3, 255), CGRectMake(2, 1, 15, 7)},
      {"clamped", picture(60, 30, 3, 255), CGRectMake(-5, 4, 100, 100)},
      {"between pixels", picture(60, 30, 3, 255), CGRectMake(0.5, 0, 10, 10)},
      {"translucent", picture(60, 30, 3, 128), CGRectMake(0, 0, 20, 10)},
      {"another size", picture(40, 20, 2, 255), CGRectMake(0, 0, 20, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto page = rt::make<LMRWebContentView>();
    page->setFrame(CGRectMake(0, 0, 20, 10));
    page->setPictureForTesting(c.picture);
    // Must be taken before the border is set, or both shots would be drawn and the comparison
    // would prove nothing.
    rt::Ref<UIImage> copied = qx_screenshot(page.get(), c.clip);
    page->layer().setBorderWidth(1);
    page->layer().setBorderColor(UIColor::clearColor());
    rt::Ref<UIImage> drawn = qx_screenshot(page.get(), c.clip);
    // Cleared before the assertion, which leaves the test at once when it fails.
    page->setPictureForTesting(nullptr);
    ASSERT_TRUE(copied && drawn);
    EXPECT_EQ(copied->pixelWidth(), drawn->pixelWidth());
    EXPECT_EQ(copied->pixelHeight(), drawn->pixelHeight());
    EXPECT_EQ(copied->scale(), drawn->scale());
    EXPECT_EQ(copied->hasAlpha(), drawn->hasAlpha());
    // Compared byte for byte with no tolerance, so rounding in either way of making the image
    // would fail here.
    EXPECT_TRUE(copied->bitmap().pixels == drawn->bitmap().pixels);
  }
}

}  // namespace
