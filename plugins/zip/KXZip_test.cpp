/*
 * Drives the zip plugin through a test application the way a page would, and checks the answers,
 * the files left on disk and the requests that reach the video encoder. A fixture helper makes a
 * call and runs the loop until the answer for its callback id is there. Tables pair options with
 * the expected code, size or colours, and inputs are built on the spot or copied from fixtures.
 * Some tests change state of the whole process, such as the work cut, the video compressor or the
 * plugin's queues, and must put it back for those that follow.
 */
#include "plugins/zip/KXZip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <vips/vips8>
#include <zip.h>

#include "core/app/LMRCore.h"
#include "core/data/QXVideoInfoModel.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/HeldQueue.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/media/testing/MediaFixtures.h"
#include "platform/ui/Vips.h"

namespace fs = std::filesystem;

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

// Binary mode keeps zero bytes and line ends as they are, which the comparisons of packed content
// need. A file that cannot be opened reads as an empty string.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeAll(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the plugin reads it.
  std::ofstream(p, std::ios::binary) << bytes;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own
// application and its own record of answers.
class KXZipTest : public ::testing::Test {
 protected:
  // Maps the feature name a page uses, `Zip`, to the class. The calls below must use the first of
  // the two.
  KXZipTest() : t_(vor::Json{{"features", {{"Zip", "KXZip"}}}}) {}

  // Calls and waits (bounded) for the answer on `callback`.
  LMRPageAnswer call(const std::string& action, vor::Json args, const std::string& callback) {
    auto r = t_.call("Zip", action, std::move(args));
    EXPECT_TRUE(r.ok()) << r.error().message;
    // Archive jobs answer through the main thread, so the loop has to run here or their answers
    // would never come.
    t_.loop().runUntil([&] { return t_.sink().countFor(callback) > 0; }, vor::kTestHangBound);
    auto answers = t_.sink().answersFor(callback);
    // Each call needs a callback id not used before in its test: with an old one the wait above
    // would end at once and this count would be 2.
    EXPECT_EQ(answers.size(), 1u) << action;
    // After a timeout an empty answer goes back, so the caller's checks fail without reading past
    // an empty list.
    return answers.empty() ? LMRPageAnswer{} : answers[0];
  }
  // Gives 0 for an answer that is not an error, so a call that wrongly succeeds fails the
  // comparison with the expected code too.
  static int code(const LMRPageAnswer& a) { return a.status == 2 ? a.message.value("code", 0) : 0; }

  // Calls name paths by `_doc` and `_www`; these two give the real folders behind them for checks
  // on disk.
  std::string doc() const { return t_.app()->appInfo()->documentPath(); }
  std::string www() const { return t_.app()->appInfo()->wwwPath(); }

  LMRTestApplication t_;
};

// --- packing and unpacking -------------------------------------------------------------

TEST_F(KXZipTest, PackAndUnpackAFolderThroughThePage) {
  writeAll(doc() + "/src/a.txt", "a");
  // The length is given because the content starts with a zero byte, where a plain C string would
  // end.
  writeAll(doc() + "/src/sub/b.bin", std::string("\0\1\2\3", 4));
  // No file inside implies this folder, so it comes back only if folders are stored as entries of
  // their own.
  fs::create_directories(doc() + "/src/empty");
  // `_doc/out` does not exist yet, so this also needs the job to make the archive's parent folder.
  auto packed = call("compress", {"_doc/src", "_doc/out/a.zip", "c1"}, "c1");
  // The whole text is compared: packing succeeds without a `message`, while unpacking below
  // carries 0.
  EXPECT_EQ(packed.text, R"({"status":1,"keepCallback":false})");
  auto unpacked = call("decompress", {"_doc/out/a.zip", "_doc/unpacked", "c2"}, "c2");
  EXPECT_EQ(unpacked.text, R"({"status":1,"message":0,"keepCallback":false})");
  EXPECT_EQ(readAll(doc() + "/unpacked/sub/b.bin"), std::string("\0\1\2\3", 4));
  EXPECT_TRUE(fs::is_directory(doc() + "/unpacked/empty"));

  // One file sits at the archive's root.
  EXPECT_EQ(call("compress", {"_doc/src/sub/b.bin", "_doc/one.zip", "c3"}, "c3").status, 1);
  EXPECT_EQ(call("decompress", {"_doc/one.zip", "_doc/one", "c4"}, "c4").status, 1);
  EXPECT_TRUE(fs::is_regular_file(doc() + "/one/b.bin"));
}

// With no files there is nothing to pack, yet an archive must be written, and unpacking it must
// still make the destination folder.
TEST_F(KXZipTest, AnEmptyFolderPacksIntoAnArchiveThatUnpacks) {
  fs::create_directories(doc() + "/nothing");
  EXPECT_EQ(call("compress", {"_doc/nothing", "_doc/nothing.zip", "e1"}, "e1").status, 1);
  EXPECT_TRUE(fs::is_regular_file(doc() + "/nothing.zip"));
  EXPECT_EQ(call("decompress", {"_doc/nothing.zip", "_doc/again", "e2"}, "e2").text,
            R"({"status":1,"message":0,"keepCallback":false})");
  EXPECT_TRUE(fs::is_directory(doc() + "/again"));
}

TEST_F(KXZipTest, CompressErrors) {
  writeAll(doc() + "/src/a.txt", "a");
  writeAll(doc() + "/old.zip", "old");
  // This folder lies in the sandbox but outside the readable roots. It exists and the process can
  // read it, so only the path rule can refuse it.
  fs::create_directories(t_.sandbox() + "/outside");
  writeAll(t_.sandbox() + "/outside/secret.txt", "secret");
  // Each bad source is paired with a good destination and the other way round, so one check alone
  // decides the code.
  struct Case {
    vor::Json src, dst;
    int code;
  } cases[] = {
      {"_doc/missing", "_doc/x.zip", -4},
      {"/etc", "_doc/x.zip", -4},
      {t_.sandbox() + "/outside", "_doc/x.zip", -4},
      {7, "_doc/x.zip", -4},
      {"_doc/src", 7, -1},
      {"_doc/src", "/etc/x.zip", -1},
      {"_doc/src", "_www/x.zip", 5},
      {"_doc/src", "_doc/old.zip", 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string cb = "e" + std::to_string(n++);
    auto a = call("compress", {c.src, c.dst, cb}, cb);
    EXPECT_EQ(code(a), c.code) << c.src.dump() << " -> " << c.dst.dump();
  }
  // The last case named this file as its destination, so its old content shows that code 1 comes
  // without touching it.
  EXPECT_EQ(readAll(doc() + "/old.zip"), "old");
  EXPECT_FALSE(fs::exists(doc() + "/x.zip"));
  EXPECT_FALSE(fs::exists(www() + "/x.zip"));
}

TEST_F(KXZipTest, DecompressErrors) {
  // Compared in full because a missing archive must give the bare text, with no reason added.
  auto missing = call("decompress", {"_doc/none.zip", "_doc/out", "d1"}, "d1");
  EXPECT_EQ(missing.text,
            R"({"status":2,"message":{"code":4,"message":"Unpacking failed"},"keepCallback":false})");
  // Into the read-only root: at once, with no background job.
  writeAll(doc() + "/src/a.txt", "a");
  call("compress", {"_doc/src", "_doc/a.zip", "d2"}, "d2");
  // Called directly, since the helper would run the loop: the answer must already be there when
  // the call returns.
  ASSERT_TRUE(t_.call("Zip", "decompress", vor::Json{"_doc/a.zip", "_www/x", "d3"}).ok());
  ASSERT_EQ(t_.sink().answersFor("d3").size(), 1u);
  EXPECT_EQ(code(t_.sink().answersFor("d3")[0]), 5);
  EXPECT_FALSE(fs::exists(www() + "/x"));
  // A hostile archive: refused whole, with why.
  {
    int err = 0;
    zip_t* za = zip_open((doc() + "/evil.zip").c_str(), ZIP_CREATE, &err);
    ASSERT_TRUE(za);
    // libzip reads the buffer only in `zip_close`, so it must live until then. The last 0 of
    // `zip_source_buffer` tells the library not to free it.
    static const char kData[] = "x";
    zip_file_add(za, "ok.txt", zip_source_buffer(za, kData, 1, 0), 0);
    zip_file_add(za, "../../evil.txt", zip_source_buffer(za, kData, 1, 0), 0);
    ASSERT_EQ(zip_close(za), 0);
  }
  auto evil = call("decompress", {"_doc/evil.zip", "_doc/evil", "d4"}, "d4");
  EXPECT_EQ(code(evil), 4);
  EXPECT_NE(evil.message.value("message", "").find("outside the destination"), std::string::npos);
  // The harmless entry comes first in the archive, so its absence shows that nothing of a refused
  // archive stays.
  EXPECT_FALSE(fs::exists(doc() + "/evil/ok.txt"));
  // From `_doc/evil` the entry's two steps up lead to the folder above the document root, which is
  // the path looked at here.
  EXPECT_FALSE(fs::exists(doc() + "/../evil.txt"));
}

// A small archive that unpacks to much (a zip bomb in the small): refused before a byte
// is written when it would take the sandbox past its disk budget; and an unpack the
// program's end cuts takes back what it wrote and says so.
TEST_F(KXZipTest, UnpackingStaysWithinTheDiskBudgetAndACutOneLeavesNothing) {
  {
    int err = 0;
    zip_t* za = zip_open((doc() + "/big.zip").c_str(), ZIP_CREATE, &err);
    ASSERT_TRUE(za);
    // Zeros shrink to very little, so two entries of 4 MiB make a small archive that unpacks to 8
    // MiB.
    static const std::string kZeros(4 << 20, '\0');
    zip_file_add(za, "a/zeros.bin", zip_source_buffer(za, kZeros.data(), kZeros.size(), 0), 0);
    zip_file_add(za, "b.bin", zip_source_buffer(za, kZeros.data(), kZeros.size(), 0), 0);
    ASSERT_EQ(zip_close(za), 0);
  }
  // Guards the setup: with an archive under 64 KiB, it is the unpacked size that breaks the budget
  // below.
  ASSERT_LT(fs::file_size(doc() + "/big.zip"), 64u << 10);
  // The flag is shared by the whole process. The destructor clears it also when an ASSERT leaves
  // the test early, so later tests are not cut.
  struct Restore {
    ~Restore() { LMRCore::setWorkCut(false); }
  } restore;
  {
    // 6 MiB is more than one file and less than both, so a check made file by file would write the
    // first before it failed.
    vor::ScopedDiskBudget budget(6 << 20);
    auto full = call("decompress", {"_doc/big.zip", "_doc/out", "z1"}, "z1");
    EXPECT_EQ(code(full), 4);
    EXPECT_NE(full.message.value("message", "").find("no space"), std::string::npos) << full.text;
    // Whether the destination folder itself was made is left open; it must only hold nothing.
    EXPECT_TRUE(!fs::exists(doc() + "/out") || fs::is_empty(doc() + "/out"));
  }

  // Set before the call starts, so the cut does not depend on timing.
  LMRCore::setWorkCut(true);
  testing::internal::CaptureStderr();
  auto cut = call("decompress", {"_doc/big.zip", "_doc/out", "z2"}, "z2");
  // The plugin logs the cut before it posts its answer, so the text is complete once `call` has
  // returned.
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code(cut), 4);
  EXPECT_TRUE(!fs::exists(doc() + "/out") || fs::is_empty(doc() + "/out"));
  EXPECT_NE(err.find("was cut as the program ended; what it wrote is removed"), std::string::npos) << err;

  LMRCore::setWorkCut(false);
  // The same archive and destination work once the flag is down and the budget is gone, so the two
  // failed tries left nothing in the way.
  EXPECT_EQ(call("decompress", {"_doc/big.zip", "_doc/out", "z3"}, "z3").status, 1);
  EXPECT_EQ(fs::file_size(doc() + "/out/a/zeros.bin"), 4u << 20);
}

TEST_F(KXZipTest, CallsWithoutArgumentsOrWithWrongTypesAreSafe) {
  // Without arguments there is no callback id, so no answer can be awaited and only the call
  // itself is checked.
  ASSERT_TRUE(t_.call("Zip", "decompress", std::nullopt).ok());
  ASSERT_TRUE(t_.call("Zip", "compressImage", std::nullopt).ok());
  auto r = t_.call("Zip", "compress", vor::Json{{"x", 1}}, true);  // a synchronous call of an async action
  EXPECT_TRUE(r.ok());
  // Text and an empty list take the place of the options here. Images answer -1 and videos -4, the
  // codes each also gives when no source is named.
  auto a = call("compressImage", {"not options", "i1"}, "i1");
  EXPECT_EQ(code(a), -1);
  auto v = call("compressVideo", {vor::Json::array(), "v1"}, "v1");
  EXPECT_EQ(code(v), -4);
}

// --- images ----------------------------------------------------------------------------

// A 40 by 20 PNG: the left half red, the right half blue.
void writeHalves(const std::string& path, int w = 40, int h = 20) {
  // libvips has to be started before an image is built. An ASSERT works only in a function
  // returning void, and leaves this helper, not the test.
  ASSERT_TRUE(vor::ensureVips());
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Rows follow each other without a gap, three bytes a pixel: at width 40, column 21 of row 1
      // starts at (40 + 21) * 3 = 183. Green is never set and stays 0 from the vector's start
      // value.
      uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = x < w / 2 ? 255 : 0;
      p[2] = x < w / 2 ? 0 : 255;
    }
  }
  fs::create_directories(fs::path(path).parent_path());
  // libvips does not copy the pixels it is given, so `px` must live until the file is written, at
  // the end of this statement.
  vips::VImage::new_from_memory(px.data(), px.size(), w, h, 3, VIPS_FORMAT_UCHAR).write_to_file(path.c_str());
}

void writeNoise(const std::string& path) {
  std::vector<uint8_t> px(200 * 200 * 3);
  // The fixed seed gives the same picture on each run. Noise compresses badly, so a change of
  // quality shows clearly in the size.
  std::mt19937 rng(3);
  for (auto& b : px) b = static_cast<uint8_t>(rng());
  vips::VImage::new_from_memory(px.data(), px.size(), 200, 200, 3, VIPS_FORMAT_UCHAR).write_to_file(path.c_str());
}

// 'r', 'b' or '?' for the pixel's colour.
char colourAt(const vips::VImage& im, int x, int y) {
  // The wide bands let the small colour errors of JPEG through, while a mixed colour gives '?' and
  // fails the comparison.
  auto p = im.getpoint(x, y);
  if (p[0] > 200 && p[2] < 60) return 'r';
  if (p[2] > 200 && p[0] < 60) return 'b';
  return '?';
}

TEST_F(KXZipTest, ImageTable) {
  // One picture serves each case, and its corners tell which way it was turned: a quarter turn
  // clockwise brings the red left half to the top, which reads "rrbb".
  writeHalves(doc() + "/in/halves.png");
  // A clip applies after the rotation: turned by 90 the image is 20 by 40, and `top` 20 leaves the
  // blue lower 20 by 20. A clip past the edge is cut back: `top` 15 of 20 rows leaves 5.
  struct Case {
    const char* what;
    vor::Json options;
    int w, h;
    const char* corners;  // colours at top-left, top-right, bottom-left, bottom-right
    const char* type;     // the decoded output's loader
  } cases[] = {
      {"as is", {}, 40, 20, "rbrb", "png"},
      {"rotate 90", {{"rotate", 90}}, 20, 40, "rrbb", "png"},
      {"rotate 180", {{"rotate", "180"}}, 40, 20, "brbr", "png"},
      {"rotate 270", {{"rotate", 270}}, 20, 40, "bbrr", "png"},
      {"width", {{"width", 20}}, 20, 10, "rbrb", "png"},
      {"percent and height", {{"width", "50%"}, {"height", 4}}, 20, 4, "rbrb", "png"},
      {"clip right half", {{"clip", {{"left", 20}}}}, 20, 20, "bbbb", "png"},
      {"clip box", {{"clip", {{"left", 5}, {"top", 5}, {"width", 10}, {"height", 10}}}}, 10, 10, "rrrr", "png"},
      {"clip clamped", {{"clip", {{"top", 15}, {"width", 40}}}}, 40, 5, "rbrb", "png"},
      {"rotate then clip", {{"rotate", 90}, {"clip", {{"top", 20}}}}, 20, 20, "bbbb", "png"},
      {"jpeg", {{"format", "JPG"}, {"quality", 90}}, 40, 20, "rbrb", "jpeg"},
      {"quality 0", {{"format", "jpeg"}, {"quality", 0}}, 40, 20, "????", "jpeg"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string cb = "i" + std::to_string(n);
    vor::Json o = c.options;
    o["src"] = "_doc/in/halves.png";
    // The slash at the end makes this a folder, in which the plugin picks a name of its own. A
    // folder for each case keeps the outputs apart.
    o["dst"] = "_doc/out/" + std::to_string(n++) + "/";
    auto a = call("compressImage", {o, cb}, cb);
    ASSERT_EQ(a.status, 1) << a.text;
    std::string path = a.message["path"].get<std::string>();
    ASSERT_EQ(path.rfind("file://", 0), 0u);
    path = path.substr(7);
    EXPECT_EQ(fs::path(path).filename().string().rfind("compressImg_", 0), 0u);
    EXPECT_EQ(a.message["w"], c.w);
    EXPECT_EQ(a.message["h"], c.h);
    EXPECT_EQ(a.message["size"], fs::file_size(path));
    // The file is decoded again, so the reported width and height are held against the real
    // picture.
    vips::VImage im = vips::VImage::new_from_file(path.c_str());
    EXPECT_EQ(im.width(), c.w);
    EXPECT_EQ(im.height(), c.h);
    // The loader's name tells the format of the content, which a wrong file extension could not
    // fake.
    EXPECT_NE(std::string(im.get_string("vips-loader")).find(c.type), std::string::npos);
    // At quality 0 the colours are not held to a value, so that case checks only size and format.
    if (std::string(c.corners) != "????") {
      std::string corners{colourAt(im, 0, 0), colourAt(im, c.w - 1, 0), colourAt(im, 0, c.h - 1),
                          colourAt(im, c.w - 1, c.h - 1)};
      EXPECT_EQ(corners, c.corners);
    }
  }
}

TEST_F(KXZipTest, ImageErrors) {
  writeHalves(doc() + "/in/halves.png");
  writeAll(doc() + "/in/not-image.png", "plain text");
  ASSERT_TRUE(vor::media::testing::MediaFixtures::ffmpeg("-f lavfi -i color=c=red:size=8x8:duration=0.1 -frames:v 1 '" +
                                                         doc() + "/in/red.gif'"));
  fs::rename(doc() + "/in/red.gif", doc() + "/in/red.png");  // a GIF by its bytes, not its name
  fs::create_directories(doc() + "/in/folder");
  // `text` is null where the code is enough. Columns run from 0 to 39, so `left` 40 is the first
  // one outside. Width 100000 would give 100000 by 50000, five billion pixels against a cap of 50
  // million.
  struct Case {
    const char* what;
    vor::Json options;
    int code;
    const char* text;
  } cases[] = {
      {"gif format", {{"src", "_doc/in/halves.png"}, {"format", "GIF"}}, -1, nullptr},
      {"no source", {{"dst", "_doc/x/"}}, -1, nullptr},
      {"source outside", {{"src", "/etc/hostname"}}, -1, nullptr},
      {"missing source", {{"src", "_doc/in/none.png"}}, -4, nullptr},
      {"folder source", {{"src", "_doc/in/folder"}}, -4, nullptr},
      {"not an image", {{"src", "_doc/in/not-image.png"}}, -4, nullptr},
      {"gif bytes", {{"src", "_doc/in/red.png"}}, 3, nullptr},
      {"read-only output", {{"src", "_doc/in/halves.png"}, {"dst", "_www/x.png"}}, 5, nullptr},
      {"clip left at width", {{"src", "_doc/in/halves.png"}, {"clip", {{"left", 40}}}}, 9,
       "The left or top parameter of the clip area is wrong"},
      {"giant output", {{"src", "_doc/in/halves.png"}, {"width", 100000}}, -99, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string cb = "e" + std::to_string(n++);
    vor::Json o = c.options;
    // Cases without an output of their own share one folder, which must be missing or empty at the
    // end. The read-only case keeps its own.
    if (!o.contains("dst")) o["dst"] = "_doc/err/";
    auto a = call("compressImage", {o, cb}, cb);
    EXPECT_EQ(code(a), c.code) << a.text;
    if (c.text) {
      EXPECT_EQ(a.message["message"], c.text);
    }
  }
  // No output is left behind by a failed compression.
  EXPECT_TRUE(!fs::exists(doc() + "/err") || fs::is_empty(doc() + "/err"));
  EXPECT_FALSE(fs::exists(www() + "/x.png"));
}

TEST_F(KXZipTest, ExistingOutputNeedsOverwrite) {
  writeHalves(doc() + "/in/halves.png");
  // The old content is three letters and no image, so both an unwanted write and a real
  // replacement are easy to see.
  writeAll(doc() + "/out.png", "old");
  auto kept = call("compressImage", {{{"src", "_doc/in/halves.png"}, {"dst", "_doc/out.png"}}, "o1"}, "o1");
  EXPECT_EQ(code(kept), 1);
  EXPECT_EQ(readAll(doc() + "/out.png"), "old");
  auto replaced = call("compressImage",
                       {{{"src", "_doc/in/halves.png"}, {"dst", "_doc/out.png"}, {"overwrite", true}}, "o2"}, "o2");
  EXPECT_EQ(replaced.status, 1) << replaced.text;
  EXPECT_EQ(vips::VImage::new_from_file((doc() + "/out.png").c_str()).width(), 40);
  // A link planted at the output name is replaced by nothing and written through by nothing.
  writeAll(t_.sandbox() + "/outside.png", "keep");
  fs::create_symlink(t_.sandbox() + "/outside.png", doc() + "/link.png");
  auto linked = call("compressImage",
                     {{{"src", "_doc/in/halves.png"}, {"dst", "_doc/link.png"}, {"overwrite", 1}}, "o3"}, "o3");
  // No particular code is asked for. What counts is that the call fails and the file behind the
  // link keeps its content.
  EXPECT_NE(linked.status, 1);
  EXPECT_EQ(readAll(t_.sandbox() + "/outside.png"), "keep");
}

TEST_F(KXZipTest, LowerJpegQualityIsSmaller) {
  writeNoise(doc() + "/noise.png");
  auto q10 = call("compressImage", {{{"src", "_doc/noise.png"}, {"format", "jpg"}, {"quality", 10}}, "q1"}, "q1");
  auto q90 = call("compressImage", {{{"src", "_doc/noise.png"}, {"format", "jpg"}, {"quality", 90}}, "q2"}, "q2");
  ASSERT_EQ(q10.status, 1);
  ASSERT_EQ(q90.status, 1);
  // An ignored quality would give equal sizes and fail here, while the factor of two leaves room
  // for differences between encoder versions.
  EXPECT_LT(q10.message["size"].get<uint64_t>() * 2, q90.message["size"].get<uint64_t>());
}

TEST_F(KXZipTest, WideImagesAreReadAtTheLimitWidth) {
  // 5000 is past the 4096 limit, so the image is read as 4096 wide, and its height of 10 becomes
  // 8.19, answered as 8. "50%" then counts from 4096 and gives 2048, not 2500.
  writeHalves(doc() + "/wide.png", 5000, 10);
  auto a = call("compressImage", {{{"src", "_doc/wide.png"}}, "w1"}, "w1");
  ASSERT_EQ(a.status, 1) << a.text;
  EXPECT_EQ(a.message["w"], 4096);
  EXPECT_EQ(a.message["h"], 8);
  auto half = call("compressImage", {{{"src", "_doc/wide.png"}, {"width", "50%"}}, "w2"}, "w2");
  EXPECT_EQ(half.message["w"], 2048);
}

TEST_F(KXZipTest, ConcurrentImageCompressionsAreEachAnsweredOnceFromWorkers) {
  writeHalves(doc() + "/in/halves.png");
  for (int i = 0; i < 4; ++i) {
    std::string cb = "p" + std::to_string(i);
    // The four calls start without waiting for each other. Their widths, 10 to 13, tie each answer
    // to its call.
    ASSERT_TRUE(t_.call("Zip", "compressImage", vor::Json{{{"src", "_doc/in/halves.png"}, {"width", 10 + i}}, cb}).ok());
  }
  t_.loop().runUntil(
      [&] {
        for (int i = 0; i < 4; ++i) {
          if (t_.sink().answersFor("p" + std::to_string(i)).empty()) return false;
        }
        return true;
      },
      vor::kTestHangBound);
  // Each call has an answer by now. Waiting for the queues and running the loop once more gives a
  // wrong second answer time to arrive before the count below.
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
  t_.loop().runUntilIdle();
  std::set<std::string> names;
  for (int i = 0; i < 4; ++i) {
    auto answers = t_.sink().answersFor("p" + std::to_string(i));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].message["w"], 10 + i);
    // The test's own thread is the main one here, so this shows that the answer was given from a
    // worker.
    EXPECT_NE(answers[0].thread, std::this_thread::get_id());
    names.insert(answers[0].message["path"].get<std::string>());
  }
  // No `dst` is given, so the plugin names the outputs itself, and calls at the same time must not
  // end up with one file.
  EXPECT_EQ(names.size(), 4u);
}

// --- bounded queues ----------------------------------------------------------------------

// Each kind of work waits in a queue of its own: with one queue held full at a gate, its
// next call is refused at once with the queue's reason and makes nothing, while the other
// kinds are still answered; once the gate opens, the same call is answered.
TEST_F(KXZipTest, EachQueueRefusesPastItsBoundAndHoldsNoOtherKind) {
  writeAll(doc() + "/src/a.txt", "a");
  // Made while the queues are free, as the `decompress` rows need an archive that is ready.
  ASSERT_EQ(call("compress", {"_doc/src", "_doc/a.zip", "setup"}, "setup").status, 1);
  writeHalves(doc() + "/in/halves.png");
  fs::copy_file(vor::media::testing::fixture("video_only.mp4"), doc() + "/v.mp4");
  // Counts the names reserved for videos, since a call without `filename` makes its file there.
  // With `ec` a folder that is not there counts as 0.
  auto tmpVideos = [&] {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(vor::Sandbox::home() + "/tmp", ec)) {
      // `rfind` from position 0 can match only at the start of the name, and the comparison adds 1
      // or 0.
      n += e.path().filename().string().rfind("compressVideo_", 0) == 0;
    }
    return n;
  };
  // `args` builds the arguments from the callback id, so that each call gets an output of its own
  // where it names one; `compress` would refuse one that exists.
  struct Case {
    const char* action;
    vor::BoundedQueue& queue;
    int code;
    const char* text;  // the code's own text, before the queue's reason
    std::function<vor::Json(const std::string&)> args;  // by callback id
  };
  const std::vector<Case> cases = {
      {"compress", KXZip::archiveQueue(), 3, "The result could not be written",
       [](const std::string& cb) { return vor::Json{"_doc/src", "_doc/packed-" + cb + ".zip", cb}; }},
      {"decompress", KXZip::archiveQueue(), 4, "Unpacking failed",
       [](const std::string& cb) { return vor::Json{"_doc/a.zip", "_doc/unpacked-" + cb, cb}; }},
      {"compressImage", KXZip::imageQueue(), -99, "Unknown error",
       [](const std::string& cb) { return vor::Json{{{"src", "_doc/in/halves.png"}, {"dst", "_doc/img-" + cb + "/"}}, cb}; }},
      {"compressVideo", KXZip::videoQueue(), 3, "The result could not be written",
       [](const std::string& cb) { return vor::Json{{{"src", "_doc/v.mp4"}, {"quality", "low"}}, cb}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    ASSERT_EQ(c.queue.capacity(), KXZip::kMaxQueuedJobs);
    // A job answers before it gives its place back: the calls before this case may
    // still hold theirs.
    ASSERT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
    // Should an ASSERT leave the test early, destroying the promise also makes the future ready,
    // so no worker stays blocked at the gate.
    std::promise<void> open;
    // A shared future can be copied, so each blocked job waits on the same promise through its own
    // copy.
    std::shared_future<void> gate = open.get_future().share();
    // The queue is filled until it takes no more. The count must come to the full bound, which
    // shows that running jobs take a place as waiting ones do.
    size_t held = 0;
    while (c.queue.tryAsync([gate] { gate.wait(); })) ++held;
    ASSERT_EQ(held, KXZip::kMaxQueuedJobs);
    // Earlier cases leave videos in the folder, so the check compares with the count from just
    // before the refused call.
    const size_t videosBefore = tmpVideos();
    std::string cb = std::string("full-") + c.action;
    // Refused before any of its file or media work: a probe on the main thread would stop
    // the test (QXVideoInfoModel::naturalSize checks it runs off the main thread).
    auto refused = call(c.action, c.args(cb), cb);
    EXPECT_EQ(code(refused), c.code) << refused.text;
    // The whole message is compared, so the code's own text must come first and the queue's reason
    // after the colon.
    EXPECT_EQ(refused.message.value("message", ""), std::string(c.text) + ": " + c.queue.refusal());
    EXPECT_FALSE(fs::exists(doc() + "/packed-" + cb + ".zip"));
    EXPECT_FALSE(fs::exists(doc() + "/unpacked-" + cb));
    EXPECT_FALSE(fs::exists(doc() + "/img-" + cb));
    EXPECT_EQ(tmpVideos(), videosBefore);
    // The other kinds are answered while this queue is held.
    for (const Case& other : cases) {
      // Compared by address, because packing and unpacking share one queue: while it is held,
      // neither can be answered.
      if (&other.queue == &c.queue) continue;
      std::string ocb = std::string("other-") + c.action + "-" + other.action;
      EXPECT_EQ(call(other.action, other.args(ocb), ocb).status, 1) << other.action;
    }
    open.set_value();
    // The held jobs must have given their places back before the repeat, or it could be refused
    // again.
    ASSERT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
    std::string again = std::string("again-") + c.action;
    EXPECT_EQ(call(c.action, c.args(again), again).status, 1);
  }
}

// --- video -----------------------------------------------------------------------------

class KXZipVideoTest : public KXZipTest {
 protected:
  // The replacement is shared by the whole process and refers to locals of the test that set it,
  // so it must be gone before the next test.
  ~KXZipVideoTest() override { QXVideoInfoModel::setCompressorForTesting(nullptr); }

  // The fixture, copied into the sandbox where the page may read it.
  std::string clip(const std::string& name) {
    std::string from = vor::media::testing::fixture(name);
    std::string to = doc() + "/" + name;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    return to;
  }

  // ffprobe's streams of a file.
  static vor::Json probe(const std::string& path) {
    std::string cmd = "ffprobe -v error -show_entries stream=codec_name,codec_type,width,height,r_frame_rate,bit_rate "
                      "-of json '" + path + "'";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      pclose(p);
    }
    // The last argument turns exceptions off, so output that is no JSON gives a discarded value
    // and does not throw.
    return vor::Json::parse(out, nullptr, false);
  }
};

TEST_F(KXZipVideoTest, SettingsTable) {
  clip("video_only.mp4");  // 160 by 120
  // The replacement runs on a video worker while the test's thread reads `seen`, so both take this
  // lock.
  std::mutex m;
  std::vector<QXVideoInfoModel::Request> seen;
  QXVideoInfoModel::setCompressorForTesting([&](const QXVideoInfoModel::Request& r) -> std::optional<vor::Json> {
    std::lock_guard g(m);
    seen.push_back(r);
    // Gives a path but no size, which the plugin must answer as 0.
    return vor::Json{{"tempFilePath", r.outputPath}};
  });
  // Sizes are 160 by 120 times the scale: "low" at 0.3 gives 48 by 36. "medium" ignores fps 60.
  // "High" is no known word, so fps counts, given as text, and the scale falls back to 0.8.
  struct Case {
    vor::Json options;
    int64_t fps, bitrate;
    double w, h;
  } cases[] = {
      {{{"quality", "medium"}, {"fps", 60}}, 30, 1500000, 80, 60},
      {{{"resolution", 0.6}}, 48, 1500000, 96, 72},
      {{{"quality", "low"}, {"bitrate", 300000}}, 25, 300000, 48, 36},
      {{{"quality", "high"}}, 48, 1500000, 128, 96},
      {{{"quality", "High"}, {"fps", "12"}}, 12, 1500000, 128, 96},
      {{{"resolution", "0.33"}}, 48, 1500000, 160 * 0.33f, 120 * 0.33f},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string cb = "v" + std::to_string(n++);
    vor::Json o = c.options;
    o["src"] = "_doc/video_only.mp4";
    auto a = call("compressVideo", {o, cb}, cb);
    ASSERT_EQ(a.status, 1) << a.text;
    EXPECT_EQ(a.message["size"], 0);
    std::lock_guard g(m);
    // `n` has gone up already, so this asks for exactly one request for each call made so far.
    ASSERT_EQ(seen.size(), static_cast<size_t>(n));
    const auto& r = seen.back();
    EXPECT_EQ(r.frameRate, c.fps) << o.dump();
    EXPECT_EQ(r.bitRate, c.bitrate) << o.dump();
    // The scale is kept as a float, so 160 times 0.33 is not exactly 52.8. Comparing as floats
    // allows for that.
    EXPECT_FLOAT_EQ(static_cast<float>(r.width), static_cast<float>(c.w)) << o.dump();
    EXPECT_FLOAT_EQ(static_cast<float>(r.height), static_cast<float>(c.h)) << o.dump();
    EXPECT_EQ(a.message["tempFilePath"], r.outputPath);
    EXPECT_NE(r.outputPath.find("/tmp/compressVideo_"), std::string::npos);
  }
  // A completion without a path is a failure.
  QXVideoInfoModel::setCompressorForTesting(
      [](const QXVideoInfoModel::Request&) -> std::optional<vor::Json> { return std::nullopt; });
  EXPECT_EQ(code(call("compressVideo", {{{"src", "_doc/video_only.mp4"}}, "f1"}, "f1")), 3);
}

TEST_F(KXZipVideoTest, LowOnFullHdAsksForItsThirds) {
  // A real file is needed because the plugin probes the size from it; only the encoding is
  // replaced.
  ASSERT_TRUE(vor::media::testing::MediaFixtures::ffmpeg(
      "-f lavfi -i color=c=blue:size=1920x1080:rate=25:duration=0.04 -c:v libx264 -preset ultrafast '" + doc() +
      "/hd.mp4'"));
  std::optional<QXVideoInfoModel::Request> seen;
  QXVideoInfoModel::setCompressorForTesting([&](const QXVideoInfoModel::Request& r) -> std::optional<vor::Json> {
    seen = r;
    return std::nullopt;
  });
  // The replacement returns nothing, so the call fails, and its answer is ignored: only the
  // request counts. At scale 0.3, 1920 by 1080 becomes 576 by 324.
  call("compressVideo", {{{"src", "_doc/hd.mp4"}, {"quality", "low"}}, "h1"}, "h1");
  ASSERT_TRUE(seen);
  EXPECT_FLOAT_EQ(static_cast<float>(seen->width), 576);
  EXPECT_FLOAT_EQ(static_cast<float>(seen->height), 324);
}

TEST_F(KXZipVideoTest, SourceAndOutputGates) {
  clip("video_only.mp4");
  std::atomic<int> calls{0};
  QXVideoInfoModel::setCompressorForTesting([&](const QXVideoInfoModel::Request&) -> std::optional<vor::Json> {
    ++calls;
    return std::nullopt;
  });
  // The last two rows pass the path checks and fail on numbers: fps 100000 is above 240, and
  // `resolution` 1000 would give 160000 by 120000 pixels.
  struct Case {
    vor::Json options;
    int code;
  } cases[] = {
      {{{"src", "/etc/hostname"}}, -4},
      {{{"src", vor::media::testing::fixture("video_only.mp4")}}, -4},  // outside the sandbox
      {{{"src", "_doc/none.mp4"}}, -4},
      {{{"src", 5}}, -4},
      {{{"src", "_doc/video_only.mp4"}, {"filename", "_www/v.mp4"}}, 5},
      {{{"src", "_doc/video_only.mp4"}, {"fps", 100000}}, 3},
      {{{"src", "_doc/video_only.mp4"}, {"resolution", 1000}}, 3},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string cb = "g" + std::to_string(n++);
    EXPECT_EQ(code(call("compressVideo", {c.options, cb}, cb)), c.code) << c.options.dump();
  }
  // The replacement fails too, which would also be answered as 3. The zero shows that the gates
  // gave the codes and the encoder was not reached.
  EXPECT_EQ(calls.load(), 0);
}

// The options are read on the call: what the page got wrong in them is said as the call's
// mistake, also when the full queue refuses the call and no job runs.
TEST_F(KXZipVideoTest, OptionsOfTheWrongTypeAreSaidOnTheCall) {
  // Waits for jobs of earlier tests to end, so that they hold no places while the queue is being
  // filled.
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
  vor::HeldQueue held(KXZip::videoQueue());
  // The source does not exist, which a job would answer with -4. Getting 3 shows that the full
  // queue refused the call and no job ran.
  auto a = call("compressVideo", {{{"src", "_doc/none.mp4"}, {"fps", {30}}, {"filename", 5}}, "w1"}, "w1");
  held.open();
  EXPECT_EQ(code(a), 3) << a.text;
  // The messages are joined and searched, so neither their order nor further ones matter.
  std::string said;
  for (const LMRPageError& e : t_.sink().pageErrors()) said += e.text + "\n";
  for (const char* text : {"\"fps\" of argument 1 must be a number, not a list",
                           "\"filename\" of argument 1 must be text, not a number; the temporary folder is used"}) {
    EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
  }
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
}

TEST_F(KXZipVideoTest, RealCompressionHasTheRequestedSizeRateAndBitRate) {
  clip("h264_aac.mp4");  // 160 by 120, 25 fps, 3 s, AAC
  auto a = call("compressVideo",
                {{{"src", "_doc/h264_aac.mp4"}, {"fps", 10}, {"resolution", 0.33}, {"bitrate", 100000},
                  {"filename", "_doc/small.mp4"}},
                 "r1"},
                "r1");
  ASSERT_EQ(a.status, 1) << a.text;
  std::string path = a.message["tempFilePath"];
  // The answer is compared with the document folder's path after links in it are resolved, as the
  // temporary folder may be reached through one.
  EXPECT_EQ(path, fs::canonical(doc()).string() + "/small.mp4");
  EXPECT_EQ(a.message["size"], fs::file_size(path));
  vor::Json streams = probe(path)["streams"];
  // One video and one audio stream: the sound must survive the compression.
  ASSERT_EQ(streams.size(), 2u) << streams.dump();
  for (const auto& s : streams) {
    if (s["codec_type"] == "video") {
      EXPECT_EQ(s["codec_name"], "h264");
      EXPECT_EQ(s["width"], 52);   // 52.8 rounded to even
      EXPECT_EQ(s["height"], 40);  // 39.6 rounded to even
      EXPECT_EQ(s["r_frame_rate"], "10/1");
      double rate = std::stod(s["bit_rate"].get<std::string>());
      // An encoder aims at a bit rate and does not hit it exactly, least of all in 3 seconds, so
      // 30000 to 150000 is accepted for 100000.
      EXPECT_GT(rate, 100000 * 0.3);
      EXPECT_LT(rate, 100000 * 1.5);
    } else {
      EXPECT_EQ(s["codec_name"], "aac");
    }
  }
}

TEST_F(KXZipVideoTest, OtherAudioIsReencodedToAac) {
  clip("flv1_mp3.flv");
  auto a = call("compressVideo", {{{"src", "_doc/flv1_mp3.flv"}, {"quality", "medium"}}, "r2"}, "r2");
  ASSERT_EQ(a.status, 1) << a.text;
  vor::Json streams = probe(a.message["tempFilePath"])["streams"];
  ASSERT_EQ(streams.size(), 2u) << streams.dump();
  // A set makes the order of the streams irrelevant, and it must hold exactly these two codecs.
  std::set<std::string> codecs;
  for (const auto& s : streams) codecs.insert(s["codec_name"]);
  EXPECT_EQ(codecs, (std::set<std::string>{"aac", "h264"}));
}

// Work the program's end cuts, and a compression the disk budget stops, leave no MP4:
// neither the partial file nor the name reserved for it.
TEST_F(KXZipVideoTest, ACutOrRefusedCompressionLeavesNoPartialFile) {
  clip("h264_aac.mp4");
  struct Restore {
    ~Restore() { LMRCore::setWorkCut(false); }
  } restore;
  // With the flag up before the call, the compression finds itself cut as soon as it asks.
  LMRCore::setWorkCut(true);
  auto cut = call("compressVideo", {{{"src", "_doc/h264_aac.mp4"}, {"filename", "_doc/cut.mp4"}}, "c1"}, "c1");
  EXPECT_EQ(code(cut), 3) << cut.text;
  EXPECT_FALSE(fs::exists(doc() + "/cut.mp4"));
  LMRCore::setWorkCut(false);
  {
    // 2048 bytes are too few even for this short clip, so the budget must stop the compression.
    vor::ScopedDiskBudget budget(2 << 10);
    auto full = call("compressVideo", {{{"src", "_doc/h264_aac.mp4"}, {"filename", "_doc/full.mp4"}}, "c2"}, "c2");
    EXPECT_EQ(code(full), 3) << full.text;
    EXPECT_NE(full.message.value("message", "").find("no space"), std::string::npos) << full.text;
  }
  EXPECT_FALSE(fs::exists(doc() + "/full.mp4"));
  // A temporary file with a leading dot would slip past the two checks by name, so the folder is
  // searched for one.
  for (const auto& e : fs::directory_iterator(doc())) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST_F(KXZipVideoTest, ABrokenSourceAnswersThreeAndLeavesNoFile) {
  clip("garbage.mp4");
  // Whether the probe finds no size or the encoder gives up, the page gets the same code, and the
  // name it asked for must not stay on disk.
  auto a = call("compressVideo", {{{"src", "_doc/garbage.mp4"}, {"filename", "_doc/g.mp4"}}, "b1"}, "b1");
  EXPECT_EQ(code(a), 3);
  EXPECT_FALSE(fs::exists(doc() + "/g.mp4"));
}

}  // namespace
