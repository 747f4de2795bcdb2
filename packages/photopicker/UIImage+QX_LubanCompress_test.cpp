/*
 * Checks the 1080 rule by compressing synthetic pictures and decoding the JPEG again, so sizes and
 * orientation are read from the real output. Pictures are built in memory, encoded through
 * libvips, or fetched from a simulated photo library. A red block in the stored top-left corner
 * shows where that corner ends up after turning. The decoded-image route and the encoded-data
 * route are held to the same sizes.
 */
#include "packages/photopicker/UIImage+QX_LubanCompress.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vips/vips8>

#include "core/net/LMRImageLoader.h"
#include "packages/picker/QXRVImageManager.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/ui/Vips.h"

namespace {

// A photo-like image: a dark grey field with a red block in the stored top-left corner
// and noise-free gradients elsewhere, so JPEG sizes depend on quality.
rt::Ref<UIImage> photo(int w, int h, double scale = 1, UIImageOrientation o = UIImageOrientationUp) {
  // Every third pixel in both directions gets a varied colour, with values wrapping at 256. The
  // red block is painted last so the pattern cannot show through it; for 4032 × 3024 it covers 504
  // × 378 pixels.
  vor::RGBABitmap b(w, h, {40, 40, 40, 255});
  for (int y = 0; y < h; y += 3) {
    for (int x = 0; x < w; x += 3) b.set(x, y, {uint8_t(x * 7), uint8_t(y * 13), uint8_t((x ^ y) & 255), 255});
  }
  for (int y = 0; y < h / 8; ++y) {
    for (int x = 0; x < w / 8; ++x) b.set(x, y, {255, 0, 0, 255});
  }
  return UIImage::imageWithBitmap(std::move(b), scale, o, false);
}

// Loading is lazy and borrows the bytes, so the pixels are copied to memory before returning.
// Without that, callers passing a temporary vector would be left with an image reading freed
// memory.
vips::VImage decode(const std::vector<uint8_t>& jpeg) {
  vor::ensureVips();
  return vips::VImage::new_from_buffer(jpeg.data(), jpeg.size(), "").copy_memory();
}

TEST(QX_LubanCompress, SizeRuleOnDecodedOutput) {
  struct Row {
    int w, h;
    int outW, outH;
  };
  // Photos over twice the target, so the resampler shrinks before it reduces, as it does
  // for a camera's twelve megapixels.
  const std::vector<Row> rows = {
      {3072, 2304, 1440, 1080}, {2304, 3072, 1080, 1440}, {2000, 2000, 1080, 1080},
      {1080, 5000, 1080, 5000}, {1080, 1652, 1080, 1652}, {1652, 1080, 1652, 1080},
      {1079, 4000, 1079, 4000}, {800, 600, 800, 600},     {1081, 1653, 1080, 1651},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    auto image = photo(r.w, r.h);
    auto data = QX_LubanCompress::dataWithOriginalImage(image, 0.5);
    ASSERT_TRUE(data);
    auto out = decode(*data);
    EXPECT_EQ(out.width(), r.outW);
    EXPECT_EQ(out.height(), r.outH);
    // The calculated size must agree with the decoded one, so the rule and the drawing cannot
    // drift apart.
    CGSize t = QX_LubanCompress::targetSize(image->size());
    EXPECT_EQ(t.width, r.outW);
    EXPECT_EQ(t.height, r.outH);
  }
}

TEST(QX_LubanCompress, KeepsTheSameImageWhenTheRuleDoes) {
  auto small = photo(1079, 4000);
  // Compares pointers, since a kept photo must be the very same object and not an equal copy.
  EXPECT_EQ(QX_LubanCompress::imageWithOriginalImage(small).get(), small.get());
  auto big = photo(1200, 1300);
  auto resized = QX_LubanCompress::imageWithOriginalImage(big);
  EXPECT_NE(resized.get(), big.get());
  EXPECT_EQ(resized->size().width, 1080);
  // 1300 × 1080 / 1200 is exactly 1170.
  EXPECT_EQ(resized->size().height, 1170);
}

TEST(QX_LubanCompress, OrientationIsAppliedBeforeMeasuring) {
  // Pixels stored landscape, shown portrait (the camera held upright).
  auto turned = photo(4032, 3024, 1, UIImageOrientationRight);
  // Stored as 4032 × 3024 but shown as 3024 × 4032, so the width is the shorter side and the
  // result is 1080 × 1440. Measuring the stored pixels would give 1440 × 1080.
  auto out = decode(*QX_LubanCompress::dataWithOriginalImage(turned, 0.8));
  EXPECT_EQ(out.width(), 1080);
  EXPECT_EQ(out.height(), 1440);
  // The stored top-left corner is shown top-right once turned clockwise.
  auto at = [&](int x, int y) { return out.getpoint(x, y); };
  EXPECT_GT(at(out.width() - 10, 10)[0], 200);
  EXPECT_LT(at(10, 10)[0], 120);

  // The same through a JPEG carrying EXIF orientation 6.
  vor::ensureVips();
  // `black` makes a single band, so three are joined into RGB before the 200 × 150 red block is
  // inserted at the corner.
  vips::VImage grey = vips::VImage::black(2000, 1500) + 40;
  vips::VImage z = vips::VImage::black(200, 150);
  vips::VImage stored = grey.bandjoin(grey).bandjoin(grey).insert((z + 255).bandjoin(z).bandjoin(z), 0, 0);
  // The arithmetic above leaves floating-point pixels. They are cast back to bytes and labelled
  // sRGB before the JPEG is written.
  stored = stored.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  stored.set(VIPS_META_ORIENTATION, 6);
  void* buf = nullptr;
  size_t len = 0;
  stored.write_to_buffer(".jpg", &buf, &len);
  // The string takes its own copy, so the libvips buffer can be freed before decoding.
  std::string jpeg(static_cast<char*>(buf), len);
  g_free(buf);
  auto decoded = UIImage::imageWithData(jpeg);
  ASSERT_TRUE(decoded);
  auto fromExif = decode(*QX_LubanCompress::dataWithOriginalImage(decoded, 0.8));
  EXPECT_EQ(fromExif.width(), 1080);
  EXPECT_EQ(fromExif.height(), 1440);
  // Tag 6 turns the picture clockwise, which brings the stored top-left block to the top right.
  EXPECT_GT(fromExif.getpoint(fromExif.width() - 10, 10)[0], 200);
}

TEST(QX_LubanCompress, ScaleTwoIsMeasuredInPointsAndRedrawnAtScaleOne) {
  auto retina = photo(2400, 2400, 2);  // 1200 x 1200 points
  auto resized = QX_LubanCompress::imageWithOriginalImage(retina);
  EXPECT_EQ(resized->scale(), 1);
  // 2400 pixels at scale 2 are 1200 points, which is over the limit. The redraw has one pixel per
  // point, so 1080 points are 1080 pixels.
  EXPECT_EQ(resized->pixelWidth(), 1080);
  EXPECT_EQ(resized->pixelHeight(), 1080);
  // Under 1080 points, although 2000 pixels wide: kept.
  auto smallPoints = photo(2000, 2000, 2);
  // 2000 pixels at scale 2 are only 1000 points.
  EXPECT_EQ(QX_LubanCompress::imageWithOriginalImage(smallPoints).get(), smallPoints.get());
}

TEST(QX_LubanCompress, QualityShrinksTheDataAndTheImageRoundTrips) {
  auto image = photo(1500, 1200);
  auto half = QX_LubanCompress::dataWithOriginalImage(image, 0.5);
  auto full = QX_LubanCompress::dataWithOriginalImage(image);
  ASSERT_TRUE(half && full);
  EXPECT_LT(half->size(), full->size());
  auto back = QX_LubanCompress::imageWithOriginalImage(image, 0.5);
  ASSERT_TRUE(back);
  // The ratio 1500 / 1200 is 1.25, and 1.25 × 1080 is 1350.
  EXPECT_EQ(back->size().width, 1350);
  EXPECT_EQ(back->size().height, 1080);
  EXPECT_FALSE(back->hasAlpha());
  EXPECT_FALSE(QX_LubanCompress::dataWithOriginalImage(nullptr));
}

}  // namespace

namespace {

// Builds the same kind of marked picture as encoded bytes, with the suffix choosing the format.
// The block is at least one pixel, so tiny sizes still work.
std::string encoded(int w, int h, int orientation, const char* suffix = ".jpg") {
  vor::ensureVips();
  vips::VImage grey = vips::VImage::black(w, h) + 40;
  vips::VImage z = vips::VImage::black(std::max(1, w / 8), std::max(1, h / 8));
  vips::VImage img = grey.bandjoin(grey).bandjoin(grey).insert((z + 255).bandjoin(z).bandjoin(z), 0, 0);
  img = img.cast(VIPS_FORMAT_UCHAR).copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  // Set only for turned pictures, so the other rows also cover data without this tag being set.
  if (orientation != 1) img.set(VIPS_META_ORIENTATION, orientation);
  void* buf = nullptr;
  size_t len = 0;
  img.write_to_buffer(suffix, &buf, &len);
  std::string out(static_cast<char*>(buf), len);
  g_free(buf);
  return out;
}

TEST(QX_LubanCompress, EncodedDataTakesTheSameRuleAsTheDecodedImage) {
  struct Row {
    int w, h, orientation;
    const char* suffix;
    int outW, outH;
  };
  // Over twice the target: the JPEG is shrunk while it loads, then reduced.
  const std::vector<Row> rows = {
      {3072, 2304, 1, ".jpg", 1440, 1080}, {3072, 2304, 6, ".jpg", 1080, 1440}, {1080, 1652, 1, ".jpg", 1080, 1652},
      {800, 600, 1, ".jpg", 800, 600},     {1500, 1200, 1, ".heic", 1350, 1080}, {1200, 1500, 1, ".png", 1080, 1350},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + r.suffix);
    std::string data = encoded(r.w, r.h, r.orientation, r.suffix);
    auto fast = QX_LubanCompress::dataWithOriginalData(data, 0.5);
    ASSERT_TRUE(fast);
    auto out = decode(*fast);
    // libvips notes which loader read the data, which proves that HEIC and PNG input also comes
    // out as JPEG.
    EXPECT_EQ(out.get_string("vips-loader"), std::string("jpegload_buffer"));
    EXPECT_EQ(out.width(), r.outW);
    EXPECT_EQ(out.height(), r.outH);
    EXPECT_GT(out.getpoint(r.orientation == 6 ? out.width() - 10 : 10, 10)[0], 200);  // upright
    // The slower route decodes the whole photo first. Only sizes are compared, as the two resize
    // differently and their pixels need not match.
    auto slow = decode(*QX_LubanCompress::dataWithOriginalImage(UIImage::imageWithData(data), 0.5));
    EXPECT_EQ(slow.width(), out.width());
    EXPECT_EQ(slow.height(), out.height());
  }
  EXPECT_FALSE(QX_LubanCompress::dataWithOriginalData("not an image", 0.5));
}

}  // namespace

namespace {

// What a compressed pick does with a library photo's original: HEIC becomes JPEG by the
// rule, a GIF is kept as it is.
TEST(QX_LubanCompress, LibraryHEICBecomesJPEGAndGIFStays) {
  PHPhotoLibrary::reset();
  ASSERT_TRUE(PHPhotoLibrary::applyProfile(
                  {{"authorization", {{"readWrite", "authorized"}}},
                   {"assets",
                    {{{"id", "h"}, {"kind", "heic"}, {"width", 1600}, {"height", 1200}},
                     {{"id", "g"}, {"kind", "gif"}, {"width", 1200}, {"height", 1200}}}}})
                  .ok());
  // Turns the asynchronous request into a plain call. The callback stores the data under the lock
  // and sets `done`, which also covers an answer that arrives before the wait starts. After a
  // timeout the optional is still empty and the caller's ASSERT fails.
  auto original = [](const char* id) {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::string> data;
    bool done = false;
    QXRVImageManager::manager()->getOriginalPhotoDataWithAsset(PHPhotoLibrary::fetchAssetWithLocalIdentifier(id),
                                                               [&](auto d, auto, bool) {
                                                                 std::lock_guard g(m);
                                                                 data = std::move(d);
                                                                 done = true;
                                                                 cv.notify_all();
                                                               });
    // Locked only after the request is made, so a callback running on this same thread can still
    // take the mutex.
    std::unique_lock g(m);
    // Encoding a HEIC in-process is slow under ThreadSanitizer on a loaded machine.
    cv.wait_for(g, vor::kTestHangBound, [&] { return done; });
    return data;
  };
  auto heic = original("h");
  ASSERT_TRUE(heic);
  EXPECT_EQ(qx_imageFormat(*heic), 6);
  auto jpeg = QX_LubanCompress::dataWithOriginalData(*heic, 0.5);
  ASSERT_TRUE(jpeg);
  auto out = decode(*jpeg);
  EXPECT_EQ(out.get_string("vips-loader"), std::string("jpegload_buffer"));
  // 1600 × 1200 has ratio 1.333, hence 1440 × 1080.
  EXPECT_EQ(out.width(), 1440);
  EXPECT_EQ(out.height(), 1080);

  auto gif = original("g");
  ASSERT_TRUE(gif);
  EXPECT_EQ(qx_imageFormat(*gif), 3);  // used unchanged by the pick
  // At 1200 × 1200 the GIF is large enough for the rule to shrink it, yet the original still
  // starts with its own signature.
  EXPECT_EQ(gif->substr(0, 6), "GIF89a");
  // Library work must be over before its assets are removed for the next test.
  PHPhotoLibrary::waitIdleForTesting();
  PHPhotoLibrary::reset();
}

}  // namespace
