// The fixture the gallery tests share: a hosted application with the gallery, a key
// window and a photo library of every kind of asset, and helpers to pick and settle.
#pragma once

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
#include "packages/editor/JWClipToolbar.h"
#include "packages/photopicker/QXPhotoSizeEditController.h"
#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "packages/photopicker/QXRVPhotoPickerController.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/ScopedTrustedCA.h"
#include "platform/media/AVAsset.h"
#include "platform/media/UIImagePickerController.h"
#include "platform/media/testing/LoopbackServer.h"
#include "platform/media/testing/MediaFixtures.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/ui/TouchDriver.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/UIFixture.h"

namespace vor::gallery::testing {

namespace fs = std::filesystem;

using vor::Json;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the test.
inline std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// One asset for each case the tests need, known by a one-letter id. P carries a rotation, L has
// the fixed date that appears in file names, and F is a cloud video whose download fails until a
// test changes it.
inline const Json kAssets = Json::array({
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
  // The window and its root controller must be in place before a picker or alert can be presented.
  // The library is reset first and then given its profile, so nothing from an earlier test
  // remains.
  GalleryTest() {
    window_->setRootViewController(root_.get());
    window_->makeKeyAndVisible();
    t_.core()->setPersentViewController(root_.get());
    t_.app()->mainFrame();
    PHPhotoLibrary::reset();
    library("authorized");
  }
  // Background work is awaited first and its results are run on the main loop. This happens in the
  // destructor's body, while the application and the window still exist for late callbacks to use.
  // The shared image options are cleared last, since they would carry over into the next test.
  ~GalleryTest() override {
    EXPECT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
    PHPhotoLibrary::waitIdleForTesting();
    t_.loop().runUntilIdle();
    PHPhotoLibrary::reset();
    vor::resetUIForTesting();
    QXRVImageManagerAdditions::shared().setOption(nullptr);
    QXRVImageManagerAdditions::shared().setOriginImageOnly(false);
  }

  // Sets both kinds of access to the same status and hands over the full asset list again. A
  // failed assertion leaves only this helper, not the test that called it.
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
    // One round is not enough: a finished export posts to the main loop, and what runs there can
    // start more library work. Four rounds let such chains run out.
    for (int i = 0; i < 4; ++i) {
      EXPECT_TRUE(PHPhotoLibrary::waitIdleForTesting()) << "the photo library's queue never went idle";
      EXPECT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound)) << "work on the global queues never ended";
      t_.loop().runUntilIdle();
      t_.loop().advance(vor::seconds(1));  // transitions
      t_.loop().runUntilIdle();
    }
  }
  // Settles after the n-th answer has come, so surplus answers are collected too. That is why a
  // test expecting a size of 1 also proves there was no second answer.
  std::vector<LMRPageAnswer> waitAnswers(const std::string& cb, size_t n = 1) {
    EXPECT_TRUE(t_.loop().runUntil([&] { return t_.sink().countFor(cb) >= n; }, vor::kTestHangBound))
        << "no answer for " << cb;
    settle();
    return t_.sink().answersFor(cb);
  }

  static vor::SimulatedDialog* top() {
    // Static, because a local reference would be released on return while the caller holds just a
    // bare pointer.
    static rt::Ref<rt::Object> keep;
    return vor::SimulatedUser::topDialog(keep);
  }
  // Null when nothing is shown and also when the dialog on top is an alert.
  static QXRVImagePickerController* picker() { return dynamic_cast<QXRVImagePickerController*>(top()); }
  static std::string kind() { return top() ? top()->simulatedKind() : "none"; }

  // Does not settle, so a test can act between the choice and its exports, for example by deleting
  // the chosen video.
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
    // Shared with the callback, which may still come after the wait below has given up and this
    // function has returned.
    auto got = std::make_shared<std::promise<std::string>>();
    PHImageManager::defaultManager().requestImageDataForAsset(
        asset, {}, [got](std::optional<std::string> data, std::string, UIImageOrientation, PHRequestInfo) {
          got->set_value(data.value_or(""));
        });
    auto f = got->get_future();
    // A request that runs out of time gives an empty string, the same as an unknown id or missing
    // data.
    return f.wait_for(vor::kTestHangBound) == std::future_status::ready ? f.get() : std::string();
  }
  rt::Ref<KXGallery> plugin() {
    return rt::cast<KXGallery>(t_.app()->feature()->pluginFor("Gallery", t_.mainFrameID()).value());
  }
  static size_t assetCount() { return PHPhotoLibrary::deviceContents()["assets"].size(); }

  // Declared before the other members and so constructed first: the UI state is reset before the
  // application and the window are made.
  struct UIReset {
    UIReset() { vor::resetUIForTesting(); }
  } reset_;
  LMRTestApplication t_{{{"features", {{"Gallery", "KXGallery"}}}}};
  rt::Ref<UIViewController> root_ = rt::make<UIViewController>();
  rt::Ref<UIWindow> window_ = rt::make<UIWindow>();
};

}  // namespace vor::gallery::testing
