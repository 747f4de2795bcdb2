/*
 * Tests the image manager against a photo library seeded with four assets: album filtering, photo
 * delivery and saving. Album queries answer within the call, while the photo and save tests run
 * the main loop until their completion sets a flag. The manager is the process-wide instance, so
 * the photo test sets the width and orientation settings it depends on.
 */
#include "packages/picker/QXRVImageManager.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/MainLoopFixture.h"
#include "platform/photos/PHPhotoLibrary.h"

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

using vor::Json;

class QXRVImageManagerTest : public vor::MainLoopFixture {
 protected:
  void SetUp() override {
    PHPhotoLibrary::reset();
    // Three images, one of them a GIF, and one video. That gives the camera roll counts expected
    // below: 4 with both kinds allowed, 3 with images only and 1 with videos only.
    auto r = PHPhotoLibrary::applyProfile(
        {{"authorization", {{"readWrite", "authorized"}}},
         {"assets",
          {{{"id", "p1"}, {"kind", "jpeg"}, {"width", 1000}, {"height", 2000}, {"orientation", 6}, {"date", 1}},
           {{"id", "g1"}, {"kind", "gif"}, {"width", 40}, {"height", 30}, {"date", 2}, {"album", "Fun"}},
           {{"id", "v1"}, {"kind", "video"}, {"width", 64}, {"height", 48}, {"seconds", 0.6}, {"date", 3},
            {"album", "Clips"}},
           {{"id", "c1"}, {"kind", "jpeg"}, {"width", 900}, {"height", 900}, {"date", 4},
            {"cloud", {{"progress", {0.5, 1}}}}}}}});
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  void TearDown() override {
    // Running work is waited for before the reset, so that no late block of one test meets the
    // library of the next.
    vor::waitGlobalQueuesIdle(kHangBound);
    PHPhotoLibrary::waitIdleForTesting();
    PHPhotoLibrary::reset();
  }
  template <class F>
  void runUntil(F done) {
    loop().runUntil(done, vor::kTestHangBound);
  }
};

TEST_F(QXRVImageManagerTest, AlbumsHoldTheAllowedKindsCameraRollFirst) {
  auto m = QXRVImageManager::manager();
  struct Row {
    bool video, image;
    std::vector<std::string> names;
    std::vector<int64_t> counts;
  };
  // Fun holds only the GIF and Clips only the video, so each disappears when its kind is not
  // allowed.
  const std::vector<Row> rows = {
      {true, true, {"Recents", "Clips", "Fun"}, {4, 1, 1}},
      {false, true, {"Recents", "Fun"}, {3, 1}},
      {true, false, {"Recents", "Clips"}, {1, 1}},
  };
  for (const auto& r : rows) {
    std::vector<rt::Ref<QXRVAlbumModel>> albums;
    // The completion has run by the time this returns, so the captured local can be read without
    // running the loop.
    m->getAllAlbums(r.video, r.image, true, [&](auto a) { albums = std::move(a); });
    std::vector<std::string> names;
    std::vector<int64_t> counts;
    for (auto& a : albums) {
      names.push_back(a->name);
      counts.push_back(a->count);
      EXPECT_EQ(a->models.size(), static_cast<size_t>(a->count));
    }
    EXPECT_EQ(names, r.names);
    EXPECT_EQ(counts, r.counts);
    ASSERT_FALSE(albums.empty());
    EXPECT_TRUE(albums[0]->isCameraRoll);
  }
  std::vector<rt::Ref<QXRVAlbumModel>> all;
  m->getAllAlbums(true, true, true, [&](auto a) { all = std::move(a); });
  std::vector<int64_t> types;
  // The expected order follows the seeded dates 1 to 4: p1, g1, v1, c1.
  for (auto& model : all[0]->models) types.push_back(model->type);
  EXPECT_EQ(types, (std::vector<int64_t>{QXRVAssetModelMediaTypePhoto, QXRVAssetModelMediaTypePhotoGif,
                                         QXRVAssetModelMediaTypeVideo, QXRVAssetModelMediaTypePhoto}));
  // The video lasts 0.6 seconds, which rounds to 1.
  EXPECT_EQ(all[0]->models[2]->timeLength, "0:01");
  EXPECT_TRUE(QXRVImageManager::isAssetsArray(all[0]->result, *all[0]->result[1]));
  // The second album is Clips, which holds only v1, while the asset looked up is p1.
  EXPECT_FALSE(QXRVImageManager::isAssetsArray(all[1]->result, *all[0]->result[0]));
}

TEST_F(QXRVImageManagerTest, PhotosArriveUprightOnTheMainQueueDownloadingICloudOriginals) {
  auto m = QXRVImageManager::manager();
  m->shouldFixOrientation = true;
  m->photoWidth = 500;
  rt::Ref<UIImage> photo;
  bool called = false;
  m->getPhotoWithAsset(
      PHPhotoLibrary::fetchAssetWithLocalIdentifier("p1"),
      [&](rt::Ref<UIImage> image, PHRequestInfo, bool) {
        EXPECT_TRUE(vor::isMainThread());
        photo = image;
        called = true;
      },
      nullptr, true);
  // The completion captures locals by reference, so the test must not go on before it has run.
  runUntil([&] { return called; });
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->imageOrientation(), UIImageOrientationUp);
  EXPECT_EQ(photo->size().width, 500);  // the displayed portrait 1000 x 2000, fitted
  EXPECT_EQ(photo->size().height, 1000);

  std::vector<double> progress;
  // Without this reset the flag would still be true from the first request, and the next wait
  // would end at once.
  called = false;
  m->getPhotoWithAsset(
      PHPhotoLibrary::fetchAssetWithLocalIdentifier("c1"),
      [&](rt::Ref<UIImage> image, PHRequestInfo info, bool) {
        photo = image;
        EXPECT_FALSE(info.inCloud);
        called = true;
      },
      [&](double p, rt::Ref<NSError>, bool&) { progress.push_back(p); }, true);
  runUntil([&] { return called; });
  EXPECT_TRUE(photo);
  // The progress handler runs on another thread; the values are read only after the completion has
  // been seen on the main thread.
  EXPECT_EQ(progress, (std::vector<double>{0.5, 1}));
}

TEST_F(QXRVImageManagerTest, SavedPhotosJoinTheLibrary) {
  auto m = QXRVImageManager::manager();
  bool done = false;
  rt::Ref<NSError> error;
  m->savePhotoWithImage(UIImage::imageWithBitmap(vor::RGBABitmap(30, 20, {10, 200, 10, 255})), [&](auto e) {
    error = e;
    done = true;
  });
  runUntil([&] { return done; });
  EXPECT_FALSE(error);
  auto all = PHPhotoLibrary::fetchAssetsWithMediaType(PHAssetMediaTypeImage);
  // The seeded p1, g1 and c1 plus the saved image; the video is not of the fetched type.
  ASSERT_EQ(all.size(), 4u);
  // No seeded asset is 30 wide, so this shows that the last one is the saved image.
  EXPECT_EQ(all.back()->pixelWidth(), 30);
  EXPECT_EQ(all.back()->uniformTypeIdentifier(), "public.jpeg");
}

}  // namespace
