/*
 * Exercises decoding, encoding and the image operations on small painted pictures whose colours
 * tell where a stored pixel ended up. Most tests paint a bitmap, encode it with libvips through
 * encodeFixture or wrap it directly, run one operation and probe a few pixels, exactly where the
 * path is lossless and within a tolerance where it is not. Two pieces of process-wide state
 * matter: the decode counter, which is compared by difference, and the resource directory, which
 * its test resets at the end.
 */
#include "platform/ui/UIImage.h"

#include <gtest/gtest.h>

#include "platform/ui/testing/PixelAssert.h"
#include <vips/vips8>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/ui/Vips.h"

using vips::VImage;
using vor::RGBA8;
using vor::RGBABitmap;

namespace {

constexpr RGBA8 kRed{255, 0, 0, 255};
constexpr RGBA8 kGreen{0, 255, 0, 255};
constexpr RGBA8 kBlue{0, 0, 255, 255};
constexpr RGBA8 kWhite{255, 255, 255, 255};

// Calls f once for each pixel, row by row, with x to the right and y downwards from the top-left
// corner.
RGBABitmap paint(int w, int h, const std::function<RGBA8(int, int)>& f) {
  RGBABitmap b(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) b.set(x, y, f(x, y));
  }
  return b;
}

// Fixtures are encoded by libvips itself, independently of UIImage's encoders.
std::string encodeFixture(const RGBABitmap& b, const char* suffix, int bands = 3,
                          const std::function<void(VImage&)>& tweak = nullptr,
                          vips::VOption* options = nullptr) {
  // libvips has to be started before the first VImage call. EXPECT is used because gtest's ASSERT
  // macros return without a value, which a function returning a string cannot do.
  EXPECT_TRUE(vor::ensureVips());
  VImage v = VImage::new_from_memory(const_cast<uint8_t*>(b.pixels.data()), b.pixels.size(), b.width,
                                     b.height, 4, VIPS_FORMAT_UCHAR)
                 .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // Dropping the fourth band leaves a file with no alpha channel at all, which is what the
  // hasAlpha checks need; an opaque fourth band would still count as alpha.
  if (bands == 3) v = v.extract_band(0, VImage::option()->set("n", 3));
  // The steps so far are lazy and read from b's buffer; this renders them into one image in
  // memory, on which tweak can then set metadata fields for the writer.
  v = v.copy_memory();
  if (tweak) tweak(v);
  void* buf = nullptr;
  size_t len = 0;
  v.write_to_buffer(suffix, &buf, &len, options);
  // The bytes are copied out because libvips allocated buf with GLib, so it must go back through
  // g_free. When the write fails, a VError leaves this function instead, and DecodesHeic relies on
  // that.
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

// Lossy formats: each channel within a tolerance.
::testing::AssertionResult near(RGBA8 got, RGBA8 want, int tolerance = 40) {
  return vor::testing::pixelNear(got, want, tolerance);
}

// Left half red, right half blue.
RGBABitmap halves(int w, int h) {
  // The division rounds down, so with an odd width the middle column is blue: 9 wide gives 4 red
  // columns and 5 blue.
  return paint(w, h, [w](int x, int) { return x < w / 2 ? kRed : kBlue; });
}

// Distinct corners: top-left red, top-right green, bottom-left blue, rest white.
RGBABitmap corners(int w, int h) {
  // At 4 × 2 the top row reads red, white, white, green and the bottom row blue, white, white,
  // white.
  return paint(w, h, [w, h](int x, int y) {
    if (x == 0 && y == 0) return kRed;
    if (x == w - 1 && y == 0) return kGreen;
    if (x == 0 && y == h - 1) return kBlue;
    return kWhite;
  });
}

}  // namespace

// A picture of a size: fitted (never enlarged), drawn upright when shrunk, in one decode
// (a JPEG's at a fraction of its size, a PNG's whole).
TEST(UIImage, DecodesDataFittedToASize) {
  struct Case {
    const char* name;
    std::string data;
    CGSize target;
    int width, height;  // of the picture
    UIImageOrientation orientation;
  };
  // EXIF orientation 6 asks for a quarter turn clockwise, so the stored 400 × 200 pixels are shown
  // as 200 × 400 with red on top.
  const std::string turned = encodeFixture(halves(400, 200), ".jpg", 3, [](VImage& v) { v.set("orientation", 6); });
  // The smaller of the two side ratios decides. For the turned JPEG, 50 / 200 = 0.25 gives 50 ×
  // 100, 120 / 400 = 0.3 gives 60 × 120 and 40 / 400 = 0.1 gives 20 × 40. In the case that fits
  // already, the expected width and height are the stored ones, not the shown ones.
  const Case cases[] = {
      {"turned JPEG, shrunk", turned, {50, 1000}, 50, 100, UIImageOrientationUp},
      {"turned JPEG, a box both ways", turned, {120, 120}, 60, 120, UIImageOrientationUp},
      {"turned JPEG, a short box", turned, {1000, 40}, 20, 40, UIImageOrientationUp},
      {"turned JPEG, fits already", turned, {1000, 1000}, 400, 200, UIImageOrientationRight},
      {"PNG, shrunk", encodeFixture(halves(200, 400), ".png", 4, nullptr), {100, 100}, 50, 100, UIImageOrientationUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter runs for the whole process, so its value is taken just before the call, and the
    // difference of one shows that nothing was decoded twice.
    uint64_t decodes = UIImage::decodesForTesting();
    auto image = UIImage::imageWithDataFitting(c.data, c.target);
    ASSERT_TRUE(image);
    EXPECT_EQ(UIImage::decodesForTesting(), decodes + 1);
    EXPECT_EQ(image->pixelWidth(), c.width);
    EXPECT_EQ(image->pixelHeight(), c.height);
    EXPECT_EQ(image->imageOrientation(), c.orientation);
    // Whatever the road, the picture as shown: red at the top or left, blue opposite.
    RGBABitmap shown = image->orientedBitmap();
    // The probes lie on the diagonal so that one pair serves both a top/bottom and a left/right
    // split: at 50 × 100 they are (12, 25) and (37, 75).
    EXPECT_TRUE(near(shown.at(shown.width / 4, shown.height / 4), kRed));
    EXPECT_TRUE(near(shown.at(shown.width * 3 / 4, shown.height * 3 / 4), kBlue));
  }
  EXPECT_FALSE(UIImage::imageWithDataFitting("not an image", {10, 10}));
}

TEST(UIImage, DecodesJpegWithExifOrientation) {
  // Unequal sides and unequal halves make a missing turn show up both in the size and in the
  // colours.
  const std::string jpeg = encodeFixture(halves(40, 20), ".jpg", 3, [](VImage& v) { v.set("orientation", 6); });
  auto image = UIImage::imageWithData(jpeg, 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->imageOrientation(), UIImageOrientationRight);
  EXPECT_EQ(image->pixelWidth(), 40);
  EXPECT_EQ(image->pixelHeight(), 20);
  EXPECT_EQ(image->size(), (CGSize{10, 20})) << "points are oriented pixels over the scale";
  EXPECT_FALSE(image->hasAlpha());
  // The header alone says as much, and nothing for what is no image.
  EXPECT_EQ(UIImage::orientationOfData(jpeg), UIImageOrientationRight);
  // Up is also the answer for an image without an orientation, so this result alone does not tell
  // the two apart.
  EXPECT_EQ(UIImage::orientationOfData("not an image"), UIImageOrientationUp);

  // Turned clockwise for display: the stored left half (red) ends up on top.
  RGBABitmap shown = image->orientedBitmap();
  ASSERT_EQ(shown.width, 20);
  ASSERT_EQ(shown.height, 40);
  // A clockwise turn puts stored (x, y) at (19 - y, x), so shown (10, 5) comes from stored (5, 9),
  // in the red half, and (10, 35) from stored (35, 9), in the blue one.
  EXPECT_TRUE(near(shown.at(10, 5), kRed));
  EXPECT_TRUE(near(shown.at(10, 35), kBlue));

  // Encoded output is upright and carries no orientation of its own.
  auto again = UIImage::imageWithData(*UIImageJPEGRepresentation(image.get(), 0.9));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->imageOrientation(), UIImageOrientationUp);
  EXPECT_EQ(again->pixelWidth(), 20);
  EXPECT_EQ(again->pixelHeight(), 40);
  // The stored pixels are read here, not the oriented ones, to show that the turn was written into
  // the file's pixels.
  EXPECT_TRUE(near(again->bitmap().at(10, 5), kRed));
}

TEST(UIImage, DecodesEachFormat) {
  // The right half is blue with alpha 64, so both a lost alpha channel and colour multiplied by
  // alpha would change the values read back.
  const RGBABitmap translucent = paint(16, 8, [](int x, int) {
    return x < 8 ? RGBA8{255, 0, 0, 255} : RGBA8{0, 0, 255, 64};
  });
  struct Case {
    const char* name;
    std::string data;
    bool alpha;
    int tolerance;
  };
  // The expected alpha follows from the fixture's band count, 4 or the default 3. Tolerance 0 is
  // possible for the lossless encodings; the lossy ones get 60.
  std::vector<Case> cases = {
      {"png with alpha", encodeFixture(translucent, ".png", 4), true, 0},
      {"png without alpha", encodeFixture(halves(16, 8), ".png"), false, 0},
      {"webp lossless with alpha", encodeFixture(translucent, ".webp", 4, nullptr, VImage::option()->set("lossless", true)),
       true, 0},
      {"webp lossy", encodeFixture(halves(16, 8), ".webp"), false, 60},
      {"jpeg", encodeFixture(halves(16, 8), ".jpg"), false, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = UIImage::imageWithData(c.data);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (CGSize{16, 8}));
    EXPECT_EQ(image->imageOrientation(), UIImageOrientationUp);
    EXPECT_EQ(image->hasAlpha(), c.alpha);
    const RGBABitmap& b = image->bitmap();
    // Both probes stay clear of the colour edge at x = 8, where lossy formats blend red and blue.
    EXPECT_TRUE(near(b.at(2, 4), kRed, c.tolerance));
    EXPECT_TRUE(near(b.at(13, 4), c.alpha ? RGBA8{0, 0, 255, 64} : kBlue, c.tolerance));
  }

  // PNG output keeps the alpha channel and its values.
  auto png = UIImage::imageWithData(cases[0].data);
  auto back = UIImage::imageWithData(*UIImagePNGRepresentation(png.get()));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->hasAlpha());
  // PNG is lossless and the bitmap is not premultiplied, so the whole buffer can be compared byte
  // for byte, including the colour under alpha 64.
  EXPECT_EQ(back->bitmap().pixels, png->bitmap().pixels);
}

// A large image is decoded straight into its own pixels: never spilled to a temporary
// file first (outside the sandbox and its budget, and left behind by a killed run). With
// no temporary folder to spill into, it still decodes, in every way a page's image is.
TEST(UIImage, ALargeImageDecodesWithoutATemporaryFile) {
  // The spill threshold is read once, at the first load: this test runs in its own
  // process, as ctest runs every test.
  ::setenv("VIPS_DISC_THRESHOLD", "16k", 1);
  // Copied into a string before TMPDIR is overwritten, because the pointer getenv returns may not
  // survive the setenv.
  const std::string tmp = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", "/nonexistent/vorland-no-temporary-folder", 1);
  // A destructor puts TMPDIR back even when a failed ASSERT leaves the test early. A variable that
  // was unset or empty before ends up unset.
  struct Restore {
    std::string tmp;
    ~Restore() {
      if (tmp.empty()) ::unsetenv("TMPDIR");
      else ::setenv("TMPDIR", tmp.c_str(), 1);
    }
  } restore{tmp};
  // Decoded, 300 × 200 pixels of 3 bytes take 180,000 bytes, well past the 16k threshold. The
  // fixture is made after the variables are set because encoding it also starts libvips.
  const std::string png = encodeFixture(halves(300, 200), ".png");
  auto whole = UIImage::imageWithData(png);
  ASSERT_TRUE(whole);
  EXPECT_TRUE(near(whole->bitmap().at(10, 10), kRed, 0));
  EXPECT_TRUE(near(whole->bitmap().at(290, 190), kBlue, 0));
  auto header = UIImage::headerOfData(png);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->pixels(), 300 * 200);
  auto fitted = UIImage::imageWithDataFitting(png, CGSizeMake(150, 100));
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->size(), (CGSize{150, 100}));
  const std::string jpeg = encodeFixture(halves(300, 200), ".jpg");
  auto onUse = UIImage::imageWithDataDecodingOnUse(jpeg);
  ASSERT_TRUE(onUse);
  // Asking for the bitmap is what makes this image decode, so the check covers the late path as
  // well.
  EXPECT_TRUE(near(onUse->bitmap().at(10, 10), kRed));
}

TEST(UIImage, GifGivesItsFirstFrame) {
  // Two 10×10 frames stacked: red, then green.
  const RGBABitmap frames = paint(10, 20, [](int, int y) { return y < 10 ? kRed : kGreen; });
  // page-height cuts the 20-row strip into 20 / 10 = 2 frames, and delay carries one entry for
  // each of them.
  const std::string gif = encodeFixture(frames, ".gif", 3, [](VImage& v) {
    v.set("page-height", 10);
    v.set("delay", std::vector<int>{10, 10});
  });
  auto image = UIImage::imageWithData(gif);
  ASSERT_TRUE(image);
  // A height of 10 and not 20 shows that one frame was loaded rather than the whole strip.
  EXPECT_EQ(image->size(), (CGSize{10, 10}));
  EXPECT_FALSE(image->hasAlpha());
  EXPECT_TRUE(near(image->bitmap().at(5, 5), kRed, 10));
}

TEST(UIImage, DecodesHeic) {
  std::string heic;
  // Whether HEIC can be written depends on how libvips was built, so a failed encode skips the
  // test instead of failing it.
  try {
    heic = encodeFixture(halves(32, 16), ".heic");
  } catch (const vips::VError& e) {
    GTEST_SKIP() << "libvips here cannot write HEIC (no HEVC encoder in libheif): " << e.what();
  }
  auto image = UIImage::imageWithData(heic);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (CGSize{32, 16}));
  EXPECT_TRUE(near(image->bitmap().at(4, 8), kRed, 70));
  EXPECT_TRUE(near(image->bitmap().at(28, 8), kBlue, 70));
  // Re-encoded as JPEG, as the photo export does with HEIC data.
  auto jpeg = UIImageJPEGRepresentation(image.get(), 0.8);
  ASSERT_TRUE(jpeg);
  EXPECT_TRUE(UIImage::imageWithData(*jpeg));
}

TEST(UIImage, RefusesWhatItDoesNotDecode) {
  EXPECT_FALSE(UIImage::imageWithData(std::string()));
  EXPECT_FALSE(UIImage::imageWithData(std::string("definitely not an image")));
  // A format libvips reads but this platform does not take from outside data.
  EXPECT_FALSE(UIImage::imageWithData(encodeFixture(halves(8, 8), ".tif")));
  const std::string png = encodeFixture(halves(8, 8), ".png");
  // The first 20 bytes hold the 8-byte signature, the header chunk's length and type and the
  // width; the cut falls before the height, so not even the header is complete.
  EXPECT_FALSE(UIImage::imageWithData(png.substr(0, 20)));
  // Zero bytes match a size of zero, so this gives an image that is empty, not null as the
  // mismatched buffer below does.
  EXPECT_FALSE(UIImage::imageWithBitmap(RGBABitmap{}, 1)->empty() == false);
  RGBABitmap wrong(4, 4);
  // A 4 × 4 bitmap needs 64 bytes; one fewer is enough to be refused.
  wrong.pixels.pop_back();
  EXPECT_FALSE(UIImage::imageWithBitmap(wrong));
  EXPECT_FALSE(UIImageJPEGRepresentation(nullptr, 1));
  // This image is not null but has no pixels, the second way to get no output.
  EXPECT_FALSE(UIImagePNGRepresentation(rt::make<UIImage>().get()));
}

TEST(UIImage, JpegQualityChangesSize) {
  // Texture compresses differently at different qualities.
  const RGBABitmap noisy = paint(64, 64, [](int x, int y) {
    // Unsigned multiplication wraps by definition, so the pattern looks like noise yet is the same
    // on each run and platform.
    unsigned v = (x * 7919u + y * 104729u) * 2654435761u;
    return RGBA8{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), 255};
  });
  auto image = UIImage::imageWithBitmap(noisy, 1, UIImageOrientationUp, false);
  auto low = UIImageJPEGRepresentation(image.get(), 0.1);
  auto high = UIImageJPEGRepresentation(image.get(), 0.95);
  ASSERT_TRUE(low && high);
  EXPECT_LT(low->size() * 2, high->size());
  // A quality of -3 is clamped to 0, so both calls encode with the same settings and give equally
  // long output.
  EXPECT_EQ(UIImageJPEGRepresentation(image.get(), -3)->size(), UIImageJPEGRepresentation(image.get(), 0)->size());
}

TEST(UIImage, OrientationsMoveTheStoredTopLeftPixel) {
  struct Case {
    UIImageOrientation orientation;
    int w, h;          // displayed pixels
    int redX, redY;    // where the stored top-left pixel is shown
  };
  // The displayed size and the place of the red pixel together differ in all eight rows, so one
  // probe tells every orientation from the others. Right, for example, puts stored (0, 0) at (1,
  // 0) of a 2 × 4 picture, Left at (0, 3).
  const Case cases[] = {
      {UIImageOrientationUp, 4, 2, 0, 0},           {UIImageOrientationUpMirrored, 4, 2, 3, 0},
      {UIImageOrientationDown, 4, 2, 3, 1},         {UIImageOrientationDownMirrored, 4, 2, 0, 1},
      {UIImageOrientationRight, 2, 4, 1, 0},        {UIImageOrientationLeft, 2, 4, 0, 3},
      {UIImageOrientationLeftMirrored, 2, 4, 0, 0}, {UIImageOrientationRightMirrored, 2, 4, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    auto image = UIImage::imageWithBitmap(corners(4, 2), 1, c.orientation);
    EXPECT_EQ(image->size(), (CGSize{double(c.w), double(c.h)}));
    auto up = image->normalizedImage();
    ASSERT_TRUE(up);
    EXPECT_EQ(up->imageOrientation(), UIImageOrientationUp);
    EXPECT_EQ(up->size(), image->size());
    // Stored pixels are read, so this holds when normalizedImage moved them and did not merely
    // relabel the image.
    EXPECT_EQ(up->bitmap().at(c.redX, c.redY), kRed);
  }
}

TEST(UIImage, RotatesByQuarterTurns) {
  struct Case {
    int turns;
    int w, h;
    int redX, redY;  // the top-left corner after turning clockwise
  };
  // Turns count modulo 4: -1 must match the row for 3, and 5 the row for 1.
  const Case cases[] = {{0, 4, 2, 0, 0}, {1, 2, 4, 1, 0}, {2, 4, 2, 3, 1}, {3, 2, 4, 0, 3}, {-1, 2, 4, 0, 3}, {5, 2, 4, 1, 0}};
  auto image = UIImage::imageWithBitmap(corners(4, 2), 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turns);
    auto turned = image->imageRotatedByQuarterTurns(c.turns);
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->pixelWidth(), c.w);
    EXPECT_EQ(turned->pixelHeight(), c.h);
    EXPECT_EQ(turned->scale(), 2);
    EXPECT_EQ(turned->bitmap().at(c.redX, c.redY), kRed);
  }
  // An oriented image turns from what is shown: Right shows it turned once already.
  auto right = UIImage::imageWithBitmap(corners(4, 2), 1, UIImageOrientationRight);
  // One turn from the orientation and one from the call make 180°, which takes the red corner to
  // (3, 1) of a 4 × 2 picture.
  EXPECT_EQ(right->imageRotatedByQuarterTurns(1)->bitmap().at(3, 1), kRed);
}

TEST(UIImage, CropIsClampedToTheImage) {
  // Each pixel stores its own coordinates as red and green, so the crop's first pixel names the
  // source position it came from; both sides are below 256, so they fit.
  const RGBABitmap src = paint(40, 30, [](int x, int y) { return RGBA8{uint8_t(x), uint8_t(y), 0, 255}; });
  // Scale 2 shows that the rectangle counts pixels, not points: a 10 × 10 rectangle must give 10 ×
  // 10 pixels.
  auto image = UIImage::imageWithBitmap(src, 2);
  struct Case {
    CGRect rect;
    int w, h;  // 0: no image
    int x0, y0;  // source pixel at the crop's top-left
  };
  // Edges widen outwards: 0.5 to 2.5 becomes 0 to 3, three pixels. A negative size reaches back
  // from the origin, so (20, 20, -10, -10) covers 10 to 20. A rectangle that starts at x = 40 lies
  // just past the last column, 39, and finds nothing.
  const Case cases[] = {
      {CGRectMake(10, 5, 10, 10), 10, 10, 10, 5},
      {CGRectMake(30, 20, 50, 50), 10, 10, 30, 20},
      {CGRectMake(-5, -5, 10, 10), 5, 5, 0, 0},
      {CGRectMake(0.5, 0.5, 2, 2), 3, 3, 0, 0},
      {CGRectMake(20, 20, -10, -10), 10, 10, 10, 10},
      {CGRectMake(-10, -10, 100, 100), 40, 30, 0, 0},
      {CGRectMake(50, 50, 5, 5), 0, 0, 0, 0},
      {CGRectMake(5, 5, 0, 10), 0, 0, 0, 0},
      {CGRectMake(40, 0, 5, 5), 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rect.origin.x << "," << c.rect.origin.y << " " << c.rect.size.width
                                      << "x" << c.rect.size.height);
    auto cropped = image->imageCroppedToRect(c.rect);
    if (c.w == 0) {
      EXPECT_FALSE(cropped);
      // The checks below would dereference the null result.
      continue;
    }
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->pixelWidth(), c.w);
    EXPECT_EQ(cropped->pixelHeight(), c.h);
    EXPECT_EQ(cropped->scale(), 2);
    EXPECT_EQ(cropped->bitmap().at(0, 0), src.at(c.x0, c.y0));
  }
}

TEST(UIImage, ScalesToAPointSize) {
  auto image = UIImage::imageWithBitmap(halves(40, 20), 1, UIImageOrientationUp, false);
  struct Case {
    CGSize points;
    double scale;
    int w, h;
  };
  // Pixels are points × scale, rounded: 3.25 × 2 = 6.5 gives 7, and 0.2 rounds to 0 but is raised
  // to 1. Scale 0 falls back to the image's own, here 1. The 7 × 13 row shows that the shape may
  // be stretched.
  const Case cases[] = {{{10, 5}, 2, 20, 10}, {{7, 13}, 1, 7, 13}, {{100, 50}, 1, 100, 50},
                        {{0.2, 0.2}, 1, 1, 1}, {{10.5, 3.25}, 2, 21, 7}, {{20, 10}, 0, 20, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.points.width << "x" << c.points.height << "@" << c.scale);
    auto scaled = image->imageScaledToSize(c.points, c.scale);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->pixelWidth(), c.w);
    EXPECT_EQ(scaled->pixelHeight(), c.h);
  }
  auto half = image->imageScaledToSize({20, 10}, 1);
  // The halved picture changes colour at x = 10, so columns 2 and 17 are out of reach of the
  // blending there and allow a tight tolerance.
  EXPECT_TRUE(near(half->bitmap().at(2, 5), kRed, 2));
  EXPECT_TRUE(near(half->bitmap().at(17, 5), kBlue, 2));

  // Translucent colour keeps its colour when resampled, not darkened by its alpha.
  auto glass = UIImage::imageWithBitmap(RGBABitmap(8, 8, {255, 0, 0, 128}));
  auto big = glass->imageScaledToSize({24, 24}, 1);
  // Red multiplied by alpha 128 would read about 128 instead of 255, far outside the tolerance of
  // 2.
  EXPECT_TRUE(near(big->bitmap().at(12, 12), {255, 0, 0, 128}, 2));
}

// A photo decoded on use reads as one decoded at once; scaled before its pixels are
// needed, it is decoded straight to the new size (its EXIF orientation applied) and never
// whole. Another format is decoded at once.
TEST(UIImage, APhotoDecodedOnUseIsScaledWithoutDecodingItWhole) {
  const std::string jpeg = encodeFixture(halves(400, 200), ".jpg", 3, [](VImage& v) { v.set("orientation", 6); });
  auto eager = UIImage::imageWithData(jpeg);
  auto lazy = UIImage::imageWithDataDecodingOnUse(jpeg);
  ASSERT_TRUE(eager && lazy);
  EXPECT_EQ(lazy->imageOrientation(), UIImageOrientationRight);
  EXPECT_EQ(lazy->size(), eager->size());
  // An image that still holds undecoded data counts as not empty, so asking does not force a
  // decode.
  EXPECT_FALSE(lazy->empty());
  EXPECT_FALSE(lazy->hasAlpha());
  // The picture is shown as 200 × 400, so these are a quarter of it, a size that is no simple
  // fraction and alters the shape, and the full size.
  for (CGSize size : {CGSize{50, 100}, CGSize{33, 71}, CGSize{200, 400}}) {
    SCOPED_TRACE(::testing::Message() << size.width << "x" << size.height);
    auto a = lazy->imageScaledToSize(size, 1);
    auto b = eager->imageScaledToSize(size, 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->imageOrientation(), UIImageOrientationUp);
    ASSERT_EQ(a->pixelWidth(), b->pixelWidth());
    ASSERT_EQ(a->pixelHeight(), b->pixelHeight());
    // Turned clockwise for display: the stored left half (red) is on top.
    int w = a->pixelWidth(), h = a->pixelHeight();
    EXPECT_TRUE(near(a->bitmap().at(w / 2, h / 8), kRed));
    EXPECT_TRUE(near(a->bitmap().at(w / 2, h - 1 - h / 8), kBlue));
  }
  // This must come before any use of the lazy image's own pixels; even the full-size scaling above
  // must not have left them decoded.
  EXPECT_FALSE(lazy->isDecodedForTesting());
  // Used whole, it decodes to the same pixels.
  auto upright = lazy->normalizedImage();
  ASSERT_TRUE(upright);
  EXPECT_TRUE(lazy->isDecodedForTesting());
  // Whole pixels are compared exactly, since both images decode the same JPEG without shrinking
  // it.
  EXPECT_EQ(upright->orientedBitmap().pixels, eager->orientedBitmap().pixels);
  // An image shown another way than its data says is scaled from its pixels.
  auto turned = UIImage::imageWithImage(*UIImage::imageWithDataDecodingOnUse(jpeg), 1, UIImageOrientationUp);
  // Shown Up, the stored 400 × 200 pixels keep red on the left; applying the data's own quarter
  // turn here would put red on top and fail the probes.
  auto scaled = turned->imageScaledToSize({40, 20}, 1);
  ASSERT_TRUE(scaled);
  EXPECT_TRUE(near(scaled->bitmap().at(5, 10), kRed));
  EXPECT_TRUE(near(scaled->bitmap().at(35, 10), kBlue));

  auto png = UIImage::imageWithDataDecodingOnUse(encodeFixture(halves(40, 20), ".png"));
  ASSERT_TRUE(png);
  EXPECT_TRUE(png->isDecodedForTesting());
  EXPECT_FALSE(UIImage::imageWithDataDecodingOnUse("not an image"));
}

TEST(UIImage, NamedImagesFromTheResourceDirectory) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vor_uiimage_named";
  // Clears what an interrupted earlier run may have left, so that stale files cannot satisfy a
  // lookup.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "Pack.bundle");
  // The stream is a temporary, so the file is flushed and closed before write returns and can be
  // read at once.
  auto write = [](const std::filesystem::path& p, const std::string& data) {
    std::ofstream(p, std::ios::binary) << data;
  };
  // Both icon files come out at 4 points (8 / 2 and 4 / 1), so it is the expected scale of 2 that
  // shows which one was picked.
  write(dir / "Pack.bundle" / "icon@2x.png", encodeFixture(halves(8, 8), ".png"));
  write(dir / "Pack.bundle" / "icon.png", encodeFixture(halves(4, 4), ".png"));
  write(dir / "plain.png", encodeFixture(halves(6, 6), ".png"));
  write(dir / "photo@3x.jpg", encodeFixture(halves(9, 9), ".jpg"));
  write(dir / "broken.png", "not a png");

  // The lookup has to fail while no directory is set, although plain.png already exists on disk.
  UIImage::setResourceDirectory("");
  EXPECT_FALSE(UIImage::imageNamed("plain"));
  UIImage::setResourceDirectory(dir.string());

  // Kept in a variable because the cases hold a bare pointer into it.
  const std::string absolute = (dir / "plain").string();
  struct Case {
    const char* name;
    const char* fallback;
    double scale;  // 0: nothing found
    double points;
  };
  // The last three names lead to the existing plain.png and are still refused, because they are
  // absolute or contain "..". The broken file is found but does not decode, which also gives null.
  const Case cases[] = {
      {"Pack.bundle/icon", nullptr, 2, 4},     {"Pack.bundle/icon.png", nullptr, 2, 4},
      {"plain", nullptr, 1, 6},                {"photo.jpg", nullptr, 3, 3},
      {"Pack.bundle/none", "plain", 1, 6},     {"Pack.bundle/none", "none", 0, 0},
      {"broken", nullptr, 0, 0},               {"../vor_uiimage_named/plain", nullptr, 0, 0},
      {"Pack.bundle/../plain", nullptr, 0, 0}, {absolute.c_str(), nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null pointer must not be turned into a string_view, so cases without a fallback call the
    // other overload.
    auto image = c.fallback ? UIImage::imageNamed(c.name, c.fallback) : UIImage::imageNamed(c.name);
    if (c.scale == 0) {
      EXPECT_FALSE(image);
      continue;
    }
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), c.scale);
    EXPECT_EQ(image->size(), (CGSize{c.points, c.points}));
  }
  // The directory is process-wide, so it is put back to its default, where names find nothing.
  UIImage::setResourceDirectory("");
  std::filesystem::remove_all(dir);
}

TEST(UIImage, DecodesOnManyThreadsAtOnce) {
  // EXIF orientation 3 is a half turn, so the shown size stays 64 × 48 and scaling to that size
  // below should give exactly the reference pixels.
  const std::string jpeg = encodeFixture(halves(64, 48), ".jpg", 3, [](VImage& v) { v.set("orientation", 3); });
  auto reference = UIImage::imageWithData(jpeg)->orientedBitmap();
  // Sized before the threads start and not resized while they run; each thread writes its own
  // element, so no lock is needed.
  std::vector<RGBABitmap> got(6);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i) {
    // i is copied because the loop goes on changing it; the rest is captured by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        auto image = UIImage::imageWithData(jpeg);
        // If no decode on this thread succeeds, got[i] stays empty and the comparison after the
        // join fails.
        if (image) got[i] = image->imageScaledToSize({64, 48}, 1)->bitmap();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& b : got) EXPECT_EQ(b.pixels, reference.pixels);
}

TEST(UIImage, RegisteredAndMadeByName) {
  // Goes through the runtime's class lookup by name instead of the C++ constructor. obj keeps the
  // instance alive while the plain pointer from the cast is used.
  auto obj = rt::getClass("UIImage")->allocInstance();
  auto* image = rt::cast<UIImage>(obj.get());
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->empty());
  EXPECT_EQ(image->size(), (CGSize{0, 0}));
}
