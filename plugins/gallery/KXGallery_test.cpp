#include "plugins/gallery/KXGallery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <future>

#include "core/channel/LMRPageChannel.h"
#include "core/engine/KWDeviceOSInfo.h"
#include "core/testing/LMRTestApplication.h"
#include "core/web/LMRCoreAppFrame.h"
#include "packages/photopicker/QXPhotoSizeEditController.h"
#include "packages/photopicker/QXRVPhotoPickerController.h"
#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "packages/editor/JWClipToolbar.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/URL.h"
#include "platform/media/AVAsset.h"
#include "platform/media/UIImagePickerController.h"
#include "platform/foundation/testing/ScopedTrustedCA.h"
#include "platform/media/testing/LoopbackServer.h"
#include "platform/media/testing/MediaFixtures.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/TouchDriver.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/UIFixture.h"

namespace fs = std::filesystem;

namespace {

using vor::Json;

std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const Json kAssets = Json::array({
    {{"id", "L"}, {"kind", "jpeg"}, {"name", "IMG_0001.JPG"}, {"width", 2160}, {"height", 1440}, {"date", 1700000000}},
    {{"id", "P"}, {"kind", "jpeg"}, {"name", "IMG_0002.JPG"}, {"width", 1440}, {"height", 2160}, {"orientation", 6}},
    {{"id", "S"}, {"kind", "png"}, {"name", "IMG_0003.PNG"}, {"width", 1200}, {"height", 1800}},
    {{"id", "H"}, {"kind", "heic"}, {"name", "IMG_0004.HEIC"}, {"width", 1500}, {"height", 1000}},
    {{"id", "G"}, {"kind", "gif"}, {"name", "IMG_0005.GIF"}, {"width", 120}, {"height", 80}},
    {{"id", "V"}, {"kind", "video"}, {"name", "IMG_0006.MOV"}, {"width", 160}, {"height", 120}, {"seconds", 0.6}},
    {{"id", "F"}, {"kind", "video"}, {"name", "IMG_0007.MOV"}, {"width", 160}, {"height", 120}, {"seconds", 0.4},
     {"cloud", {{"fail", true}}}},
});

class GalleryTest : public ::testing::Test {
 protected:
  GalleryTest() {
    window_->setRootViewController(root_.get());
    window_->makeKeyAndVisible();
    t_.core()->setPersentViewController(root_.get());
    t_.app()->mainFrame();
    PHPhotoLibrary::reset();
    library("authorized");
  }
  ~GalleryTest() override {
    EXPECT_TRUE(vor::waitGlobalQueuesIdle(vor::seconds(180)));
    PHPhotoLibrary::waitIdleForTesting();
    t_.loop().runUntilIdle();
    PHPhotoLibrary::reset();
    vor::resetUIForTesting();
    QXRVImageManagerAdditions::shared().setOption(nullptr);
    QXRVImageManagerAdditions::shared().setOriginImageOnly(false);
  }

  void library(const std::string& status, const std::string& prompt = "allow", Json select = Json::array()) {
    auto r = PHPhotoLibrary::applyProfile({{"authorization", {{"readWrite", status}, {"addOnly", status}}},
                                           {"prompt", prompt},
                                           {"limitedSelection", select},
                                           {"assets", kAssets}});
    ASSERT_TRUE(r.ok()) << r.error().message;
  }

  void pick(const std::string& cb, Json options = Json::object(), const std::string& maxCb = "") {
    ASSERT_TRUE(t_.call("Gallery", "pick", Json::array({cb, options, maxCb})).ok());
    settle();
  }
  // Real threads (the library, compression, exports) and the main loop until quiet. A
  // wait that runs out says so: work that never ends fails here, not at the suite's
  // time-out.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(PHPhotoLibrary::waitIdleForTesting()) << "the photo library's queue never went idle";
      EXPECT_TRUE(vor::waitGlobalQueuesIdle(vor::seconds(180))) << "work on the global queues never ended";
      t_.loop().runUntilIdle();
      t_.loop().advance(vor::seconds(1));  // transitions
      t_.loop().runUntilIdle();
    }
  }
  std::vector<LMRPageAnswer> waitAnswers(const std::string& cb, size_t n = 1) {
    EXPECT_TRUE(t_.loop().runUntil([&] { return t_.sink().answersFor(cb).size() >= n; }, vor::seconds(180)))
        << "no answer for " << cb;
    settle();
    return t_.sink().answersFor(cb);
  }

  static vor::SimulatedDialog* top() {
    static rt::Ref<rt::Object> keep;
    return vor::SimulatedUser::topDialog(keep);
  }
  static QXRVImagePickerController* picker() { return dynamic_cast<QXRVImagePickerController*>(top()); }
  static std::string kind() { return top() ? top()->simulatedKind() : "none"; }

  void choose(std::vector<std::string> ids, bool original = false) {
    ASSERT_NE(picker(), nullptr);
    auto r = picker()->simulatePickAssets(ids, original);
    ASSERT_TRUE(r.ok()) << r.error().message;
  }

  static std::string filePath(const Json& url) { return vor::URL::parse(url.get<std::string>())->filePath().value(); }
  // The asset's original as the library hands it out (made the first time it is read).
  static std::string libraryBytes(const std::string& id) {
    auto asset = PHPhotoLibrary::fetchAssetWithLocalIdentifier(id);
    if (!asset) return {};
    auto got = std::make_shared<std::promise<std::string>>();
    PHImageManager::defaultManager().requestImageDataForAsset(
        asset, {}, [got](std::optional<std::string> data, std::string, UIImageOrientation, PHRequestInfo) {
          got->set_value(data.value_or(""));
        });
    auto f = got->get_future();
    return f.wait_for(std::chrono::seconds(60)) == std::future_status::ready ? f.get() : std::string();
  }
  rt::Ref<KXGallery> plugin() {
    return rt::cast<KXGallery>(t_.app()->feature()->pluginFor("Gallery", t_.mainFrameID()).value());
  }
  static size_t assetCount() { return PHPhotoLibrary::deviceContents()["assets"].size(); }

  struct UIReset {
    UIReset() { vor::resetUIForTesting(); }
  } reset_;
  LMRTestApplication t_{{{"features", {{"Gallery", "KXGallery"}}}}};
  rt::Ref<UIViewController> root_ = rt::make<UIViewController>();
  rt::Ref<UIWindow> window_ = rt::make<UIWindow>();
};

TEST_F(GalleryTest, PermissionDecidesBetweenPickerAnswerAndAlert) {
  struct Row {
    const char* status;
    const char* prompt;
    bool alert;
    std::vector<int> codes;             // answers at once (error codes)
    std::string shown;                   // what is on screen afterwards
    std::vector<std::string> buttons;    // of the alert
  };
  const std::vector<Row> rows = {
      {"authorized", "allow", false, {}, "photoPicker", {}},
      {"denied", "allow", false, {8}, "none", {}},
      {"denied", "allow", true, {8}, "alert", {"Go to system settings", "Cancel"}},
      {"limited", "allow", false, {}, "photoPicker", {}},
      {"limited", "allow", true, {}, "alert", {"Go to system settings", "Limit Alert Tips", "Cancel"}},
      {"restricted", "allow", false, {8}, "none", {}},
      {"notDetermined", "allow", false, {}, "photoPicker", {}},
      {"notDetermined", "deny", true, {8}, "alert", {"Go to system settings", "Cancel"}},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.status) + " " + r.prompt + (r.alert ? " alert" : ""));
    library(r.status, r.prompt);
    std::string cb = "p" + std::to_string(n++);
    pick(cb, {{"permissionAlert", r.alert}});
    std::vector<int> codes;
    for (const auto& a : t_.sink().answersFor(cb)) {
      EXPECT_EQ(a.status, 2);
      codes.push_back(a.message.value("code", 0));
    }
    EXPECT_EQ(codes, r.codes);
    EXPECT_EQ(kind(), r.shown);
    if (r.shown == "alert") {
      EXPECT_EQ(top()->simulatedButtonTitles(), r.buttons);
    }
    // Cancel everywhere: the denied pick was answered already and hears nothing more;
    // the limited one hears -2; a picker answers -2.
    if (top()) {
      ASSERT_TRUE(top()->simulateCancel().ok());
    }
    settle();
    auto after = t_.sink().answersFor(cb);
    size_t expected = r.codes.size() + (r.shown == "none" || (r.shown == "alert" && !r.codes.empty()) ? 0 : 1);
    ASSERT_EQ(after.size(), expected);
    if (after.size() > r.codes.size()) {
      EXPECT_EQ(after.back().message.value("code", 0), -2);
    }
    EXPECT_EQ(kind(), "none");
  }
}

TEST_F(GalleryTest, LimitedAccessAlertButtonsEndWithThePickerOfferingOnlyAllowedPhotos) {
  library("limited", "allow", {"L"});
  for (int button : {0, 1}) {
    SCOPED_TRACE(button);
    std::string cb = "lim" + std::to_string(button);
    pick(cb, {{"permissionAlert", true}});
    ASSERT_EQ(kind(), "alert");
    ASSERT_TRUE(top()->simulateTap(button).ok());
    settle();
    ASSERT_NE(picker(), nullptr);
    EXPECT_FALSE(picker()->simulatePickAssets({"P"}, false).ok());  // not in the user's selection
    choose({"L"});
    auto a = waitAnswers(cb);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 1);
    EXPECT_EQ(a[0].message["files"].size(), 1u);
  }
  EXPECT_EQ(UIApplication::sharedApplication()->canOpenURLQueriesForTesting().back(), UIApplicationOpenSettingsURLString);
}

TEST_F(GalleryTest, PickerIsConfiguredFromTheOptions) {
  struct Row {
    Json options;
    int64_t max;
    bool image, video, gif, original, selectOriginal;
  };
  const std::vector<Row> rows = {
      {{{"multiple", false}, {"maximum", 5}}, 1, true, false, true, true, false},
      {{{"multiple", true}, {"maximum", 5}, {"filter", "none"}}, 5, true, true, true, true, false},
      {{{"multiple", true}, {"maximum", 5}, {"filter", "video"}, {"sizeType", {"original"}}},
       5, false, true, true, false, true},
      {{{"multiple", true}, {"maximum", 3}, {"sizeType", {"compressed"}}}, 3, true, false, true, false, false},
      {{{"multiple", true}, {"maximum", 3}, {"filter", "none"}, {"crop", {{"width", 30}, {"height", 20}}}},
       1, true, true, false, true, false},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.options.dump());
    pick("c" + std::to_string(n++), r.options);
    ASSERT_NE(picker(), nullptr);
    EXPECT_EQ(picker()->maxImagesCount, r.max);
    EXPECT_EQ(picker()->allowPickingImage, r.image);
    EXPECT_EQ(picker()->allowPickingVideo, r.video);
    EXPECT_EQ(picker()->allowPickingGif, r.gif);
    EXPECT_EQ(picker()->allowPickingOriginalPhoto, r.original);
    EXPECT_EQ(picker()->isSelectOriginalPhoto, r.selectOriginal);
    EXPECT_FALSE(picker()->autoDismiss);
    ASSERT_TRUE(picker()->simulateCancel().ok());
    settle();
  }
}

// A plain pick is made on the grid page, the picker's first page: the user's choice goes
// through the grid's own marks, one too many stays marked up to the maximum, and its
// close control cancels.
TEST_F(GalleryTest, APlainPickIsMadeOnTheGridPage) {
  auto gridOf = [] {
    auto* p = picker();
    return p && !p->viewControllers().empty()
               ? rt::Ref<QXRVPhotoPickerController>(rt::cast<QXRVPhotoPickerController>(p->viewControllers()[0].get()))
               : nullptr;
  };
  auto ids = [](const QXRVPhotoPickerController& g) {
    std::vector<std::string> out;
    for (const auto& m : g.selectedModels()) out.push_back(m->asset->localIdentifier());
    return out;
  };

  pick("two", {{"multiple", true}, {"maximum", 2}}, "maxed");
  auto grid = gridOf();
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(picker()->viewControllers().size(), 1u);
  ASSERT_NE(grid->closeButton(), nullptr);
  EXPECT_EQ(grid->closeButton()->superview().get(), picker()->view().get());
  // One too many: the grid marks the first two, tells the page, and stays.
  choose({"S", "L", "P"});
  settle();
  EXPECT_EQ(t_.sink().answersFor("maxed").size(), 1u);
  EXPECT_TRUE(t_.sink().answersFor("two").empty());
  EXPECT_EQ(ids(*grid), (std::vector<std::string>{"S", "L"}));
  ASSERT_EQ(gridOf(), grid);
  // The next choice replaces those marks; the answer keeps its order.
  choose({"P", "S"});
  EXPECT_EQ(ids(*grid), (std::vector<std::string>{"P", "S"}));
  auto a = waitAnswers("two");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].status, 1) << a[0].text;
  ASSERT_EQ(a[0].message["files"].size(), 2u);
  EXPECT_TRUE(filePath(a[0].message["files"][0]).ends_with("-compressed-IMG_0002.JPG"));
  EXPECT_TRUE(filePath(a[0].message["files"][1]).ends_with("-compressed-IMG_0003.jpg"));
  EXPECT_EQ(kind(), "none");

  // The close control, tapped: the page hears the cancel, the picker leaves.
  pick("closed", {{"multiple", true}, {"maximum", 2}});
  grid = gridOf();
  ASSERT_NE(grid, nullptr);
  auto close = grid->closeButton();
  ASSERT_NE(close, nullptr);
  vor::TouchDriver touch(window_.get());
  ASSERT_TRUE(touch.tap(close.get(), {22, 22}));
  auto c = waitAnswers("closed");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].status, 2);
  EXPECT_EQ(c[0].message["code"], -2);
  EXPECT_EQ(kind(), "none");
  EXPECT_EQ(plugin()->pendingPicksForTesting(), 0u);
}

TEST_F(GalleryTest, CompressedPickWritesFilesInPickOrderWithTheirRealFormat) {
  pick("cb", {{"multiple", true}, {"maximum", 9}, {"filter", "none"}});
  choose({"L", "P", "S", "H", "G"});
  auto a = waitAnswers("cb");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].status, 1) << a[0].text;
  EXPECT_EQ(a[0].message["multiple"], true);
  const Json& files = a[0].message["files"];
  ASSERT_EQ(files.size(), 5u);
  struct Want {
    const char* ending;
    int format;  // qx_imageFormat
    double w, h;
  };
  const Want want[] = {{"-compressed-IMG_0001.JPG", 1, 1620, 1080},
                       {"-compressed-IMG_0002.JPG", 1, 1080, 1620},
                       {"-compressed-IMG_0003.jpg", 1, 1080, 1620},
                       {"-compressed-IMG_0004.jpg", 1, 1500, 1000},
                       {"-compressed-IMG_0005.GIF", 3, 120, 80}};
  std::string doc = t_.app()->appInfo()->documentPath();
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(files[i].dump());
    std::string path = filePath(files[i]);
    EXPECT_EQ(path.rfind(doc + "/gallery_temp/", 0), 0u);
    EXPECT_TRUE(path.ends_with(want[i].ending));
    std::string bytes = readAll(path);
    EXPECT_EQ(qx_imageFormat(bytes), want[i].format);
    auto image = UIImage::imageWithData(bytes);
    ASSERT_TRUE(image);
    // Upright pixels: the displayed size is the stored size.
    EXPECT_EQ(image->imageOrientation(), UIImageOrientationUp);
    EXPECT_EQ(image->size().width, want[i].w);
    EXPECT_EQ(image->size().height, want[i].h);
  }
  EXPECT_EQ(readAll(filePath(files[4])), libraryBytes("G"));
  EXPECT_TRUE(filePath(files[0]).find("/1700000000-compressed-") != std::string::npos);
  EXPECT_EQ(kind(), "none");
  EXPECT_EQ(t_.call("Gallery", "pick", Json::array({"again", Json::object()})).ok(), true);
  EXPECT_TRUE(t_.sink().answersFor("again").empty());  // nothing pending: no code 7 either way
}

TEST_F(GalleryTest, OriginalPickKeepsBytesAndConvertsHeicAndPreselectsItsFilesLater) {
  pick("cb", {{"multiple", true}, {"maximum", 9}, {"filename", "_doc/picks/"}});
  choose({"L", "H"}, true);
  auto a = waitAnswers("cb");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].status, 1) << a[0].text;
  const Json files = a[0].message["files"];
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(fs::path(filePath(files[0])).parent_path(), fs::path(t_.app()->appInfo()->documentPath()) / "picks");
  EXPECT_TRUE(filePath(files[0]).ends_with("-origin-IMG_0001.JPG"));
  EXPECT_EQ(readAll(filePath(files[0])), libraryBytes("L"));
  EXPECT_TRUE(filePath(files[1]).ends_with("-origin-IMG_0004.jpg"));
  EXPECT_EQ(qx_imageFormat(readAll(filePath(files[1]))), 1);

  // The same pick again never overwrites the first files.
  pick("again", {{"multiple", true}, {"maximum", 9}, {"filename", "_doc/picks/"},
                 {"selected", {files[1], "file:///elsewhere/x.jpg", files[0]}}});
  ASSERT_NE(picker(), nullptr);
  ASSERT_EQ(picker()->selectedAssets.size(), 2u);
  EXPECT_EQ(picker()->selectedAssets[0]->localIdentifier(), "H");
  EXPECT_EQ(picker()->selectedAssets[1]->localIdentifier(), "L");
  choose({"L"}, true);
  auto b = waitAnswers("again");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_NE(b[0].message["files"][0], files[0]);
  EXPECT_EQ(readAll(filePath(files[0])), libraryBytes("L"));
}

TEST_F(GalleryTest, VideosExportInAPickAndAloneAndADeletedOneAnswersAnError) {
  pick("mixed", {{"multiple", true}, {"maximum", 9}, {"filter", "none"}});
  choose({"V", "L"});
  auto a = waitAnswers("mixed");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].status, 1) << a[0].text;
  ASSERT_EQ(a[0].message["files"].size(), 2u);
  EXPECT_TRUE(filePath(a[0].message["files"][0]).ends_with("IMG_0006_origin.mp4"));
  EXPECT_TRUE(fs::file_size(filePath(a[0].message["files"][0])) > 0);

  pick("single", {{"filter", "video"}});
  choose({"V"});
  auto b = waitAnswers("single");
  ASSERT_EQ(b.size(), 1u);
  ASSERT_EQ(b[0].status, 1) << b[0].text;
  EXPECT_EQ(b[0].message["multiple"], false);
  EXPECT_EQ(b[0].message["files"][0].get<std::string>().rfind("file://", 0), 0u);

  pick("gone", {{"filter", "video"}});
  choose({"V"});
  ASSERT_TRUE(PHPhotoLibrary::change({{"remove", "V"}}).ok());
  auto c = waitAnswers("gone");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].status, 2);
  EXPECT_EQ(c[0].message["code"], 1);
  EXPECT_EQ(kind(), "none");
}

TEST_F(GalleryTest, AVideoWhoseDownloadFailsAsksToRetryOrLeaveItOut) {
  // Retry, after the network came back: the video is in the answer, in its place.
  pick("retry", {{"multiple", true}, {"filter", "none"}});
  choose({"F", "L"});
  t_.loop().runUntil([&] { return kind() == "alert"; }, vor::seconds(120));
  ASSERT_EQ(kind(), "alert");
  EXPECT_EQ(top()->simulatedButtonTitles(), (std::vector<std::string>{"Cancel", "Retry"}));
  EXPECT_TRUE(t_.sink().answersFor("retry").empty());
  ASSERT_TRUE(PHPhotoLibrary::change({{"cloud", "F"}, {"progress", {1}}, {"fail", false}}).ok());
  ASSERT_TRUE(top()->simulateTap(1).ok());
  auto a = waitAnswers("retry");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].status, 1) << a[0].text;
  ASSERT_EQ(a[0].message["files"].size(), 2u);
  EXPECT_TRUE(filePath(a[0].message["files"][0]).ends_with("IMG_0007_origin.mp4"));

  // Cancel: left out; as the only item, no file at all.
  ASSERT_TRUE(PHPhotoLibrary::change({{"cloud", "F"}, {"fail", true}}).ok());
  pick("drop", {{"multiple", true}, {"filter", "none"}});
  choose({"F"});
  t_.loop().runUntil([&] { return kind() == "alert"; }, vor::seconds(120));
  ASSERT_EQ(kind(), "alert");
  ASSERT_TRUE(top()->simulateCancel().ok());
  auto b = waitAnswers("drop");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].status, 2);
  EXPECT_EQ(b[0].message, -5);
  EXPECT_EQ(kind(), "none");
}

TEST_F(GalleryTest, CancelOverMaxAndSeveralPendingPicksEachAnswerTheirOwnCallback) {
  pick("first", {{"multiple", true}, {"maximum", 2}}, "max1");
  auto* one = picker();
  ASSERT_NE(one, nullptr);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(one->simulatePickAssets({"L", "P", "S"}, false).ok());
  settle();
  auto maxed = t_.sink().answersFor("max1");
  ASSERT_EQ(maxed.size(), 3u);
  for (const auto& m : maxed) {
    EXPECT_EQ(m.status, 1);
    EXPECT_EQ(m.message, 0);
    EXPECT_TRUE(m.keepCallback);
  }

  pick("second", {{"multiple", true}, {"maximum", 2}});
  auto* two = picker();
  ASSERT_NE(two, one);
  EXPECT_TRUE(t_.sink().answersFor("second").empty());  // authorized: no code 7
  ASSERT_TRUE(one->simulateCancel().ok());
  settle();
  ASSERT_TRUE(two->simulatePickAssets({"L"}, false).ok());
  auto first = waitAnswers("first");
  auto second = waitAnswers("second");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].status, 2);
  EXPECT_EQ(first[0].message["code"], -2);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].status, 1);
  EXPECT_EQ(second[0].message["files"].size(), 1u);

  // A picker finishing with nothing answers -4, once.
  pick("empty");
  ASSERT_NE(picker(), nullptr);
  rt::Ref<QXRVImagePickerController> p(picker());
  auto plugin = rt::cast<KXGallery>(t_.app()->feature()->pluginFor("Gallery", t_.mainFrameID()).value());
  ASSERT_TRUE(plugin);
  plugin->imagePickerControllerDidFinishPickingPhotos(p.get(), {}, {}, false);
  settle();
  auto e = t_.sink().answersFor("empty");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].status, 2);
  EXPECT_EQ(e[0].message, -4);
  EXPECT_EQ(plugin->pendingPicksForTesting(), 0u);
}

TEST_F(GalleryTest, SaveAddsLocalImagesAndVideosAndRefusesWhatLiesOutside) {
  std::string doc = t_.app()->appInfo()->documentPath();
  fs::create_directories(doc);
  std::ofstream(doc + "/a photo.jpg", std::ios::binary) << libraryBytes("L");
  fs::copy_file(vor::media::testing::MediaFixtures::shared().path("video_only.mp4"), doc + "/clip.mp4");
  std::ofstream(doc + "/note.txt") << "not an image";
  size_t before = assetCount();

  struct Row {
    Json target;
    int status;
    int code;         // error code, or 0
    bool added;
    const char* kind; // of the new asset
  };
  const std::vector<Row> rows = {
      {"_doc/a photo.jpg", 1, 0, true, "jpeg"},
      {doc + "/clip.mp4", 1, 0, true, "video"},
      {vor::URL::fileURLWithPath(doc + "/a photo.jpg").toString(), 1, 0, true, "jpeg"},
      {"_doc/note.txt", 2, static_cast<int>(PHPhotosErrorInvalidResource), false, ""},
      {"/etc/hosts", 2, -3, false, ""},
      {"file:///etc/hosts", 2, -3, false, ""},
      {"_doc/../../../etc/hosts", 2, -3, false, ""},
      {"", 2, -3, false, ""},
      {5, 2, -3, false, ""},
      {Json::array({"_doc/a photo.jpg"}), 2, -3, false, ""},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.target.dump());
    std::string cb = "s" + std::to_string(n++);
    size_t count = assetCount();
    ASSERT_TRUE(t_.call("Gallery", "save", Json::array({r.target, cb})).ok());
    auto a = waitAnswers(cb);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, r.status) << a[0].text;
    if (r.code) {
      EXPECT_EQ(a[0].message.value("code", 0), r.code) << a[0].text;
    }
    EXPECT_EQ(assetCount(), count + (r.added ? 1 : 0));
    if (r.added) {
      EXPECT_EQ(a[0].message["path"].get<std::string>().rfind("file://" + doc, 0), 0u);
      EXPECT_EQ(PHPhotoLibrary::deviceContents()["assets"].back()["kind"], r.kind);
    }
  }
  EXPECT_EQ(assetCount(), before + 3);
}

TEST_F(GalleryTest, SaveAnswersByPermission) {
  std::string doc = t_.app()->appInfo()->documentPath();
  fs::create_directories(doc);
  std::ofstream(doc + "/a.jpg", std::ios::binary) << libraryBytes("L");
  struct Row {
    const char* status;
    const char* prompt;
    int code;  // 0: saved
  };
  const std::vector<Row> rows = {
      {"denied", "allow", 2}, {"restricted", "allow", 1}, {"limited", "allow", 0},
      {"notDetermined", "allow", 0}, {"notDetermined", "deny", 2},
  };
  int n = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.status) + " " + r.prompt);
    library(r.status, r.prompt);
    std::string cb = "perm" + std::to_string(n++);
    ASSERT_TRUE(t_.call("Gallery", "save", Json::array({"_doc/a.jpg", cb})).ok());
    auto a = waitAnswers(cb);
    ASSERT_EQ(a.size(), 1u);
    if (r.code) {
      EXPECT_EQ(a[0].status, 2);
      EXPECT_EQ(a[0].message["code"], r.code);
    } else {
      EXPECT_EQ(a[0].status, 1) << a[0].text;
    }
  }
}

TEST_F(GalleryTest, SaveFetchesRemoteImagesOverVerifiedHttps) {
  auto certs = vor::media::testing::TestCertificates::make(fs::path(t_.sandbox()) / "certs");
  ASSERT_TRUE(certs.ok());
  vor::ScopedTrustedCA trust(certs.caPem);
  std::string png = libraryBytes("S");
  vor::media::testing::LoopbackServer server(certs.serverCertPem, certs.serverKeyPem);
  server.server().Get("/a.png", [png](const httplib::Request&, httplib::Response& res) { res.set_content(png, "image/png"); });
  server.server().Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  ASSERT_TRUE(server.start());
  std::string base = "https://127.0.0.1:" + std::to_string(server.port());
  size_t before = assetCount();

  ASSERT_TRUE(t_.call("Gallery", "save", Json::array({base + "/a.png", "remote"})).ok());
  auto a = waitAnswers("remote");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(a[0].status, 1) << a[0].text;
  EXPECT_EQ(a[0].message["path"].get<std::string>().rfind("assets-library://asset/asset.PNG?id=", 0), 0u);
  EXPECT_EQ(assetCount(), before + 1);

  ASSERT_TRUE(t_.call("Gallery", "save", Json::array({base + "/gone", "gone"})).ok());
  auto b = waitAnswers("gone");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].message["code"], -6);
  EXPECT_EQ(assetCount(), before + 1);
}

TEST(GalleryUrls, IsValidUrlMatchesTheWholeText) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"http://a", true},     {"HTTPS://a", true},  {"a_b://x", true},
      {"http://a b", false},  {"/abs/path", false}, {"_doc/a.jpg", false},
      {"file:///x", true},    {"1http://a", false},
  };
  for (const auto& [text, valid] : rows) EXPECT_EQ(KXGallery::isValidUrl(text), valid) << text;
}

// The crop editor pushed onto the picker, as the simulated user finds it.
QXPhotoSizeEditController* cropEditor() {
  static rt::Ref<rt::Object> keep;
  return dynamic_cast<QXPhotoSizeEditController*>(vor::SimulatedUser::topDialog(keep));
}

TEST_F(GalleryTest, ACropPickAnswersTheCroppedPhoto) {
  struct Row {
    const char* name;
    Json crop;
    const char* photo;
    int width, height;  // of the written photo; 0: the crop's ratio at the photo's own pixels
    bool album;
  };
  const Row rows[] = {
      {"fitted to the size", {{"width", 300}, {"height", 200}}, "L", 300, 200, false},
      {"fitted, portrait photo", {{"width", 100}, {"height", 100}}, "P", 100, 100, false},
      {"into the album too", {{"width", 300}, {"height", 200}, {"saveToAlbum", true}}, "L", 300, 200, true},
      {"own pixels", {{"width", 3}, {"height", 2}, {"resize", false}}, "L", 0, 0, false},
      {"low quality", {{"width", 600}, {"height", 400}, {"quality", 5}}, "L", 600, 400, false},
      {"high quality", {{"width", 600}, {"height", 400}, {"quality", 95}}, "L", 600, 400, false},
  };
  std::map<std::string, uintmax_t> sizes;
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    size_t assets = assetCount();
    std::string cb = "crop" + std::to_string(n++);
    pick(cb, {{"crop", r.crop}});
    ASSERT_EQ(kind(), "photoPicker");
    EXPECT_EQ(picker()->maxImagesCount, 1);
    choose({r.photo});
    settle();
    ASSERT_NE(cropEditor(), nullptr) << kind();
    EXPECT_TRUE(t_.sink().answersFor(cb).empty());
    ASSERT_TRUE(cropEditor()->simulateTap(JWClipToolbar::kConfirm).ok());
    auto answers = waitAnswers(cb);
    PHPhotoLibrary::waitIdleForTesting();
    settle();
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_EQ(answers[0].status, 1) << answers[0].text;
    EXPECT_EQ(answers[0].message["multiple"], true);
    ASSERT_EQ(answers[0].message["files"].size(), 1u);
    std::string file = filePath(answers[0].message["files"][0]);
    EXPECT_EQ(fs::path(file).extension(), ".jpg");
    std::string bytes = readAll(file);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
    sizes[r.name] = bytes.size();
    auto image = UIImage::imageWithData(bytes);
    ASSERT_NE(image, nullptr);
    if (r.width) {
      EXPECT_NEAR(image->pixelWidth(), r.width, 1);
      EXPECT_NEAR(image->pixelHeight(), r.height, 1);
    } else {
      EXPECT_GT(image->pixelWidth(), 300);
      EXPECT_NEAR(image->pixelWidth() * 2, image->pixelHeight() * 3, 3);
    }
    // The pick is over: picker gone, nothing pending, the manager holds nothing of it.
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(plugin()->pendingPicksForTesting(), 0u);
    EXPECT_FALSE(QXRVImageManagerAdditions::shared().cropCancelCallback());
    EXPECT_EQ(assetCount(), assets + (r.album ? 1 : 0));
  }
  EXPECT_LT(sizes["low quality"], sizes["high quality"]);
}

TEST_F(GalleryTest, ACropCancelGoesBackToThePickerAndAFailureAnswersOnce) {
  pick("back", {{"crop", {{"width", 30}, {"height", 20}}}});
  choose({"L"});
  settle();
  ASSERT_NE(cropEditor(), nullptr);
  ASSERT_TRUE(cropEditor()->simulateTap(JWClipToolbar::kCancel).ok());
  settle();
  // Back on the picker, the pick still open: another photo is cropped and answered.
  EXPECT_EQ(kind(), "photoPicker");
  EXPECT_TRUE(t_.sink().answersFor("back").empty());
  EXPECT_EQ(plugin()->pendingPicksForTesting(), 1u);
  choose({"S"});
  settle();
  ASSERT_NE(cropEditor(), nullptr);
  ASSERT_TRUE(cropEditor()->simulateTap(JWClipToolbar::kConfirm).ok());
  auto answers = waitAnswers("back");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 1);
  auto image = UIImage::imageWithData(readAll(filePath(answers[0].message["files"][0])));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->pixelWidth(), 30);

  // A crop that cannot finish (no edit to hand over, or a photo that cannot be drawn):
  // the error -5 once, the picker gone, the pick closed.
  struct Failure {
    const char* name;
    std::function<void(QXPhotoSizeEditController&)> spoil;
  } failures[] = {
      {"no edit", [](QXPhotoSizeEditController& e) { e.editingView()->discardEditDataForTesting(); }},
      {"nothing to draw", [](QXPhotoSizeEditController& e) { e.editingView()->setImage(rt::make<UIImage>()); }},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    std::string cb = std::string("failed ") + f.name;
    pick(cb, {{"crop", {{"width", 30}, {"height", 20}}}});
    choose({"L"});
    settle();
    ASSERT_NE(cropEditor(), nullptr);
    f.spoil(*cropEditor());
    ASSERT_TRUE(cropEditor()->simulateTap(JWClipToolbar::kConfirm).ok());
    answers = waitAnswers(cb);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 2);
    EXPECT_EQ(answers[0].message.value("code", 0), -5);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(plugin()->pendingPicksForTesting(), 0u);
  }

  // Cancelling the picker of a crop pick: -2, and the manager lets go of its callbacks.
  pick("gone", {{"crop", {{"width", 30}, {"height", 20}}}});
  EXPECT_TRUE(QXRVImageManagerAdditions::shared().cropSuccessCallback());
  ASSERT_TRUE(picker()->simulateCancel().ok());
  answers = waitAnswers("gone");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].message.value("code", 0), -2);
  EXPECT_FALSE(QXRVImageManagerAdditions::shared().cropSuccessCallback());
  EXPECT_FALSE(QXRVImageManagerAdditions::shared().cropCancelCallback());
}

// The library file of a video asset, as the system picker hands it over.
std::string videoFile(const std::string& id) {
  auto got = std::make_shared<std::promise<std::string>>();
  PHImageManager::defaultManager().requestAVAssetForVideo(
      PHPhotoLibrary::fetchAssetWithLocalIdentifier(id), {}, [got](rt::Ref<AVAsset> a, PHRequestInfo) {
        auto file = rt::cast<AVURLAsset>(a.get());
        got->set_value(file ? file->path() : "");
      });
  return got->get_future().get();
}

TEST_F(GalleryTest, TheSystemPickerWritesTheChosenItem) {
  struct SystemVersion {
    SystemVersion() { KWDeviceOSInfo::setSystemVersion(0); }
    ~SystemVersion() { KWDeviceOSInfo::setSystemVersion(3); }
  } version;
  std::vector<std::string> out;
  auto channel = std::make_shared<LMRPageChannel>([&](const std::string& line) { out.push_back(line); });
  struct Row {
    const char* name;
    const char* filter;
    Json line;                 // the simulated user's photos line
    std::vector<std::string> mediaTypes;
    const char* refusal;       // the line's error, when refused (the pick is then cancelled)
    const char* prefix;        // of the written file; "" when the pick answers an error
    const char* ext;
    int code;                  // the error answered
  };
  const Row rows[] = {
      {"photo, upright", "image", {{"pick", {"P"}}}, {kUTTypeImage}, "", "photo_", ".png", 0},
      {"movie", "video", {{"pick", {"V"}}}, {kUTTypeMovie}, "", "video_", ".mov", 0},
      {"either kind", "none", {{"pick", {"L"}}}, {kUTTypeMovie, kUTTypeImage}, "", "photo_", ".png", 0},
      {"a movie where photos are asked", "image", {{"pick", {"V"}}}, {kUTTypeImage}, "the picker does not offer public.movie",
       "", "", -2},
      {"two items", "none", {{"pick", {"L", "S"}}}, {kUTTypeMovie, kUTTypeImage}, "the system photo picker takes one asset",
       "", "", -2},
      {"cancel", "image", {{"cancel", true}}, {kUTTypeImage}, "", "", "", -2},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string cb = "system" + std::to_string(n++);
    pick(cb, {{"filter", r.filter}, {"multiple", true}, {"crop", {{"width", 30}, {"height", 20}}}});
    auto* system = dynamic_cast<UIImagePickerController*>(top());
    ASSERT_NE(system, nullptr) << kind();
    EXPECT_EQ(kind(), "photoPicker");
    EXPECT_EQ(system->sourceType, UIImagePickerControllerSourceTypePhotoLibrary);
    EXPECT_EQ(system->mediaTypes, r.mediaTypes);
    out.clear();
    Json line = r.line;
    line["world"] = "photos";
    line["id"] = n;
    channel->feedLine(line.dump());
    settle();
    if (*r.refusal) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(Json::parse(out[0]).value("error", ""), r.refusal);
      ASSERT_TRUE(system->simulateCancel().ok());
    }
    auto answers = waitAnswers(cb);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(plugin()->pendingPicksForTesting(), 0u);
    if (!*r.prefix) {
      EXPECT_EQ(answers[0].status, 2);
      EXPECT_EQ(answers[0].message.value("code", 0), r.code);
      continue;
    }
    ASSERT_EQ(answers[0].status, 1) << answers[0].text;
    EXPECT_EQ(answers[0].message["multiple"], false);
    ASSERT_EQ(answers[0].message["files"].size(), 1u);
    std::string file = filePath(answers[0].message["files"][0]);
    EXPECT_EQ(fs::path(file).filename().string().rfind(r.prefix, 0), 0u) << file;
    EXPECT_EQ(fs::path(file).extension(), r.ext);
    std::string id = r.line["pick"][0];
    if (std::string(r.ext) == ".mov") {
      EXPECT_EQ(readAll(file), readAll(videoFile(id)));
      continue;
    }
    std::string bytes = readAll(file);
    EXPECT_EQ(bytes.substr(1, 3), "PNG");
    auto written = UIImage::imageWithData(bytes);
    auto shown = UIImage::imageWithData(libraryBytes(id));
    ASSERT_NE(written, nullptr);
    ASSERT_NE(shown, nullptr);
    // Upright: the stored pixels turned as the photo is shown.
    EXPECT_EQ(written->imageOrientation(), UIImageOrientationUp);
    EXPECT_EQ(written->pixelWidth(), shown->size().width);
    EXPECT_EQ(written->pixelHeight(), shown->size().height);
  }
}

// --- the pad's popover ----------------------------------------------------------------

class GalleryPopoverTest : public GalleryTest {
 protected:
  // A pad-sized screen with the calling frame filling the window.
  void onA(UIUserInterfaceIdiom idiom, int systemVersion) {
    UIDevice::currentDevice()->setUserInterfaceIdiomForTesting(idiom);
    UIScreen::mainScreen()->setBoundsForTesting({{0, 0}, {768, 1024}});
    window_->setFrame(UIScreen::mainScreen()->bounds());
    root_->view()->setFrame(window_->bounds());
    rt::Ref<LMRCoreAppFrame> frame = t_.app()->mainFrame();
    root_->view()->addSubview(frame.get());
    frame->setFrame({{0, 0}, {768, 1024}});
    KWDeviceOSInfo::setSystemVersion(systemVersion);
  }
  ~GalleryPopoverTest() override { KWDeviceOSInfo::setSystemVersion(3); }
  static CGRect onScreen(UIViewController* c) {
    rt::Ref<UIView> v = c->view();
    return v->convertRectToView(v->bounds(), nullptr);
  }
};

TEST_F(GalleryPopoverTest, APadShowsThePickerInAPopoverThatATapOutsideCancels) {
  // Pointing up at 240 points above the frame's centre (384, 512): the bubble hangs below.
  const CGRect bubble{{224.5, 286}, {320, 600}};
  struct Row {
    const char* name;
    UIUserInterfaceIdiom idiom;
    int systemVersion;
    Json options;
    bool inPopover;
    bool withoutPopoverClass = false;
  };
  const auto pad = UIUserInterfaceIdiomPad;
  const Json anchor = {{"left", 20}, {"top", 100}, {"width", 10}, {"height", 10}};
  const Row rows[] = {
      {"no popover option", pad, 2, Json::object(), true},
      {"a page's rectangle is no anchor here", pad, 2, {{"popover", anchor}}, true},
      {"malformed popover option", pad, 2, {{"popover", {{"left", "x"}, {"top", -1}}}}, true},
      {"legacy library status", pad, 1, {{"multiple", true}}, true},
      {"a phone ignores it", UIUserInterfaceIdiomPhone, 2, {{"popover", anchor}}, false},
      {"a newer core shows it full screen", pad, 3, {{"popover", anchor}}, false},
      {"no popover on the platform", pad, 2, Json::object(), false, true},
  };
  int n = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    onA(r.idiom, r.systemVersion);
    rt::ClassInfo* popoverClass = rt::getClass("UIPopoverController");
    if (r.withoutPopoverClass) rt::unregisterClassForTesting("UIPopoverController");
    std::string cb = "pop" + std::to_string(n++);
    pick(cb, r.options);
    if (r.withoutPopoverClass) rt::restoreClassForTesting(popoverClass);
    rt::Ref<QXRVImagePickerController> p(picker());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->presentingViewController(), root_);
    if (r.inPopover) {
      EXPECT_NE(root_->presentedViewController(), p) << "the picker is inside the popover";
      EXPECT_EQ(onScreen(p.get()), bubble);
      ASSERT_TRUE(p->simulateBackdropTap().ok());
      EXPECT_FALSE(p->simulateBackdropTap().ok()) << "a second tap finds no popover";
      settle();
      auto answers = t_.sink().answersFor(cb);
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].status, 2);
      EXPECT_EQ(answers[0].message["code"], -2);
    } else {
      EXPECT_EQ(root_->presentedViewController(), p);
      EXPECT_EQ(onScreen(p.get()), window_->bounds());
      EXPECT_FALSE(p->simulateBackdropTap().ok()) << "no popover to tap outside of";
      ASSERT_TRUE(p->simulateCancel().ok());
      settle();
      ASSERT_EQ(t_.sink().answersFor(cb).size(), 1u);
    }
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(plugin()->pendingPicksForTesting(), 0u);
    EXPECT_EQ(top(), nullptr);
    settle();
    EXPECT_EQ(t_.sink().answersFor(cb).size(), 1u) << "answered once";
  }
}

TEST_F(GalleryPopoverTest, APickInAPopoverAnswersItsFilesAndTakesThePopoverAway) {
  onA(UIUserInterfaceIdiomPad, 2);
  pick("chosen", {{"multiple", true}});
  ASSERT_NE(root_->presentedViewController(), nullptr);
  choose({"L", "P"});
  auto answers = waitAnswers("chosen");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 1) << answers[0].text;
  EXPECT_EQ(answers[0].message["files"].size(), 2u);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(plugin()->pendingPicksForTesting(), 0u);
}

}  // namespace
