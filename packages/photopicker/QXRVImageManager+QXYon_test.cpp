/*
 * Runs whole exports against a generated photo library inside a test application, then examines
 * the written files by name, by bytes and through ffprobe, which must be installed. Each export
 * starts through `run`, which records the answer in a shared Outcome and turns the main loop until
 * it arrives, because some answers are delivered on that loop. The profile in the fixture gives
 * every asset the one property its test needs. The last test leaves the picker aside and exercises
 * the export session alone.
 */
#include "packages/photopicker/QXRVImageManager+QXYon.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "core/engine/KWPathUtil.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/MainLoopFixture.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/photos/PHMediaGenerator.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace fs = std::filesystem;

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

using vor::Json;

// Read in binary so that the bytes compare exactly. A file that cannot be opened gives an empty
// string, not an error.
std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// ffprobe's view of a file: format name and the first video stream's size.
Json probe(const std::string& path) {
  // The path is placed between single quotes for the shell, so it must not contain one itself.
  std::string cmd = "ffprobe -v error -print_format json -show_format -show_streams '" + path + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  // Parsing without exceptions: unusable output becomes an empty object, for which videoSize
  // answers 0x0 and the size checks fail normally.
  Json j = Json::parse(out, nullptr, false);
  return j.is_discarded() ? Json::object() : j;
}

std::pair<int, int> videoSize(const Json& probed) {
  for (const auto& s : probed.value("streams", Json::array())) {
    if (s.value("codec_type", "") == "video") return {s.value("width", 0), s.value("height", 0)};
  }
  return {0, 0};
}

// Shared by the waiting test and the closures of the export, which may run on another thread; the
// mutex guards all the fields. `success` is optional because an empty string would be an answer
// too, different from no call at all.
struct Outcome {
  std::mutex m;
  bool done = false;
  std::optional<std::string> success;
  std::string message;
  rt::Ref<NSError> error;
};

class VideoExportTest : public ::testing::Test {
 protected:
  VideoExportTest() {
    PHPhotoLibrary::reset();
    // Assets a to d differ in their names: one dot, two dots, none, and no name. Asset e is
    // edited, so it arrives as a composition, and f fails to download from the cloud.
    auto r = PHPhotoLibrary::applyProfile(
        {{"authorization", {{"readWrite", "authorized"}}},
         {"assets",
          {{{"id", "a"}, {"kind", "video"}, {"name", "IMG_0001.MOV"}, {"width", 160}, {"height", 120}, {"seconds", 0.6}},
           {{"id", "b"}, {"kind", "video"}, {"name", "clip.final.mov"}, {"width", 1280}, {"height", 720}, {"seconds", 0.6}},
           {{"id", "c"}, {"kind", "video"}, {"name", "noext"}, {"width", 160}, {"height", 120}, {"seconds", 0.4}},
           {{"id", "d"}, {"kind", "video"}, {"name", ""}, {"width", 160}, {"height", 120}, {"seconds", 0.4}},
           {{"id", "e"}, {"kind", "edited"}, {"name", "IMG_0009.MOV"}, {"width", 160}, {"height", 120}, {"seconds", 0.4}},
           {{"id", "f"}, {"kind", "video"}, {"name", "IMG_0010.MOV"}, {"cloud", {{"fail", true}}}}}}});
    EXPECT_TRUE(r.ok()) << r.error().message;
  }
  ~VideoExportTest() override {
    // Running exports still read the library's files, so the queues and the library have to be
    // idle before the library is reset.
    vor::waitGlobalQueuesIdle(vor::kTestHangBound);
    PHPhotoLibrary::waitIdleForTesting();
    PHPhotoLibrary::reset();
    QXRVImageManagerAdditions::shared().setOption(nullptr);
  }

  // In these options "filename" carries the output folder, not a file name; it ends up as the
  // option's save path.
  void useOption(Json options) {
    QXRVImageManagerAdditions::shared().setOption(KXGalleryOption::optionWithJSON(options, {}));
  }

  std::shared_ptr<Outcome> exportAsset(const rt::Ref<rt::Object>& asset) {
    return run([&](auto success, auto failure) {
      QXRVImageManagerAdditions::shared().getVideoOutputPathWithAsset(asset, success, failure);
    });
  }
  // `start` receives the two closures and has to begin one export. If no answer comes within the
  // bound, the Outcome is returned with `done` false, and the test fails on its own checks.
  template <class Start>
  std::shared_ptr<Outcome> run(Start start) {
    auto o = std::make_shared<Outcome>();
    start(
        [o](const std::string& s) {
          std::lock_guard g(o->m);
          o->success = s;
          o->done = true;
        },
        [o](const std::string& message, rt::Ref<NSError> e) {
          std::lock_guard g(o->m);
          o->message = message;
          o->error = e;
          o->done = true;
        });
    // The loop has to turn while waiting: a converted composition is handed over on the main
    // queue, and simply blocking here would keep it from ever arriving.
    t_.loop().runUntil(
        [&] {
          std::lock_guard g(o->m);
          return o->done;
        },
        vor::kTestHangBound);
    return o;
  }
  static rt::Ref<rt::Object> asset(const std::string& id) { return PHPhotoLibrary::fetchAssetWithLocalIdentifier(id); }
  std::string doc() const { return t_.app()->appInfo()->documentPath(); }

  LMRTestApplication t_;
};

// The four rows cover both suffixes and both ways to build a base. "clip.final.mov" is cut at its
// first dot, and "noext" and the empty name fall back to 13 digits of milliseconds followed by one
// or two random digits.
TEST_F(VideoExportTest, NamesCopiesAndCompressions) {
  struct Row {
    const char* id;
    bool compress;
    const char* pattern;  // of the output's name
  };
  const std::vector<Row> rows = {
      {"a", false, R"(IMG_0001_origin\.mp4)"},
      {"b", true, R"(clip_compressMedium\.mp4)"},
      {"c", false, R"(\d{13}\d{1,2}_origin\.mp4)"},
      {"d", true, R"(\d{13}\d{1,2}_compressMedium\.mp4)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.id);
    useOption({{"filename", "_doc/out/"}, {"videoCompress", r.compress}});
    auto o = exportAsset(asset(r.id));
    ASSERT_TRUE(o->success) << o->message;
    // A copy answers a file URL, a compression the compressor's path.
    std::string path = r.compress ? *o->success : o->success->substr(std::string("file://").size());
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(doc()) / "out");
    EXPECT_TRUE(std::regex_match(fs::path(path).filename().string(), std::regex(r.pattern))) << path;
    auto library = PHPhotoLibrary::fetchAssetWithLocalIdentifier(r.id);
    if (!r.compress) {
      EXPECT_EQ(readAll(path), readAll(library->dataPath()));  // the QuickTime bytes as they are
    } else {
      auto probed = probe(path);
      EXPECT_NE(probed["format"].value("format_name", "").find("mp4"), std::string::npos);
      auto [w, h] = videoSize(probed);
      // The 1280x720 source has to come out within 960x540. The check for a width above zero rules
      // out the 0x0 that videoSize gives for an unreadable file.
      EXPECT_LE(w, 960);
      EXPECT_LE(h, 540);
      EXPECT_GT(w, 0);
    }
  }
  // Each export stores its asset's name in the slot, and the last row's name is empty.
  EXPECT_EQ(QXRVImageManagerAdditions::shared().filename(), "");
}

TEST_F(VideoExportTest, AnExportWritesForTheOptionOfItsStartNotALaterOne) {
  useOption({{"filename", "_doc/first/"}});
  auto o = run([&](auto success, auto failure) {
    // The option changes before the loop has run at all, so this passes only if the export took
    // its option when it was asked.
    QXRVImageManagerAdditions::shared().getVideoOutputPathWithAsset(asset("a"), success, failure);
    useOption({{"filename", "_doc/second/"}});  // another pick starts meanwhile
  });
  ASSERT_TRUE(o->success) << o->message;
  EXPECT_EQ(fs::path(o->success->substr(std::string("file://").size())).parent_path(), fs::path(doc()) / "first");
}

TEST_F(VideoExportTest, TheSameVideoTwiceReplacesTheFirst) {
  useOption({{"filename", "_doc/twice/"}});
  auto first = exportAsset(asset("a"));
  auto second = exportAsset(asset("a"));
  ASSERT_TRUE(first->success && second->success) << second->message;
  EXPECT_EQ(*first->success, *second->success);
  // Equal paths alone would not show that nothing else was written, so the files in the folder are
  // counted as well.
  size_t files = 0;
  for (auto& e : fs::directory_iterator(doc() + "/twice")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(VideoExportTest, CompositionsAreRenderedThenNamedAndTheirTemporaryFileGoes) {
  useOption({{"filename", "_doc/out/"}});
  auto tmp = KWPathUtil::runtimeTmpPath();
  auto o = exportAsset(asset("e"));
  ASSERT_TRUE(o->success) << o->message;
  EXPECT_EQ(fs::path(*o->success).filename(), "IMG_0009_origin.mp4");
  std::string path = o->success->substr(7);
  EXPECT_EQ(videoSize(probe(path)), std::make_pair(160, 120));
  // The converter names its file "<digits>video.mp4" in the runtime's temporary folder, or in the
  // system's when there is none; the same choice is made here to look in the right place.
  for (auto& e : fs::directory_iterator(tmp.empty() ? fs::temp_directory_path() : fs::path(tmp))) {
    EXPECT_FALSE(std::regex_match(e.path().filename().string(), std::regex(R"(\d+video\.mp4)"))) << e.path();
  }
}

TEST_F(VideoExportTest, FailuresAndAssetsOfNoKnownKind) {
  useOption({{"filename", "_doc/out/"}});
  // A failed download yields no asset, which takes the same road as an asset of unknown kind;
  // hence the reason in the user info.
  auto failed = exportAsset(asset("f"));  // the iCloud download fails
  EXPECT_FALSE(failed->success);
  EXPECT_EQ(failed->message, "Video export failed");
  ASSERT_TRUE(failed->error);
  EXPECT_EQ(failed->error->domain(), "gallery");
  EXPECT_EQ(failed->error->code(), -100);
  EXPECT_EQ(failed->error->userInfo(), (Json{{"reason", "unknown format"}}));

  bool called = false;
  // An option object is neither kind of asset. There is no answer to wait for, so the queues and
  // the loop are emptied before checking that no closure ran.
  QXRVImageManagerAdditions::shared().getVideoOutputPathWithAsset(
      rt::make<KXGalleryOption>(), [&](auto&) { called = true; }, [&](auto&, auto) { called = true; });
  vor::waitGlobalQueuesIdle(kHangBound);
  t_.loop().runUntilIdle();
  EXPECT_FALSE(called);
}

TEST_F(VideoExportTest, LegacyAssetsExportThroughASession) {
  std::string clip = PHPhotoLibrary::storeDirectory() + "/legacy.mov";
  ASSERT_TRUE(vor::photos::generateMedia(PHAsset::Kind::Video, {{"width", 320}, {"height", 240}, {"seconds", 0.4}}, clip).ok());
  auto legacy = rt::make<ALAsset>("assets-library://asset/asset.MOV?id=1&ext=MOV", clip);

  useOption({{"filename", "_doc/legacy/"}, {"videoCompress", true}});
  // The legacy road names from whatever file name the last library export left.
  QXRVImageManagerAdditions::shared().setFilename("IMG_0042.MOV");
  EXPECT_EQ(fs::path(*exportAsset(legacy)->success).filename(), "IMG_0042_compressed.mp4");
  // An empty slot makes the legacy road build its name from the time and a random number.
  QXRVImageManagerAdditions::shared().setFilename("");
  auto o = exportAsset(legacy);
  ASSERT_TRUE(o->success) << o->message;
  EXPECT_TRUE(std::regex_match(fs::path(*o->success).filename().string(), std::regex(R"(\d{13}\d{1,2}_compressed\.mp4)")));
  EXPECT_EQ(videoSize(probe(*o->success)), std::make_pair(160, 120));  // half the render size

  auto session = AVAssetExportSession::exportSessionWithAsset(AVURLAsset::URLAssetWithURL(clip), AVAssetExportPreset640x480);
  ASSERT_TRUE(session);
  // Cancelled before it starts, so the later export call ends in the cancelled state. Passing the
  // session itself as the source shows that it is used as it is.
  session->cancelExport();
  auto cancelled = run([&](auto success, auto failure) {
    QXRVImageManagerAdditions::shared().startExportVideoWithVideoSource(session, AVAssetExportPreset640x480, success,
                                                                        failure);
  });
  EXPECT_EQ(cancelled->message, "Export task has been cancelled");
  EXPECT_FALSE(cancelled->error);

  std::string still = PHPhotoLibrary::storeDirectory() + "/still.png";
  ASSERT_TRUE(vor::photos::generateMedia(PHAsset::Kind::PNG, {{"width", 16}, {"height", 16}}, still).ok());
  // A still picture offers no file type to export to, so this stops before any output path is
  // made.
  auto image = exportAsset(rt::make<ALAsset>("assets-library://asset/asset.PNG?id=2&ext=PNG", still));
  EXPECT_EQ(image->message, "This video type does not currently support export");
}

TEST(AVAssetExportSession, PresetsGiveTheirSizesAsFastStartMPEG4) {
  vor::ScopedMainLoop loop;
  // The process id keeps test runs that go on at the same time out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("vor-export-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // An export is written into the sandbox, through its door.
  vor::ScopedSandboxRoot sandbox(dir.string());
  std::string src = (dir / "src.mov").string();
  ASSERT_TRUE(vor::photos::generateMedia(PHAsset::Kind::Video, {{"width", 1280}, {"height", 720}, {"seconds", 0.12}}, src).ok());
  std::string portrait = (dir / "portrait.mov").string();
  ASSERT_TRUE(vor::photos::generateMedia(PHAsset::Kind::Video, {{"width", 720}, {"height", 1280}, {"seconds", 0.12}}, portrait).ok());
  std::string small = (dir / "small.mov").string();
  ASSERT_TRUE(vor::photos::generateMedia(PHAsset::Kind::Video, {{"width", 320}, {"height", 240}, {"seconds", 0.12}}, small).ok());
  struct Row {
    std::string source;
    const char* preset;
    int w, h;
  };
  // A preset is a box that the picture is fitted into, turned for portrait sources. For 640x480, a
  // 1280x720 source is halved to 640x360 and a 720x1280 one to 360x640.
  const std::vector<Row> rows = {
      {src, AVAssetExportPreset640x480, 640, 360},
      {src, AVAssetExportPreset960x540, 960, 540},
      {src, AVAssetExportPresetHighestQuality, 1280, 720},
      {portrait, AVAssetExportPreset640x480, 360, 640},
      {portrait, AVAssetExportPreset960x540, 540, 960},
      {small, AVAssetExportPreset960x540, 320, 240},  // never enlarged
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.preset);
    auto session = AVAssetExportSession::exportSessionWithAsset(AVURLAsset::URLAssetWithURL(r.source), r.preset);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->supportedFileTypes(), std::vector<std::string>{AVFileTypeMPEG4});
    std::string out = (dir / ("out" + std::to_string(n++) + ".mp4")).string();
    session->outputURL = out;
    session->outputFileType = AVFileTypeMPEG4;
    session->shouldOptimizeForNetworkUse = true;
    // Set by the handler on another thread and captured by reference, so the wait below must see
    // it before this scope ends.
    std::atomic<bool> done{false};
    session->exportAsynchronouslyWithCompletionHandler([&] { done = true; });
    loop.loop().runUntil([&] { return done.load(); }, vor::kTestHangBound);
    ASSERT_EQ(session->status(), AVAssetExportSessionStatusCompleted)
        << (session->error() ? session->error()->description() : "");
    auto probed = probe(out);
    EXPECT_EQ(videoSize(probed), std::make_pair(r.w, r.h));
    EXPECT_NE(probed["format"].value("format_name", "").find("mp4"), std::string::npos);
    std::string bytes = readAll(out);
    // With the index in front of the media data a player can start before the whole file has
    // arrived. If "moov" is missing, find gives npos, the largest value, and the check fails.
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));  // ready for progressive download
  }
  // An existing output is not overwritten by the session itself.
  auto again = AVAssetExportSession::exportSessionWithAsset(AVURLAsset::URLAssetWithURL(src), AVAssetExportPreset640x480);
  // The first row above has already written this file. The refusal is the reason why the exports
  // remove an older file before they start a session.
  again->outputURL = (dir / "out0.mp4").string();
  std::atomic<bool> done{false};
  again->exportAsynchronouslyWithCompletionHandler([&] { done = true; });
  loop.loop().runUntil([&] { return done.load(); }, vor::kTestHangBound);
  EXPECT_EQ(again->status(), AVAssetExportSessionStatusFailed);
  EXPECT_EQ(again->error()->code(), AVErrorFileAlreadyExists);
  // A preset name the session does not know gives no session at all, so callers have to test for
  // null.
  EXPECT_FALSE(AVAssetExportSession::exportSessionWithAsset(AVURLAsset::URLAssetWithURL(src), "AVAssetExportPresetPassthrough"));
  // With an error code, a failed removal does not throw, and leftovers do not fail the test.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
