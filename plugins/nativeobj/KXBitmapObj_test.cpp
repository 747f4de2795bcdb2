/*
 * Checks the bitmap object end to end against real files: type detection, Base64 result codes,
 * freeing to disk and reloading, scale variants, clipping and data URLs. Most pictures start from
 * one 40 × 20 pattern whose colours show which part survived a crop or a round trip. The fixture
 * resolves the document folder once, and paths are built from it. Loads answer through the main
 * loop, so a helper runs that loop and hands the code back as a plain return value.
 */
#include "plugins/nativeobj/KXBitmapObj.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/engine/KWPathUtil.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/Vips.h"
#include "platform/ui/testing/PixelAssert.h"
#include "plugins/nativeobj/testing/NativeObjFixture.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// 40 × 20 pixels: red left half, blue right half, a green top-left 10 × 10 square.
vor::RGBABitmap quadrants() {
  // The bitmap starts all blue and the later loops paint over it, so green must come after red.
  // Along the top row, x = 0 is green, x = 10 red and x = 20 blue.
  vor::RGBABitmap px(40, 20, {0, 0, 255, 255});
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) px.set(x, y, {255, 0, 0, 255});
  }
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) px.set(x, y, {0, 255, 0, 255});
  }
  return px;
}

// Absent data becomes an empty string, so a failed encoding shows up as an empty file or text
// rather than as a crash here.
std::string bytes(const std::optional<std::vector<uint8_t>>& data) {
  return data ? std::string(data->begin(), data->end()) : std::string();
}

// A 1 × 1 GIF.
const std::string kGIF(
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
    ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;",
    43);

// Binary mode keeps the bytes as they are; a file that cannot be opened reads as an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class KXBitmapObjTest : public NativeObjFixture {
 protected:
  // Tests compare doc() paths as text with what `autoLoadResPath` returns, so the folder is put
  // into standard form first.
  KXBitmapObjTest() { doc_ = KWPathUtil::standardizingPath(*KWPathUtil::absolutePath("_doc/", t_.app().get())); }
  std::string doc(const std::string& name) const { return doc_ + "/" + name; }
  // `scale` changes the size in points, not the pixels: at scale 2 the 40 × 20 pixels stand for 20
  // × 10 points. The caller has to put the matching "@2x" into the file name itself.
  void writeImage(const std::string& path, double scale = 1) {
    auto image = UIImage::imageWithBitmap(quadrants(), scale);
    fs::create_directories(fs::path(path).parent_path());
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and can be read straight away.
    std::ofstream(path, std::ios::binary) << bytes(UIImagePNGRepresentation(image.get()));
  }
  // Loads synchronously from the test's point of view.
  int load(KXBitmapObj* b, const std::string& path) {
    // Shared: an answer later than the wait must not write into a finished call.
    auto got = std::make_shared<int>(99);
    // 99 is not one of the bitmap's result codes, so it can mean "no answer yet".
    b->load(path, [got](int code) { *got = code; });
    // The result arrives on the main thread, so the loop has to turn here; merely blocking would
    // keep the answer from coming. If the bound runs out, 99 is returned and the caller's
    // comparison fails.
    t_.loop().runUntil([&] { return *got != 99; }, vor::kTestHangBound);
    return *got;
  }
  std::string doc_;
};

// The `s` suffix keeps the zero bytes inside the literals. The two refused RIFF samples cover both
// checks on a container: one is 11 bytes, a byte short of the full "WEBP" word, the other has 12
// bytes but names another format.
TEST(KXBitmapObjType, ContentTypeFromTheFirstByte) {
  struct Case {
    std::string data;
    std::optional<std::string> want;
  } cases[] = {
      {"GIF89a"s, "gif"},
      {"II*\0"s, "tiff"},
      {"MM\0*"s, "tiff"},
      {"\x89PNG"s, "png"},
      {"\xFF\xD8\xFF"s, "jpeg"},
      {"RIFF\x10\0\0\0WEBP"s, "webp"},
      {"RIFF\x10\0\0\0WEB"s, std::nullopt},
      {"RIFF\x10\0\0\0AVI "s, std::nullopt},
      {"hello"s, std::nullopt},
      {""s, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(KXBitmapObj::contentTypeForImageData(c.data), c.want) << c.data;
}

// Code 9 means the text could not be taken as Base64, including a data URL without the ";base64"
// mark; code 10 means it decoded to something that is no image.
TEST_F(KXBitmapObjTest, Base64ResultCodes) {
  std::string png = vor::base64Encode(bytes(UIImagePNGRepresentation(UIImage::imageWithBitmap(quadrants()).get())));
  struct Case {
    std::string text;
    int want;
  } cases[] = {
      {"data:image/png," + png, 9},
      {"!!!not base64", 9},
      {vor::base64Encode("just some text"), 10},
      {"data:image/png;base64," + vor::base64Encode("just some text"), 10},
      {"data:image/png;base64," + png, 0},
      {png, 0},
  };
  for (const Case& c : cases) {
    auto b = rt::make<KXBitmapObj>();
    EXPECT_EQ(b->loadBase64Data(c.text), c.want) << c.text.substr(0, 30);
    // An image from Base64 has no file behind it, so success must leave it marked for backup,
    // while a failure leaves neither mark nor image.
    EXPECT_EQ(b->imgObjNeedBackup(), c.want == 0);
    EXPECT_EQ(static_cast<bool>(b->imgObj()), c.want == 0);
    // The type word comes from loaded files only, so it stays absent even after PNG data was
    // accepted.
    EXPECT_FALSE(b->imageType());
  }
}

TEST_F(KXBitmapObjTest, RecycleWritesATemporaryPNGAndReloadsTheSamePixels) {
  auto b = rt::make<KXBitmapObj>();
  b->setImgObj(UIImage::imageWithBitmap(quadrants()));
  ASSERT_TRUE(b->imgObjNeedBackup());
  b->recycle();
  EXPECT_FALSE(b->imgObjNeedBackup());
  auto path = b->autoLoadResPath();
  ASSERT_TRUE(path);
  EXPECT_TRUE(KWPathUtil::isInsideFolder(*path, KWPathUtil::runtimeTmpPath()));
  // A PNG begins with the byte 0x89 followed by "PNG", hence the three characters from position 1.
  EXPECT_EQ(readAll(*path).substr(1, 3), "PNG");
  // This read goes to the temporary file, as `recycle` has freed the image. PNG loses nothing, so
  // the pixels must match exactly.
  rt::Ref<UIImage> back = b->imgObj();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->bitmap().pixels, quadrants().pixels);

  // The temporary file goes with the bitmap.
  b = nullptr;
  // `path` is a copy, so it can still be used after the bitmap is gone; `back` holds only the
  // image and does not keep the bitmap alive.
  EXPECT_FALSE(fs::exists(*path));
}

// A plain file takes the place of the temporary folder, so nothing can be created beneath it. With
// no reload path set afterwards, the image that `imgObj` returns can only be the one kept in
// memory.
TEST_F(KXBitmapObjTest, ARecycleThatCannotWriteKeepsTheImage) {
  auto b = rt::make<KXBitmapObj>();
  b->setImgObj(UIImage::imageWithBitmap(quadrants()));
  fs::remove_all(KWPathUtil::runtimeTmpPath());
  std::ofstream(KWPathUtil::runtimeTmpPath()) << "a file where the folder was";
  b->recycle();
  EXPECT_TRUE(b->imgObjNeedBackup());
  EXPECT_TRUE(b->imgObj());
  EXPECT_FALSE(b->autoLoadResPath());
  fs::remove(KWPathUtil::runtimeTmpPath());
}

TEST_F(KXBitmapObjTest, RecycleNeverOverwritesTheFileItWasLoadedFrom) {
  writeImage(doc("a.png"));
  std::string original = readAll(doc("a.png"));
  auto b = KXBitmapObj::initWithPath(doc("a.png"));
  ASSERT_EQ(b->autoLoadResPath(), doc("a.png"));
  // The bitmap is still backed by a.png when it gets this different image, so `recycle` has to
  // choose another file instead of writing to the current path.
  b->setImgObj(UIImage::imageWithBitmap(vor::RGBABitmap(4, 4, {9, 9, 9, 255})));
  b->recycle();
  EXPECT_EQ(readAll(doc("a.png")), original);
  EXPECT_NE(b->autoLoadResPath(), doc("a.png"));
  // The original is 40 pixels wide, so a width of 4 proves the reload came from the new file.
  EXPECT_EQ(b->imgObj()->pixelWidth(), 4);
}

TEST_F(KXBitmapObjTest, AFailedLoadKeepsTheImageAndItsType) {
  writeImage(doc("a.png"));
  std::ofstream(doc("text.png")) << "not an image";
  auto b = rt::make<KXBitmapObj>();
  ASSERT_EQ(load(b.get(), doc("a.png")), 0);
  EXPECT_EQ(b->imageType(), "png");
  rt::Ref<UIImage> before = b->imgObj();
  // The name ends in .png, yet the contents decide: an unreadable picture gives 10, whereas a
  // missing file gives -4.
  EXPECT_EQ(load(b.get(), doc("text.png")), 10);
  EXPECT_EQ(load(b.get(), doc("missing.png")), -4);
  EXPECT_EQ(b->imgObj(), before);
  EXPECT_EQ(b->imageType(), "png");
  EXPECT_EQ(b->autoLoadResPath(), doc("a.png"));
}

TEST_F(KXBitmapObjTest, TIFFFromOutsideIsRefusedLikeThePlatformDoes) {
  ASSERT_TRUE(vor::ensureVips());
  vor::RGBABitmap px = quadrants();
  // libvips wraps this memory without copying it, so `px` has to outlive `in`. The saved buffer is
  // allocated by the library and must be released with `g_free`.
  VipsImage* in = vips_image_new_from_memory(px.pixels.data(), px.pixels.size(), px.width, px.height, 4,
                                             VIPS_FORMAT_UCHAR);
  ASSERT_TRUE(in);
  void* buf = nullptr;
  size_t len = 0;
  ASSERT_EQ(vips_tiffsave_buffer(in, &buf, &len, nullptr), 0);
  g_object_unref(in);
  std::ofstream(doc("a.tif"), std::ios::binary) << std::string(static_cast<const char*>(buf), len);
  g_free(buf);
  // The platform decodes no TIFF from outside data (UIImage.h): not an image, and the
  // type word of the image already there stays.
  writeImage(doc("a.png"));
  auto b = rt::make<KXBitmapObj>();
  ASSERT_EQ(load(b.get(), doc("a.png")), 0);
  // The bytes are recognised as TIFF, so the 10 that follows comes from the refusal to decode, not
  // from an unknown signature.
  EXPECT_EQ(KXBitmapObj::contentTypeForImageData(readAll(doc("a.tif"))), "tiff");
  EXPECT_EQ(load(b.get(), doc("a.tif")), 10);
  EXPECT_EQ(b->imageType(), "png");
}

TEST_F(KXBitmapObjTest, ScaleVariantsAreWrittenAndFound) {
  UIScreen::mainScreen()->setScaleForTesting(2);
  writeImage(doc("icon@2x.png"), 2);
  auto b = KXBitmapObj::initWithPath(doc("icon.png"));
  ASSERT_EQ(b->autoLoadResPath(), doc("icon@2x.png"));
  rt::Ref<UIImage> image = b->imgObj();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->scale(), 2);
  vor::Json meta;
  ASSERT_EQ(b->saveToFile(doc("out.png"), false, KXBitmapObj::kFormatPNG, 1, false, {}, &meta), 0);
  EXPECT_TRUE(fs::exists(doc("out@2x.png")));
  EXPECT_FALSE(fs::exists(doc("out.png")));
  // The metadata names the file really written, not the one asked for, and gives points: 40 × 20
  // pixels at scale 2 are 20 × 10.
  EXPECT_EQ(meta["path"], "file://" + doc("out@2x.png"));
  EXPECT_EQ(meta["w"], 20);
  EXPECT_EQ(meta["h"], 10);
  // Without overwrite, the variant that would be replaced is kept.
  std::ofstream(doc("out@2x.png"), std::ios::trunc) << "keep";
  // out.png itself does not exist; the answer is 1 because the check looks at the variant that
  // would be written.
  EXPECT_EQ(b->saveToFile(doc("out.png"), false, KXBitmapObj::kFormatPNG, 1, false, {}, nullptr), 1);
  EXPECT_EQ(readAll(doc("out@2x.png")), "keep");
}

TEST_F(KXBitmapObjTest, ClipsCropAtTheImageScale) {
  UIScreen::mainScreen()->setScaleForTesting(2);
  writeImage(doc("img@2x.png"), 2);  // 20 × 10 points
  auto b = KXBitmapObj::initWithPath(doc("img@2x.png"));
  // The whole image: written uncropped, the backing file kept.
  ASSERT_EQ(b->saveToFile(doc("whole.png"), false, KXBitmapObj::kFormatPNG, 1, true, CGRectMake(0, 0, 20, 10), nullptr), 0);
  EXPECT_EQ(b->autoLoadResPath(), doc("img@2x.png"));
  auto whole = UIImage::imageWithContentsOfFile(doc("whole@2x.png"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->pixelWidth(), 40);

  // Points (5, 0, 10, 5) are pixels (10, 0, 20, 10): red then blue, no green.
  ASSERT_EQ(b->saveToFile(doc("part.png"), false, KXBitmapObj::kFormatPNG, 1, true, CGRectMake(5, 0, 10, 5), nullptr), 0);
  auto part = UIImage::imageWithContentsOfFile(doc("part@2x.png"));
  ASSERT_TRUE(part);
  EXPECT_EQ(part->pixelWidth(), 20);
  EXPECT_EQ(part->pixelHeight(), 10);
  // Pixel (0, 0) of the crop is (10, 0) of the source, just right of the green square, and (19, 9)
  // is (29, 9), in the blue half. The tolerance is 0 because PNG is lossless.
  EXPECT_TRUE(vor::testing::pixelNear(part->bitmap().at(0, 0), {255, 0, 0, 255}, 0));
  EXPECT_TRUE(vor::testing::pixelNear(part->bitmap().at(19, 9), {0, 0, 255, 255}, 0));
  EXPECT_EQ(b->autoLoadResPath(), doc("img@2x.png"));

  // A clip outside the image crops nothing.
  EXPECT_EQ(b->saveToFile(doc("none.png"), false, KXBitmapObj::kFormatPNG, 1, true, CGRectMake(500, 500, 10, 10), nullptr), 12);
  // Format 7 is neither PNG nor JPEG and gives 12 although there is an image; a bitmap without one
  // gives 11.
  EXPECT_EQ(b->saveToFile(doc("none.png"), false, 7, 1, false, {}, nullptr), 12);
  EXPECT_EQ(rt::make<KXBitmapObj>()->saveToFile(doc("none.png"), false, 0, 1, false, {}, nullptr), 11);
}

TEST_F(KXBitmapObjTest, ADataURLNamesTheTypeActuallyEncoded) {
  struct Case {
    std::string file;
    std::string prefix;
  } cases[] = {{"a.png", "data:image/png;base64,"}, {"a.gif", "data:image/jpeg;base64,"}};
  for (const Case& c : cases) {
    auto image = UIImage::imageWithBitmap(quadrants());
    std::string data = c.file.ends_with("gif") ? kGIF : bytes(UIImagePNGRepresentation(image.get()));
    std::ofstream(doc(c.file), std::ios::binary) << data;
    auto b = rt::make<KXBitmapObj>();
    ASSERT_EQ(load(b.get(), doc(c.file)), 0);
    // Dropping "a." leaves the expected word. For the GIF it stays "gif" even though the data URL
    // is encoded and labelled as JPEG.
    EXPECT_EQ(b->imageType(), c.file.substr(2));
    auto url = b->toBase64Data();
    ASSERT_TRUE(url);
    EXPECT_TRUE(url->starts_with(c.prefix)) << url->substr(0, 30);
    auto decoded = vor::base64Decode(url->substr(url->find(',') + 1));
    ASSERT_TRUE(decoded);
    // "data:image/" is 11 characters long; in the PNG prefix the semicolon is at 14, so 3
    // characters remain: "png".
    std::string type = c.prefix.substr(11, c.prefix.find(';') - 11);
    EXPECT_EQ(KXBitmapObj::contentTypeForImageData(*decoded), type);
  }
  auto fromBase64 = rt::make<KXBitmapObj>();
  fromBase64->setImgObj(UIImage::imageWithBitmap(quadrants()));
  // An image set directly has no type word, so it takes the JPEG branch.
  EXPECT_TRUE(fromBase64->toBase64Data()->starts_with("data:image/jpeg;base64,"));
  EXPECT_FALSE(rt::make<KXBitmapObj>()->toBase64Data());
}

}  // namespace
