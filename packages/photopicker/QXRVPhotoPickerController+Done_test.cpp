/*
 * Runs Done on a photo grid inside a presented picker, over a simulated photo library, and checks
 * what the delegate receives. Each scenario fills the library, opens the page, selects by
 * identifier, clicks Done, then settles the main loop and workers before reading the recorded
 * answers. Table rows share one fixture, so opening a page starts a fresh recording, and rows that
 * alter the library refill it first. Where the order of answers matters, the page's request hook
 * is replaced, so the test decides when each photo arrives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "packages/photopicker/QXRVPhotoPickerController.h"
#include "packages/picker/QXRVImageManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

// One answer from the delegate, whichever call made it, flattened so both kinds compare alike. The
// video call leaves infos empty and sets the flag.
struct Finish {
  std::vector<rt::Ref<UIImage>> photos;
  std::vector<std::string> assets;  // identifiers; "" for none
  QXRVPhotoPickerController::Infos infos;
  bool video = false;
};

// Keeps every answer in order, so a test can tell no answer, one answer and a repeated one apart
// by the size of the list.
struct RecordingDelegate : QXRVImagePickerControllerDelegate {
  std::vector<Finish> finishes;
  void imagePickerControllerDidFinishPickingPhotos(QXRVImagePickerController*, const std::vector<rt::Ref<UIImage>>&,
                                                   const std::vector<rt::Ref<PHAsset>>&, bool) override {
    ADD_FAILURE() << "the call with infos is the one made";
  }
  void imagePickerControllerDidFinishPickingPhotosWithInfos(QXRVImagePickerController*,
                                                            const std::vector<rt::Ref<UIImage>>& photos,
                                                            const std::vector<rt::Ref<PHAsset>>& assets, bool,
                                                            const QXRVPhotoPickerController::Infos& infos) override {
    Finish f{photos, {}, infos, false};
    // A null asset is kept as an empty string rather than skipped, so positions still match the
    // photos.
    for (auto& a : assets) f.assets.push_back(a ? a->localIdentifier() : "");
    finishes.push_back(std::move(f));
  }
  void imagePickerControllerDidFinishPickingVideo(QXRVImagePickerController*, rt::Ref<UIImage> cover,
                                                  rt::Ref<PHAsset> asset, bool) override {
    // The cover takes one entry even when it is null, so reading photo 0 of a video answer stays
    // in range.
    finishes.push_back({{cover}, {asset ? asset->localIdentifier() : ""}, {}, true});
  }
  void rv_imagePickerControllerDidCancel(QXRVImagePickerController*) override {}
  void rv_imagePickerControllerPickOverMaxCount(QXRVImagePickerController*) override {}
};

rt::Ref<UIImage> solid(int w, int h, uint8_t g) { return UIImage::imageWithBitmap(vor::RGBABitmap(w, h, {10, g, 10, 255})); }

// Photos p1..p4 (300 x 200), c1 only in iCloud (downloads in three steps), c2 only in
// iCloud whose download fails, a two-second video v1.
class GridDoneTest : public vor::UIFixture {
 protected:
  GridDoneTest() { resetLibrary(); }
  // Also called at the start of rows that follow a removal or a download, so no row inherits the
  // state left by the one before.
  void resetLibrary() {
    PHPhotoLibrary::reset();
    vor::Json assets = vor::Json::array();
    int date = 1;
    for (const char* id : {"p1", "p2", "p3", "p4"}) {
      assets.push_back({{"id", id}, {"kind", "jpeg"}, {"width", 300}, {"height", 200}, {"date", date++}});
    }
    // The first report, 0.3, raises the notice and 0.7 must not raise another. The report of 1
    // re-arms the road's own flag, but the page's flag still holds a second notice back.
    assets.push_back({{"id", "c1"}, {"kind", "jpeg"}, {"width", 300}, {"height", 150}, {"date", date++},
                      {"cloud", {{"progress", {0.3, 0.7, 1}}}}});
    // The report of 0.4 comes before the failure, so this pick also passes through the notice
    // before it ends.
    assets.push_back({{"id", "c2"}, {"kind", "jpeg"}, {"width", 300}, {"height", 150}, {"date", date++},
                      {"cloud", {{"progress", {0.4}}, {"fail", true}}}});
    assets.push_back({{"id", "v1"}, {"kind", "video"}, {"width", 64}, {"height", 48}, {"seconds", 2}, {"date", date++}});
    auto r = PHPhotoLibrary::applyProfile({{"authorization", {{"readWrite", "authorized"}}}, {"assets", assets}});
    EXPECT_TRUE(r.ok()) << r.error().message;
  }
  ~GridDoneTest() override {
    // Work in flight ends before the library is emptied. Workers go first because they can queue
    // blocks on the main loop, which is then run dry.
    vor::waitGlobalQueuesIdle(kHangBound);
    loop().runUntilIdle();
    PHPhotoLibrary::waitIdleForTesting();
    PHPhotoLibrary::reset();
  }

  // The grid in a picker presented over a plain page, as the gallery shows it.
  rt::Ref<QXRVPhotoPickerController> open(int64_t max = 9, bool images = true) {
    // Emptied for each opening, so the counts of finishes in a table test are per row. The object
    // itself stays in place, as the picker is given its address.
    delegate_ = RecordingDelegate();
    picker_ = rt::make<QXRVImagePickerController>(max, 4, &delegate_, owner_.get());
    picker_->allowPickingImage = images;
    // With this off the delegate is called directly, without a dismissal first. A picker that does
    // disappear was therefore dismissed by the branch for an empty selection.
    picker_->autoDismiss = false;
    auto page = rt::make<QXRVPhotoPickerController>();
    page->setPicker(picker_.get());
    QXRVImageManager::manager()->getAllAlbums(true, true, true, [&](auto albums) { page->model = albums.at(0); });
    picker_->pushViewController(page.get(), false);
    root_ = rt::make<UIViewController>();
    window_ = makeKeyWindow(root_.get());
    root_->presentViewController(picker_.get(), false, nullptr);
    settleWithWorkers();
    return page;
  }
  // Identifiers are selected in the order given, and that order is the one expected in the answer.
  // An identifier the album lacks fails the test rather than being passed over.
  void select(QXRVPhotoPickerController& page, const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
      bool found = false;
      for (size_t i = 0; i < page.model->models.size(); ++i) {
        if (page.model->models[i]->asset->localIdentifier() != id) continue;
        ASSERT_EQ(page.toggleSelect(static_cast<int64_t>(i)), QXRVPhotoPickerController::Refusal::None) << id;
        found = true;
      }
      ASSERT_TRUE(found) << id;
    }
  }
  // Hands out the album's own entry, not a copy, so an edited image set on it is what Done finds
  // when that entry is selected.
  rt::Ref<QXRVAssetModel> modelOf(QXRVPhotoPickerController& page, const std::string& id) {
    for (auto& m : page.model->models) {
      if (m->asset->localIdentifier() == id) return m;
    }
    ADD_FAILURE() << id;
    return nullptr;
  }
  // Waits for the library to settle, so the removal is complete before the caller goes on to Done.
  static void removeFromLibrary(const std::string& id) {
    ASSERT_TRUE(PHPhotoLibrary::change({{"remove", id}}).ok());
    PHPhotoLibrary::waitIdleForTesting();
  }

  // Declared before the picker, so it is destroyed after the fixture's reference to the picker,
  // which holds a plain pointer to it.
  RecordingDelegate delegate_;
  rt::Ref<rt::Object> owner_ = rt::make<rt::Object>();
  rt::Ref<QXRVImagePickerController> picker_;
  rt::Ref<UIViewController> root_;
  rt::Ref<UIWindow> window_;
};

TEST_F(GridDoneTest, EditedPhotosAreSavedAsTheirOwnNewPhotos) {
  struct Row {
    const char* what;
    std::vector<std::string> picked;
    std::vector<std::string> edited;
  };
  const std::vector<Row> rows = {
      {"the middle one of three edited", {"p1", "p2", "p3"}, {"p2"}},
      // Both saves land before either completion runs: each slot must still get its own copy.
      {"two edited in one pick", {"p1", "p3", "p4"}, {"p1", "p4"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto page = open();
    select(*page, r.picked);
    std::map<std::string, rt::Ref<UIImage>> editedImages;
    // Each edit gets its own size, 40 x 20 and then 60 x 30, so a copy landing in the wrong slot
    // shows up as a wrong pixel width.
    int side = 40;
    for (const auto& id : r.edited) {
      editedImages[id] = solid(side, side / 2, 180);
      modelOf(*page, id)->editedImage = editedImages[id];
      side += 20;
    }
    page->doneButtonClick();
    // The first settling delivers the requested photos, which start the saves. The library then
    // finishes those, and the second settling runs what their completions left on the main loop.
    settleWithWorkers();
    PHPhotoLibrary::waitIdleForTesting();
    settleWithWorkers();

    ASSERT_EQ(delegate_.finishes.size(), 1u);
    const Finish& f = delegate_.finishes[0];
    ASSERT_EQ(f.photos.size(), r.picked.size());
    ASSERT_EQ(f.assets.size(), r.picked.size());
    std::set<std::string> copies;
    for (size_t i = 0; i < r.picked.size(); ++i) {
      SCOPED_TRACE(r.picked[i]);
      auto edited = editedImages.find(r.picked[i]);
      if (edited == editedImages.end()) {
        EXPECT_EQ(f.assets[i], r.picked[i]);
        ASSERT_TRUE(f.photos[i]);
        EXPECT_DOUBLE_EQ(f.photos[i]->size().width, 828);
        // An unedited photo is scaled to the picker's width: floor(828 * 200 / 300) = 552.
        EXPECT_DOUBLE_EQ(f.photos[i]->size().height, 552);
        continue;
      }
      // The edited image at its own size, with the library copy made of it.
      EXPECT_EQ(f.photos[i], edited->second);
      EXPECT_NE(f.assets[i], r.picked[i]);
      auto copy = PHPhotoLibrary::fetchAssetWithLocalIdentifier(f.assets[i]);
      ASSERT_TRUE(copy);
      EXPECT_EQ(copy->pixelWidth(), static_cast<int>(edited->second->size().width));
      copies.insert(f.assets[i]);
      // The source stays as it was.
      auto source = PHPhotoLibrary::fetchAssetWithLocalIdentifier(r.picked[i]);
      ASSERT_TRUE(source);
      EXPECT_EQ(source->pixelWidth(), 300);
    }
    // The set merges equal identifiers, so two edits reported with the same copy would give 1 here
    // instead of 2.
    EXPECT_EQ(copies.size(), r.edited.size());
    EXPECT_FALSE(picker_->progressHUDShownForTesting());
  }
}

// Covers removal between selecting and Done. Two neighbours matter because erasing from the list
// while walking it would step over the second.
TEST_F(GridDoneTest, AssetsGoneFromTheLibraryAreDroppedBeforeDone) {
  struct Row {
    const char* what;
    std::vector<std::string> picked, removed, reported;
  };
  const std::vector<Row> rows = {
      {"two adjacent ones", {"p1", "p2", "p3", "p4"}, {"p2", "p3"}, {"p1", "p4"}},
      {"the first and the last", {"p1", "p2", "p3"}, {"p1", "p3"}, {"p2"}},
      {"all of them", {"p1", "p2"}, {"p1", "p2"}, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    resetLibrary();
    auto page = open();
    select(*page, r.picked);
    for (const auto& id : r.removed) removeFromLibrary(id);
    page->doneButtonClick();
    settleWithWorkers();

    ASSERT_EQ(delegate_.finishes.size(), 1u);
    const Finish& f = delegate_.finishes[0];
    // Images are allowed here, so even an empty pick is answered through the photos call, with
    // empty lists.
    EXPECT_FALSE(f.video);
    EXPECT_EQ(f.assets, r.reported);
    EXPECT_EQ(f.photos.size(), r.reported.size());
    EXPECT_EQ(f.infos.size(), r.reported.size());
    // Only a pick left with nothing dismisses the picker itself (the gallery does otherwise).
    EXPECT_EQ(root_->presentedViewController() == nullptr, r.reported.empty());
  }
}

// Photos asked through the image manager, their answers held until every request
// answered and then delivered last first.
struct ReversingRequests {
  struct Held {
    QXRVPhotoPickerController::PhotoCompletion completion;
    rt::Ref<UIImage> photo;
    PHRequestInfo info;
    bool degraded;
  };
  std::vector<Held> held;
  // Must equal the number of picked assets and be set before Done. Set higher, the held answers
  // would never be delivered.
  size_t expected = 0;
  std::function<void()> beforeDelivery;

  // The hook keeps a pointer to this object, so it has to outlive the page's requests. Progress is
  // not held back but goes to the page as it comes, which lets the notice appear while the photos
  // wait.
  void install(QXRVPhotoPickerController& page) {
    page.photoRequest = [this](rt::Ref<PHAsset> asset, QXRVPhotoPickerController::PhotoCompletion completion,
                               std::function<void(double)> progress) {
      QXRVImageManager::manager()->getPhotoWithAsset(
          asset,
          [this, completion](rt::Ref<UIImage> photo, PHRequestInfo info, bool degraded) {
            held.push_back({completion, photo, info, degraded});
            if (held.size() < expected) return;
            if (beforeDelivery) beforeDelivery();
            // For the failing pick this gives p2, c2, p1: p2 fills slot 2, c2 ends the road, and
            // p1 then meets an ended road and changes nothing.
            for (auto it = held.rbegin(); it != held.rend(); ++it) it->completion(it->photo, it->info, it->degraded);
          },
          [progress](double p, rt::Ref<NSError>, bool&) { vor::mainQueue().async([progress, p] { progress(p); }); },
          true);
    };
  }
};

TEST_F(GridDoneTest, ICloudDownloadsShowOneNoticeAndEitherFinishOrEndThePick) {
  struct Row {
    const char* what;
    std::vector<std::string> picked;
    bool finishes;
  };
  const std::vector<Row> rows = {
      {"download among local photos", {"p1", "c1", "p2"}, true},
      {"failing download", {"p1", "c2", "p2"}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    resetLibrary();
    auto page = open();
    select(*page, r.picked);
    ReversingRequests requests;
    requests.expected = r.picked.size();
    // Both start at the opposite of what is expected, so the checks also fail if the delivery hook
    // never runs.
    bool noticeWhileWaiting = false, hudWhileWaiting = true;
    requests.beforeDelivery = [&] {
      noticeWhileWaiting = page->iCloudNoticeShown();
      hudWhileWaiting = picker_->progressHUDShownForTesting();
    };
    requests.install(*page);
    page->doneButtonClick();
    // Checked before the loop runs: the progress display and the disabled button come from the
    // click itself, not from a later callback.
    EXPECT_TRUE(picker_->progressHUDShownForTesting());
    EXPECT_FALSE(page->doneButton()->isEnabled());
    settleWithWorkers();

    EXPECT_TRUE(noticeWhileWaiting);
    EXPECT_FALSE(hudWhileWaiting);
    // Whichever way it went, nothing is left on the screen.
    EXPECT_FALSE(page->iCloudNoticeShown());
    EXPECT_FALSE(picker_->progressHUDShownForTesting());
    EXPECT_FALSE(page->isFinishing());
    if (r.finishes) {
      ASSERT_EQ(delegate_.finishes.size(), 1u);
      // The answers came in backwards, yet the order is that of the selection, because each one
      // writes to its own slot.
      EXPECT_EQ(delegate_.finishes[0].assets, r.picked);
      ASSERT_EQ(delegate_.finishes[0].photos.size(), 3u);
      EXPECT_DOUBLE_EQ(delegate_.finishes[0].photos[1]->size().height, 414);  // c1 is 2:1
    } else {
      EXPECT_TRUE(delegate_.finishes.empty());
      // The user may try again or drop the photo.
      EXPECT_TRUE(page->doneButton()->isEnabled());
      EXPECT_NE(page->lastAlertForTesting().find("iCloud"), std::string::npos);
    }
  }
}

TEST_F(GridDoneTest, PreviewsAreSkippedAndASecondDoneIsIgnored) {
  auto page = open();
  select(*page, {"p1", "p2"});
  // p1 answers with a preview first, then with its photo; p2's photo comes without info.
  int requests = 0;
  std::vector<QXRVPhotoPickerController::PhotoCompletion> pending;
  // Completions are only stored, so the test plays the library and may call one of them more than
  // once.
  page->photoRequest = [&](rt::Ref<PHAsset>, QXRVPhotoPickerController::PhotoCompletion completion,
                           std::function<void(double)>) {
    requests++;
    pending.push_back(completion);
  };
  page->doneButtonClick();
  page->doneButtonClick();
  // One request per photo. A second click that started its own road would make this 4.
  EXPECT_EQ(requests, 2);
  ASSERT_EQ(pending.size(), 2u);
  PHRequestInfo preview;
  preview.degraded = true;
  pending[0](solid(30, 30, 1), preview, true);
  pending[1](solid(300, 150, 2), std::nullopt, false);
  settleWithWorkers();
  // Slot 1 is filled, but the preview left slot 0 open, so the pick must still be waiting.
  EXPECT_TRUE(delegate_.finishes.empty());
  pending[0](solid(300, 200, 3), PHRequestInfo{}, false);
  settleWithWorkers();

  ASSERT_EQ(delegate_.finishes.size(), 1u);
  const Finish& f = delegate_.finishes[0];
  ASSERT_EQ(f.photos.size(), 2u);
  EXPECT_DOUBLE_EQ(f.photos[0]->size().height, 552);
  EXPECT_DOUBLE_EQ(f.photos[1]->size().height, 414);
  ASSERT_EQ(f.infos.size(), 2u);
  EXPECT_TRUE(f.infos[0].has_value());
  // This slot keeps the empty value it was given when the road started, which differs from the
  // default info that slot 0 received.
  EXPECT_FALSE(f.infos[1].has_value());
}

TEST_F(GridDoneTest, SingleVideoPickGoesToTheVideoCall) {
  struct Row {
    const char* what;
    bool videoDeleted;
    std::string reported;
  };
  const std::vector<Row> rows = {
      {"the video", false, "v1"},
      {"the video deleted before done", true, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    resetLibrary();
    // The video call needs all three: images not allowed, videos allowed and a maximum of 1. A
    // higher maximum would send the same video through the photos call.
    auto page = open(1, false);
    select(*page, {"v1"});
    if (r.videoDeleted) removeFromLibrary("v1");
    page->doneButtonClick();
    settleWithWorkers();
    ASSERT_EQ(delegate_.finishes.size(), 1u);
    EXPECT_TRUE(delegate_.finishes[0].video);
    // For the deleted video the selection is empty by the time of the answer, so the delegate gets
    // a null asset, recorded as one empty string.
    EXPECT_EQ(delegate_.finishes[0].assets, std::vector<std::string>{r.reported});
    // The video's still comes with it, at the photos' width and the video's shape
    // (64 x 48).
    rt::Ref<UIImage> still = delegate_.finishes[0].photos.at(0);
    if (r.videoDeleted) {
      EXPECT_FALSE(still);
      continue;
    }
    ASSERT_TRUE(still);
    EXPECT_EQ(still->size().width, 828);
    // floor(828 * 48 / 64) = 621.
    EXPECT_EQ(still->size().height, 621);
  }
}

}  // namespace
