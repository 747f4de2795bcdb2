// The bitmap actions as a page calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/engine/KWPathUtil.h"
#include "core/base/QXJSON.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/testing/HeldQueue.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/testing/PixelAssert.h"
#include "plugins/nativeobj/testing/NativeObjFixture.h"
#include "runtime/Send.h"

namespace fs = std::filesystem;

namespace {

using vor::Json;

// Noise, so that JPEG sizes follow the quality.
rt::Ref<UIImage> noise(int w, int h) {
  // The seed is fixed, so each call with the same size gives the same pixels, and files can be
  // compared byte for byte.
  vor::RGBABitmap px(w, h);
  uint32_t s = 12345;
  for (auto& b : px.pixels) {
    // A linear congruential step that relies on unsigned wrap-around. The first state is
    // 3554416254, and its bits 16 to 23 give the byte 220. The higher bits are taken because the
    // lowest ones of such a generator repeat after a few steps.
    s = s * 1103515245 + 12345;
    b = static_cast<uint8_t>(s >> 16);
  }
  // Every fourth byte is alpha. Making it opaque keeps transparency out of the comparisons of
  // pixels and encodings.
  for (size_t i = 3; i < px.pixels.size(); i += 4) px.pixels[i] = 255;
  return UIImage::imageWithBitmap(std::move(px), 1, UIImageOrientationUp, false);
}

// Failed encoding becomes an empty string, which then shows up as a failed comparison.
std::string bytes(const std::optional<std::vector<uint8_t>>& data) {
  return data ? std::string(data->begin(), data->end()) : std::string();
}

// A missing file reads as an empty string, so a comparison with expected content fails without a
// separate check.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The CRC-32 that PNG chunks carry, worked out bit by bit: it starts from all ones and is inverted
// at the end.
uint32_t crc32Of(std::string_view bytes) {
  uint32_t c = 0xffffffff;
  for (unsigned char b : bytes) {
    c ^= b;
    // 0 - (c & 1) is a mask of all ones when the lowest bit is set and zero otherwise, so the
    // polynomial is mixed in only for a set bit.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320 & (0 - (c & 1)));
  }
  return ~c;
}

// Each cast keeps the lowest byte of the shifted value: 64 gives the bytes 00 00 00 40, in the
// order PNG uses.
std::string bigEndian(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG whose header says `w` × `h` RGBA pixels; its picture data is a few bytes, as a
// hostile page's would be (it deflates to next to nothing).
std::string pngHeaderOnly(uint32_t w, uint32_t h) {
  // The length counts the data alone, while the checksum covers type and data. With both right, a
  // reader has no reason to reject the header as damaged.
  auto chunk = [](const std::string& type, const std::string& data) {
    return bigEndian(static_cast<uint32_t>(data.size())) + type + data + bigEndian(crc32Of(type + data));
  };
  // The length 5 is given because the literal holds zero bytes; without it the string would end
  // after two. With the two sizes the header has 4 + 4 + 5 = 13 bytes.
  std::string ihdr = bigEndian(w) + bigEndian(h) + std::string("\x08\x06\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", std::string("\x78\x9c\x03\x00", 4)) +
         chunk("IEND", "");
}

// Gives each test a noise image of 64 × 48 pixels, its PNG form as Base64 text, and the real
// folder behind "_doc/". Tests act through page calls and then check the answer by callback id,
// the file on disk or the plugin's bitmap list. The helpers fail the test when a callback is
// answered more or less than once.
class KXNativeObjBitmapTest : public NativeObjFixture {
 protected:
  KXNativeObjBitmapTest() {
    // Standardized so that paths built by doc() can be compared with the path in a "save" answer.
    doc_ = KWPathUtil::standardizingPath(*KWPathUtil::absolutePath("_doc/", t_.app().get()));
    image_ = noise(64, 48);
    png64_ = vor::base64Encode(bytes(UIImagePNGRepresentation(image_.get())));
  }
  std::string doc(const std::string& name) const { return doc_ + "/" + name; }
  // A bitmap "b" holding the noise image.
  void makeFilled(const std::string& id = "b") {
    call("Bitmap", Json::array({id, "second-" + id}));
    // The answer to "fill" is not checked here, so a failed fill shows only in what the test does
    // next.
    call("loadBase64Data", Json::array({id, "data:image/png;base64," + png64_, "fill"}));
  }
  // With no answer an empty one is returned after the failure is recorded, so the test goes on
  // instead of reading past an empty list.
  LMRPageAnswer answer(const std::string& cb) {
    auto a = answers(cb);
    EXPECT_EQ(a.size(), 1u) << cb;
    return a.empty() ? LMRPageAnswer{} : a.back();
  }
  int errorCode(const std::string& cb) {
    LMRPageAnswer a = answer(cb);
    // Status 2 marks an error. Other statuses give 0, so expecting a code other than 0 also checks
    // that the action failed.
    return a.status == 2 ? a.message["code"].get<int>() : 0;
  }
  std::string doc_;
  rt::Ref<UIImage> image_;
  std::string png64_;
};

TEST_F(KXNativeObjBitmapTest, SaveOptionsChooseFormatAndQuality) {
  makeFilled();
  // The expected files come from the same encoders and the same image, so the comparison can
  // demand equal bytes.
  auto jpeg = [&](double q) { return bytes(UIImageJPEGRepresentation(image_.get(), q)); };
  auto png = bytes(UIImagePNGRepresentation(image_.get()));
  struct Case {
    std::string file;
    Json options;
    std::string want;
  } cases[] = {
      {"a.png", nullptr, jpeg(0.5)},                          // no options: JPEG whatever the name
      {"b.png", Json::object(), png},                         // the extension decides
      {"c.PNG", {{"format", "jpg"}}, png},                    // a format other than "png" too
      {"d.jpg", {{"format", "PnG"}}, png},
      {"e.jpg", {{"quality", 5}}, jpeg(0.2)},
      {"f.jpg", {{"quality", 300}}, jpeg(1.0)},
      {"g.jpg", Json::object(), jpeg(0.5)},
      {"h.jpg", {{"quality", "80"}}, jpeg(0.8)},
  };
  int n = 0;
  // The cases pin down the order of the rules. Null options give JPEG at 0.5 even for a.png. With
  // an options object, a "png" extension or a "png" format is enough for PNG, both without regard
  // to letter case. Quality is a percentage with limits: 5 is raised to 0.2, 300 is lowered to
  // 1.0, and the text "80" counts as 0.8.
  for (const Case& c : cases) {
    std::string cb = "s" + std::to_string(n++);
    call("save", Json::array({"b", "_doc/" + c.file, c.options, cb}));
    LMRPageAnswer a = answer(cb);
    ASSERT_EQ(a.status, 1) << c.file << " " << a.text;
    EXPECT_EQ(a.message["path"], "file://" + doc(c.file));
    EXPECT_EQ(a.message["w"], 64);
    EXPECT_EQ(a.message["h"], 48);
    EXPECT_EQ(a.message["size"], c.want.size());
    EXPECT_TRUE(readAll(doc(c.file)) == c.want) << c.file;
  }
  // Shows that the noise makes quality visible in the size; with equal encodings the cases above
  // could not tell one quality from another.
  EXPECT_LT(jpeg(0.2).size(), jpeg(0.5).size());
  EXPECT_LT(jpeg(0.5).size(), jpeg(1.0).size());
}

TEST_F(KXNativeObjBitmapTest, SavedJPEGAndPNGReadBackAtTheirSize) {
  makeFilled();
  // The test does not make the folder "out" itself, so the save has to succeed without it being
  // prepared here.
  call("save", Json::array({"b", "_doc/out/pic.jpg", Json::object(), "j"}));
  call("save", Json::array({"b", "_doc/out/pic.png", Json::object(), "p"}));
  ASSERT_EQ(answer("j").status, 1);
  ASSERT_EQ(answer("p").status, 1);
  for (const char* f : {"out/pic.jpg", "out/pic.png"}) {
    auto back = UIImage::imageWithContentsOfFile(doc(f));
    ASSERT_TRUE(back) << f;
    EXPECT_EQ(back->pixelWidth(), 64);
    EXPECT_EQ(back->pixelHeight(), 48);
  }
  // JPEG data starts with these two bytes, so this checks the format and not just that some
  // decoder accepts the file.
  EXPECT_EQ(readAll(doc("out/pic.jpg")).substr(0, 2), "\xFF\xD8");
  // PNG loses nothing, so every pixel must match. For the JPEG only the size can be compared.
  EXPECT_EQ(UIImage::imageWithContentsOfFile(doc("out/pic.png"))->bitmap().pixels, image_->bitmap().pixels);
}

TEST_F(KXNativeObjBitmapTest, SaveKeepsAnExistingFileWithoutOverwrite) {
  makeFilled();
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // save runs.
  std::ofstream(doc("x.png")) << "keep me";
  call("save", Json::array({"b", "_doc/x.png", Json::object(), "s1"}));
  // Code 1 reports the existing file, and its content must be untouched.
  EXPECT_EQ(errorCode("s1"), 1);
  EXPECT_EQ(readAll(doc("x.png")), "keep me");
  call("save", Json::array({"b", "_doc/x.png", {{"overwrite", true}}, "s2"}));
  EXPECT_EQ(answer("s2").status, 1);
  EXPECT_NE(readAll(doc("x.png")), "keep me");
}

TEST_F(KXNativeObjBitmapTest, SaveClipIsCheckedOnTheDecodedOutput) {
  makeFilled();
  // The percentage is taken from the image's height: 50% of 48 is 24. The height is left out, so
  // the clip runs to the lower edge, 48 - 24 = 24 pixels.
  call("save", Json::array({"b", "_doc/clip.png", {{"clip", {{"left", 10}, {"top", "50%"}, {"width", 20}}}}, "c"}));
  ASSERT_EQ(answer("c").status, 1);
  auto out = UIImage::imageWithContentsOfFile(doc("clip.png"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->pixelWidth(), 20);
  EXPECT_EQ(out->pixelHeight(), 24);
  // Two opposite corners fix the position as well as the size: (0, 0) comes from (10, 24), and
  // (19, 23) from (10 + 19, 24 + 23) = (29, 47).
  EXPECT_EQ(out->bitmap().at(0, 0), image_->bitmap().at(10, 24));
  EXPECT_EQ(out->bitmap().at(19, 23), image_->bitmap().at(29, 47));
  // A clip that is no rectangle leaves the image whole.
  call("save", Json::array({"b", "_doc/noclip.png", {{"clip", "all"}}, "n"}));
  ASSERT_EQ(answer("n").status, 1);
  EXPECT_EQ(UIImage::imageWithContentsOfFile(doc("noclip.png"))->pixelWidth(), 64);
  // A page-sized monster is refused with a reason.
  call("save", Json::array({"b", "_doc/huge.png", {{"clip", {{"width", 1e6}, {"height", 1e6}}}}, "h"}));
  // The clip asks for 1e6 × 1e6 pixels. The answer must name the limit, so that a page learns why
  // it was refused.
  LMRPageAnswer h = answer("h");
  EXPECT_EQ(h.message["code"], -1);
  EXPECT_NE(h.message["message"].get<std::string>().find("100000000 pixels"), std::string::npos);
  // A bitmap made with a file reads it back when first used: for a clip too, in the
  // bitmaps' queue, never on the main thread (the queue is full here: nothing decoded).
  ASSERT_TRUE(vor::writePNG(image_.get(), doc("pic.png")).ok());
  call("Bitmap", Json::array({"f", nullptr, "_doc/pic.png"}));
  {
    // Holds the queue only to the end of this block; the save after it needs the queue working
    // again.
    vor::HeldQueue held(KXBitmapObj::workQueue());
    const uint64_t decodes = UIImage::decodesForTesting();
    call("save", Json::array({"f", "_doc/fclip.png", {{"clip", {{"left", 10}, {"top", 10}, {"width", 20}}}}, "f"}));
    EXPECT_EQ(errorCode("f"), -99);
    // An unchanged count shows that the refused save did not decode the picture somewhere else
    // instead.
    EXPECT_EQ(UIImage::decodesForTesting(), decodes);
  }
  // The same target is used without "overwrite", so this also shows that the refused save left no
  // file behind.
  call("save", Json::array({"f", "_doc/fclip.png", {{"clip", {{"left", 10}, {"top", 10}, {"width", 20}}}}, "g"}));
  ASSERT_EQ(answer("g").status, 1);
  EXPECT_EQ(UIImage::imageWithContentsOfFile(doc("fclip.png"))->pixelWidth(), 20);
}

TEST_F(KXNativeObjBitmapTest, SaveAndLoadErrors) {
  makeFilled();
  // Made without an image, which separates code 11, no image, from code 13, no such bitmap.
  call("Bitmap", Json::array({"empty"}));
  // The case that loads into "B" with a path outside the sandbox expects -1. An unknown id would
  // give 13, so it also shows that "B" finds the bitmap "b".
  struct Case {
    const char* action;
    Json args;
    int want;
  } cases[] = {
      {"save", Json::array({7, "_doc/a.png", nullptr, "cb"}), -1},
      {"save", Json::array({"b", "", nullptr, "cb"}), -1},
      {"save", Json::array({"nobody", "_doc/a.png", nullptr, "cb"}), 13},
      {"save", Json::array({"empty", "_doc/a.png", nullptr, "cb"}), 11},
      {"save", Json::array({"b", "http://example.com/a.png", nullptr, "cb"}), -1},
      // The application's own files are read only.
      {"save", Json::array({"b", "_www/a.png", nullptr, "cb"}), -5},
      {"save", Json::array({"b", "_doc/../../../a.png", nullptr, "cb"}), -1},
      {"load", Json::array({"b", 3, "cb"}), -1},
      {"load", Json::array({"b", "_doc/missing.png", "cb"}), -4},
      {"load", Json::array({"B", "/etc/passwd", "cb"}), -1},
      {"load", Json::array({"nobody", "_doc/a.png", "cb"}), 13},
      {"loadBase64Data", Json::array({"b", "", "cb"}), -1},
      {"loadBase64Data", Json::array({"b", "data:,x", "cb"}), 9},
      {"loadBase64Data", Json::array({"nobody", png64_, "cb"}), 13},
      {"captureWebview", Json::array({"nobody", t_.mainFrameID(), "cb"}), 13},
      {"captureWebview", Json::array({"b", "noSuchWebview", "cb"}), -99},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string cb = "e" + std::to_string(n++);
    // The shared table is left alone: the "cb" in this copy is replaced by an id of its own for
    // each case, so that answers can't be mixed up.
    Json args = c.args;
    for (auto& a : args) {
      if (a == "cb") a = cb;
    }
    call(c.action, args);
    EXPECT_EQ(errorCode(cb), c.want) << c.action << " " << c.args.dump();
  }
}

TEST_F(KXNativeObjBitmapTest, LoadOfATextFileKeepsThePreviousImage) {
  makeFilled();
  // The name ends in .png but the content is text, so the refusal must come from the content.
  std::ofstream(doc("note.png")) << "hello";
  call("load", Json::array({"b", "_doc/note.png", "l"}));
  EXPECT_EQ(errorCode("l"), 10);
  auto url = sync("toBase64Data", Json::array({"b"}));
  ASSERT_TRUE(url);
  // The type is still the one set by the Base64 fill. A completed load of a .png file would have
  // changed it to image/png.
  EXPECT_TRUE(url->starts_with("\"data:image/jpeg;base64,"));
}

TEST_F(KXNativeObjBitmapTest, LoadRefusesALinkPlantedInTheSandbox) {
  makeFilled();
  // The target is a valid PNG in a folder that lasts until the test ends, so the refusal can't be
  // due to a missing or unreadable picture.
  vor::TempDir outside;
  std::ofstream(outside.path() + "/secret.png", std::ios::binary) << bytes(UIImagePNGRepresentation(image_.get()));
  fs::create_symlink(outside.path() + "/secret.png", doc("link.png"));
  call("load", Json::array({"b", "_doc/link.png", "l"}));
  // Any negative code will do: the point is that the load fails, not which path check stops it.
  EXPECT_LT(errorCode("l"), 0);
}

TEST_F(KXNativeObjBitmapTest, LoadAnswersOnTheMainThreadAndSetsTheType) {
  std::ofstream(doc("a.png"), std::ios::binary) << bytes(UIImagePNGRepresentation(image_.get()));
  call("Bitmap", Json::array({"b"}));
  call("load", Json::array({"b", "_doc/a.png", "l"}));
  LMRPageAnswer a = answer("l");
  // Compared as text to fix the whole answer, including that the callback is not kept after it.
  EXPECT_EQ(a.text, R"({"status":1,"message":0,"keepCallback":false})");
  // The test's own thread plays the main thread, so equal ids show that the answer did not come
  // from the background runner.
  EXPECT_EQ(a.thread, std::this_thread::get_id());
  auto url = sync("toBase64Data", Json::array({"B"}));
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with("\"data:image/png;base64,"));
}

TEST_F(KXNativeObjBitmapTest, IdRulesOfTheLookups) {
  // "One" and "one" both enter the list: an id that differs only in letter case does not replace
  // the earlier bitmap.
  call("Bitmap", Json::array({"One", "First"}));
  call("Bitmap", Json::array({"one", "second"}));
  call("Bitmap", Json::array({"two", 5}));
  call("Bitmap", Json::array({17, "numbered"}));  // no usable id: no bitmap
  // Parsed before comparing, so the order of keys does not matter. A second id that is no text is
  // kept as null, while a first id that is no text means no bitmap at all.
  EXPECT_EQ(qx_JSONValue(*sync("getItems", Json::array())).value_or(Json()),
            Json::parse(R"([{"__id__":"One","id":"First"},{"__id__":"one","id":"second"},{"__id__":"two","id":null}])"));
  EXPECT_EQ(sync("getBitmapById", Json::array({"FIRST"})), R"({"__id__":"One","id":"First"})");
  // Each lookup uses its own id: getBitmapById goes by the second one, toBase64Data by the first.
  EXPECT_EQ(sync("getBitmapById", Json::array({"one"})), std::nullopt);  // not by the bitmap id
  EXPECT_EQ(sync("getBitmapById", Json::array({5})), std::nullopt);
  EXPECT_EQ(plugin()->bitmapById("ONE")->createId, "First");  // the first of duplicates
  EXPECT_EQ(sync("toBase64Data", Json::array({"First"})), std::nullopt);  // not by the second id
  EXPECT_EQ(sync("toBase64Data", Json::array({"one"})), std::nullopt);    // no image yet

  // Clears one match and not both: "One" goes, and the later "one" is found from then on.
  call("clear", Json::array({"ONE"}));
  EXPECT_EQ(plugin()->bitmapById("one")->createId, "second");
  // Goes through the runtime selector, as other plugins do, and must give the same object that the
  // direct call returns.
  auto byRuntime = rt::send<rt::Ref<KXBitmapObj>>(plugin(), rt::sel("__getBitmapById:"), rt::str("TWO").get());
  EXPECT_EQ(byRuntime, plugin()->bitmapById("two"));
}

TEST_F(KXNativeObjBitmapTest, ClearAndRecycleRemoveTemporaryFiles) {
  makeFilled();
  call("bitmapRecycle", Json::array({"b"}));
  // Recycling leaves the image in a file, and this path is where it is read back from.
  auto path = plugin()->bitmapById("b")->autoLoadResPath();
  ASSERT_TRUE(path);
  EXPECT_TRUE(fs::exists(*path));
  // Recycled, the image still reads back for the page.
  auto url = sync("toBase64Data", Json::array({"b"}));
  ASSERT_TRUE(url);
  call("clear", Json::array({"b"}));
  EXPECT_FALSE(plugin()->bitmapById("b"));
  // Clearing has to take the file along with the list entry, or temporary pictures would pile up.
  EXPECT_FALSE(fs::exists(*path));
}

TEST_F(KXNativeObjBitmapTest, CaptureTakesTheWebViewsPictureAndChecksForBlankPages) {
  call("Bitmap", Json::array({"cap"}));
  // A blank page: white.
  call("captureWebview", Json::array({"cap", t_.mainFrameID(), "c1", {{"check", true}}}));
  auto a1 = answers("c1");
  ASSERT_EQ(a1.size(), 1u);
  // With "check" set, an all-white picture is refused with code 13, and the bitmap is left without
  // an image.
  EXPECT_EQ(a1[0].message["code"], 13);
  EXPECT_FALSE(plugin()->bitmapById("cap")->imgObj());

  // A page with something on it: a red native view in the frame.
  call("crateSubNViews", Json::array({{{"id", "r"}, {"uuid", "red"},
                                       {"styles", {{"left", 0}, {"top", 0}, {"width", 50}, {"height", 50},
                                                   {"backgroundColor", "#ff0000"}}}}}));
  call("captureWebview", Json::array({"cap", t_.mainFrameID(), "c2", {{"check", true}}}));
  EXPECT_EQ(answer("c2").text, R"({"status":1,"message":0,"keepCallback":false})");
  // The red view covers 50 × 50 at the top left, so (10, 10) must be red and (100, 100) white.
  // Both are compared with a tolerance of 1 per channel.
  rt::Ref<UIImage> shot = plugin()->bitmapById("cap")->imgObj();
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->size().width, 200);
  EXPECT_EQ(shot->size().height, 300);
  EXPECT_TRUE(vor::testing::pixelNear(shot->bitmap().at(10, 10), {255, 0, 0, 255}, 1));
  EXPECT_TRUE(vor::testing::pixelNear(shot->bitmap().at(100, 100), {255, 255, 255, 255}, 1));
  EXPECT_TRUE(plugin()->bitmapById("cap")->imgObjNeedBackup());

  // A clip of the white part, without the check, is taken as it is.
  call("captureWebview", Json::array({"cap", t_.mainFrameID(), "c3", {{"clip", {{"left", 100}, {"top", 100}, {"width", 20}, {"height", 10}}}}}));
  EXPECT_EQ(answer("c3").status, 1);
  // The new width shows that a later capture replaces the image the bitmap held before.
  EXPECT_EQ(plugin()->bitmapById("cap")->imgObj()->size().width, 20);

  // Nothing to take: an empty web view.
  auto empty = appWindow()->createFrame("empty", "empty");
  // With no area there is no picture to take, which gives 12, unlike the 13 of a blank page that
  // was checked.
  empty->setFrame(CGRectZero);
  call("captureWebview", Json::array({"cap", "empty", "c4"}));
  EXPECT_EQ(errorCode("c4"), 12);
}

// What bitmaps hold is bounded: their number in a web view, and the pixels of all
// their images together, measured before anything is decoded.
TEST_F(KXNativeObjBitmapTest, BitmapsAndTheirPixelsAreBounded) {
  // The count is shared by all bitmaps, not kept per plugin, so the test measures against what is
  // already held.
  const int64_t before = KXBitmapObj::pixelsHeld();
  // A header promising 10 000 × 10 000 pixels (400 MB decoded) is refused unread.
  std::ofstream(doc("huge.png"), std::ios::binary) << pngHeaderOnly(10000, 10000);
  // Shows that the size can be read from the header, so the refusals below concern the size and
  // not a damaged file.
  ASSERT_EQ(UIImage::pixelCountOfData(pngHeaderOnly(10000, 10000)), 100'000'000);
  call("Bitmap", Json::array({"huge"}));
  call("load", Json::array({"huge", "_doc/huge.png", "h1"}));
  call("loadBase64Data", Json::array({"huge", vor::base64Encode(pngHeaderOnly(9000, 9000)), "h2"}));
  EXPECT_EQ(errorCode("h1"), KXBitmapObj::kTooManyPixels);
  // The page gets the text chosen in errorMsgWithCode, not just the number.
  EXPECT_EQ(answer("h2").message["message"], "The bitmaps would hold too many pixels");
  EXPECT_EQ(KXBitmapObj::pixelsHeld(), before);

  // Room for two of the 64 × 48 noise images.
  KXBitmapObj::setMaxTotalPixelsForTesting(before + 2 * 64 * 48);
  // The limit outlives the test, so it is put back by a destructor, which also runs when an ASSERT
  // leaves the test early.
  struct Restore {
    ~Restore() { KXBitmapObj::setMaxTotalPixelsForTesting(KXBitmapObj::kMaxTotalPixels); }
  } restore;
  std::ofstream(doc("a.png"), std::ios::binary) << bytes(UIImagePNGRepresentation(image_.get()));
  makeFilled("b1");
  makeFilled("b2");
  call("Bitmap", Json::array({"b3"}));
  call("load", Json::array({"b3", "_doc/a.png", "l3"}));
  call("loadBase64Data", Json::array({"b3", png64_, "p3"}));
  call("captureWebview", Json::array({"b3", t_.mainFrameID(), "c3", {{"clip", {{"left", 0}, {"top", 0}, {"width", 10}, {"height", 10}}}}}));
  // All three ways of filling a bitmap are bounded alike; even the capture's 10 × 10 = 100 pixels
  // are too many once no room is left.
  for (const char* cb : {"l3", "p3", "c3"}) EXPECT_EQ(errorCode(cb), KXBitmapObj::kTooManyPixels) << cb;
  EXPECT_FALSE(plugin()->bitmapById("b3")->imgObj());
  // A recycled image makes room, and once taken is not read back past the bound.
  call("bitmapRecycle", Json::array({"b1"}));
  // Recycling b1 gives back 3072 pixels, which this load takes. b1 then can't be read back until
  // clearing b2 frees the same amount again.
  call("load", Json::array({"b3", "_doc/a.png", "l3b"}));
  EXPECT_EQ(answer("l3b").status, 1);
  EXPECT_EQ(sync("toBase64Data", Json::array({"b1"})), std::nullopt);
  call("clear", Json::array({"b2"}));
  EXPECT_TRUE(sync("toBase64Data", Json::array({"b1"})));
  // Now b1 and b3 hold the images: 2 × 3072 pixels, the limit again.
  EXPECT_EQ(KXBitmapObj::pixelsHeld(), before + 2 * 64 * 48);

  // A web view keeps only so many bitmaps; the system log says why one is not made.
  for (size_t i = plugin()->bitmapsForTesting().size(); i < KXNativeObj::kMaxBitmaps; ++i) {
    call("Bitmap", Json::array({"n" + std::to_string(i)}));
  }
  // Capturing starts just before the one call, so the text holds what that call logged.
  testing::internal::CaptureStderr();
  call("Bitmap", Json::array({"one-more"}));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(plugin()->bitmapById("one-more"));
  EXPECT_NE(err.find("\"one-more\" is not made: a web view keeps at most 64 bitmaps"), std::string::npos) << err;
  // Clearing one entry frees its place, and the id refused before can then be used. "n10" is sure
  // to exist because the loop started at 3.
  call("clear", Json::array({"n10"}));
  call("Bitmap", Json::array({"one-more"}));
  EXPECT_TRUE(plugin()->bitmapById("one-more"));
}

TEST_F(KXNativeObjBitmapTest, HostilePagesGetAnswersNotCrashes) {
  makeFilled();
  // A synchronous call of an asynchronous action runs on the main thread and answers.
  auto r = t_.call("NativeObj", "save", Json::array({"b", "_doc/s.jpg", nullptr, "sy"}), true);
  ASSERT_TRUE(r.ok());
  // The call itself returns no value; the result still arrives through the callback.
  EXPECT_EQ(*r, std::nullopt);
  EXPECT_EQ(answer("sy").status, 1);
  for (const char* action : {"Bitmap", "bitmapRecycle", "clear", "load", "loadBase64Data", "save", "captureWebview",
                             "View", "crateSubNViews", "updateSubNViews", "Navigationbar", "setStyle", "show",
                             "hide", "view_close", "addEventListener", "setTouchEventRect", "updateFromHtml"}) {
    // Four shapes for each of the 18 actions: no arguments at all, an empty list, nulls, and
    // values of the wrong kinds. Only the outcome of the call is checked, since many of these
    // actions have nothing to answer.
    for (const Json& args : {Json(), Json::array(), Json::array({nullptr, nullptr, nullptr, nullptr}),
                             Json::array({Json::object(), Json::array(), 1.5, true, "x"})}) {
      auto res = t_.call("NativeObj", action, args.is_null() ? std::nullopt : std::optional<Json>(args));
      EXPECT_TRUE(res.ok()) << action;
    }
  }
  (void)LMRCore::waitForBackgroundIdle(kHangBound);
  // Background work is finished first and the loop drained after it, so that late answers run
  // while the fixture still exists.
  t_.loop().runUntilIdle();
  // The "clear" calls above named no bitmap, so the filled one must still be there.
  EXPECT_TRUE(plugin()->bitmapById("b"));
}

}  // namespace
