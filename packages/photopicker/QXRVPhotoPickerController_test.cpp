/*
 * Tests the picker's grid page and its helpers against a photo library described as JSON. The
 * fixture installs that library, builds a picker with the page inside a key window, and then tests
 * either tap real views or call the page's methods directly. Picking, fetching and library changes
 * finish on queues, so a test settles the loop before it reads state that depends on them. The
 * library, the device version, the image directory and the edited image are shared by the whole
 * process, so tests must set them up before building the objects that read them.
 */
#include "packages/photopicker/QXRVPhotoPickerController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "packages/photopicker/KXGalleryOption.h"
#include "packages/photopicker/QXPhotoSizeEditController.h"
#include "packages/photopicker/QXRVPhotoPreviewController.h"
#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "packages/picker/QXRVImageManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TouchDriver.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/testing/UIFixture.h"
#include "VorBuildPaths.h"

namespace {

// Counts the cancel and over-maximum notices and ignores finished picks. One instance serves all
// pages a test opens, so the counters add up until the test resets them.
struct CountingDelegate : QXRVImagePickerControllerDelegate {
  int overMax = 0;
  void imagePickerControllerDidFinishPickingPhotos(QXRVImagePickerController*, const std::vector<rt::Ref<UIImage>>&,
                                                   const std::vector<rt::Ref<PHAsset>>&, bool) override {}
  void imagePickerControllerDidFinishPickingVideo(QXRVImagePickerController*, rt::Ref<UIImage>, rt::Ref<PHAsset>,
                                                  bool) override {}
  int cancels = 0;
  void rv_imagePickerControllerDidCancel(QXRVImagePickerController*) override { cancels++; }
  void rv_imagePickerControllerPickOverMaxCount(QXRVImagePickerController*) override { overMax++; }
};

using Refusal = QXRVPhotoPickerController::Refusal;

// The library: photos p1..p4, a GIF, a 2 s video v1 and a 40 s video v2, oldest first.
class GridPageTest : public vor::UIFixture {
 protected:
  // A null Json is not an array, so every test starts with full access; a test that needs limited
  // access calls applyLibrary again before it opens a page.
  GridPageTest() { applyLibrary(vor::Json()); }
  // Full access, or limited to `selection` when it is an array.
  void applyLibrary(const vor::Json& selection) {
    PHPhotoLibrary::reset();
    // Dates rise by one per asset in the order of the list, so p1 gets 1, g1 gets 5, v1 gets 6 and
    // t1, the newest, gets 8.
    vor::Json assets = vor::Json::array();
    int date = 1;
    for (const char* id : {"p1", "p2", "p3", "p4"}) {
      assets.push_back({{"id", id}, {"kind", "jpeg"}, {"width", 300}, {"height", 200}, {"date", date++}});
    }
    assets.push_back({{"id", "g1"}, {"kind", "gif"}, {"width", 40}, {"height", 30}, {"date", date++}});
    assets.push_back({{"id", "v1"}, {"kind", "video"}, {"width", 64}, {"height", 48}, {"seconds", 2}, {"date", date++}});
    assets.push_back({{"id", "v2"}, {"kind", "video"}, {"width", 64}, {"height", 48}, {"seconds", 40}, {"date", date++}});
    // The one asset with an album of its own. It appears in the camera roll as well, which lets a
    // test select it in one album and look for it in the other.
    assets.push_back({{"id", "t1"}, {"kind", "jpeg"}, {"width", 200}, {"height", 200}, {"date", date++}, {"album", "Trips"}});
    vor::Json profile = {{"authorization", {{"readWrite", selection.is_array() ? "limited" : "authorized"}}},
                         {"assets", assets}};
    // The key is left out under full access; only an array, even one with a single id, makes the
    // access limited.
    if (selection.is_array()) profile["limitedSelection"] = selection;
    auto r = PHPhotoLibrary::applyProfile(profile);
    EXPECT_TRUE(r.ok()) << r.error().message;
  }
  // The body runs while the fixture's members and base are still alive, so the loop can be used.
  // Workers are drained first because they may post to the main loop, then the loop runs, then the
  // library goes idle, and only then is it reset. The edited image lives in a shared object and
  // would otherwise carry over into the next test.
  ~GridPageTest() override {
    vor::waitGlobalQueuesIdle(kHangBound);
    loop().runUntilIdle();
    PHPhotoLibrary::waitIdleForTesting();
    PHPhotoLibrary::reset();
    QXRVImageManagerAdditions::shared().setOriginalEditImage(nullptr);
  }

  // The callback writes to a local by reference and the result is returned right after the call,
  // so this relies on the albums being delivered before getAllAlbums returns. An empty list makes
  // at(0) throw.
  rt::Ref<QXRVAlbumModel> cameraRoll() {
    rt::Ref<QXRVAlbumModel> roll;
    QXRVImageManager::manager()->getAllAlbums(true, true, true, [&](auto albums) { roll = albums.at(0); });
    return roll;
  }
  // The grid on the camera roll, shown in the picker in a window.
  rt::Ref<QXRVPhotoPickerController> open(int64_t max, bool multipleVideo = false, rt::Ref<KXBaseOption> option = nullptr) {
    // The page holds its picker weakly, so this member is what keeps the picker alive while a test
    // works with the page.
    picker_ = rt::make<QXRVImagePickerController>(max, 4, &delegate_, owner_.get());
    picker_->allowPickingGif = true;
    picker_->allowPickingMultipleVideo = multipleVideo;
    picker_->showSelectedIndex = true;
    // The picker, model, option and limits are set before the push, because the page reads its
    // settings once its view loads and is laid out.
    auto page = rt::make<QXRVPhotoPickerController>();
    page->setPicker(picker_.get());
    page->model = cameraRoll();
    page->option = std::move(option);
    // With limits of 3 to 30 seconds neither video can be selected: v1 with 2 s is too short and
    // v2 with 40 s too long. A test that wants to select one must change the limits first.
    page->videoMinimumDuration = 3;
    page->videoMaximumDuration = 30;
    picker_->pushViewController(page.get(), false);
    window_ = makeKeyWindow(picker_.get());
    settleWithWorkers();
    return page;
  }
  // The index belongs to the album shown at the moment, so it has to be looked up again after a
  // switch or reload. An unknown id records a failure and returns -1, which becomes a huge size_t
  // in markForTesting, where at() throws instead of reading outside the vector.
  static int64_t indexOf(const QXRVPhotoPickerController& page, const std::string& id) {
    for (size_t i = 0; i < page.model->models.size(); ++i) {
      if (page.model->models[i]->asset->localIdentifier() == id) return static_cast<int64_t>(i);
    }
    ADD_FAILURE() << id;
    return -1;
  }
  // Ids come in selection order, not album order, so comparing them with a list also checks the
  // numbering.
  std::vector<std::string> selectedIds(const QXRVPhotoPickerController& page) {
    std::vector<std::string> ids;
    for (auto& m : page.selectedModels()) ids.push_back(m->asset->localIdentifier());
    return ids;
  }
  // A tap on the cell's select mark, as a finger would do it.
  void tapMark(QXRVPhotoPickerController& page, int64_t i) {
    // The point is the mark's centre in its own coordinates. A failed ASSERT here leaves only this
    // helper; the calling test goes on.
    auto mark = page.markForTesting(i);
    CGRect b = mark->bounds();
    vor::TouchDriver touch(window_.get());
    ASSERT_TRUE(touch.tap(mark.get(), {b.size.width / 2, b.size.height / 2}));
    settleWithWorkers();
  }

  CountingDelegate delegate_;
  rt::Ref<rt::Object> owner_ = rt::make<rt::Object>();
  rt::Ref<QXRVImagePickerController> picker_;
  rt::Ref<UIWindow> window_;
};

TEST_F(GridPageTest, SelectionRules) {
  struct Row {
    const char* what;
    int64_t max;
    bool multipleVideo;
    std::vector<std::string> taps;        // marks tapped in order
    std::vector<std::string> selected;    // the selection after them
    Refusal lastRefusal;                  // of the last tap
    int overMax;                          // delegate calls
  };
  // Two rows traced: in "deselect renumbers" p1, p2, p3 get 1, 2, 3, and the second tap on p1
  // leaves p2 as 1 and p3 as 2. In "maximum one" the GIF is refused for the maximum and not as a
  // mixed kind, although kinds are checked first, so a GIF counts as a photo.
  const std::vector<Row> rows = {
      {"up to the maximum", 2, false, {"p1", "p2"}, {"p1", "p2"}, Refusal::None, 0},
      {"one over the maximum", 2, false, {"p1", "p2", "p3"}, {"p1", "p2"}, Refusal::OverMaximum, 1},
      {"maximum one", 1, false, {"p1", "g1"}, {"p1"}, Refusal::OverMaximum, 1},
      {"deselect renumbers", 3, false, {"p1", "p2", "p3", "p1"}, {"p2", "p3"}, Refusal::None, 0},
      {"deselect at the maximum frees a place", 2, false, {"p1", "p2", "p1", "p3"}, {"p2", "p3"}, Refusal::None, 0},
      {"video after a photo", 9, false, {"p1", "v1"}, {"p1"}, Refusal::MixedKinds, 0},
      {"photo after a video", 9, false, {"v1", "p1"}, {"v1"}, Refusal::MixedKinds, 0},
      {"video after a photo when mixing is allowed", 9, true, {"p1", "v1"}, {"p1", "v1"}, Refusal::None, 0},
      {"video within the length limits", 9, true, {"v1"}, {"v1"}, Refusal::None, 0},
      {"video too long", 9, true, {"v2"}, {}, Refusal::VideoTooLong, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The delegate outlives the row, so its count must start from zero for the expected number to
    // hold.
    delegate_.overMax = 0;
    auto page = open(r.max, r.multipleVideo);
    // The video limits of this table: v1 is 2 s, v2 40 s; the short limit is tried apart.
    page->videoMinimumDuration = 0;
    Refusal last = Refusal::None;
    for (size_t i = 0; i < r.taps.size(); ++i) {
      const int64_t at = indexOf(*page, r.taps[i]);
      // All taps but the last go through touch, which covers the mark's wiring. The last one calls
      // toggleSelect directly, because a touch cannot return the refusal that the row expects.
      if (i + 1 < r.taps.size()) {
        tapMark(*page, at);
      } else {
        last = page->toggleSelect(at);
        settleWithWorkers();
      }
    }
    EXPECT_EQ(selectedIds(*page), r.selected);
    EXPECT_EQ(last, r.lastRefusal);
    EXPECT_EQ(delegate_.overMax, r.overMax);
    // Every model's flag and mark agree with the selection, and the marks carry the order.
    for (size_t i = 0; i < page->model->models.size(); ++i) {
      const auto& m = *page->model->models[i];
      const int64_t order = page->orderOf(m);
      EXPECT_EQ(m.isSelected, order > 0) << i;
      auto mark = page->markForTesting(static_cast<int64_t>(i));
      EXPECT_EQ(mark->isSelected(), order > 0) << i;
      // An unselected mark may have an empty title or none at all; value_or makes the two equal.
      EXPECT_EQ(mark->titleForState(UIControlStateNormal).value_or(""), order > 0 ? std::to_string(order) : "") << i;
    }
  }
}

TEST_F(GridPageTest, VideoLengthLimitsAreAlerted) {
  auto page = open(9, true);
  // The limits are 3 and 30 here, so 2 s falls below the first and 40 s above the second.
  EXPECT_EQ(page->toggleSelect(indexOf(*page, "v1")), Refusal::VideoTooShort);
  EXPECT_EQ(page->lastAlertForTesting(), "The video is too short");
  EXPECT_EQ(page->toggleSelect(indexOf(*page, "v2")), Refusal::VideoTooLong);
  EXPECT_EQ(page->lastAlertForTesting(), "The video is too long");
  // The limits are changed on a page already on screen and count from the next select on. Zero
  // switches each off, so the 40 s video now goes in.
  page->videoMinimumDuration = 0;
  page->videoMaximumDuration = 0;
  EXPECT_EQ(page->toggleSelect(indexOf(*page, "v2")), Refusal::None);
  // Also shows that the two refused selects left nothing behind.
  EXPECT_TRUE(selectedIds(*page) == std::vector<std::string>{"v2"});
}

TEST_F(GridPageTest, TapOnAPictureHandsTheAlbumToThePreview) {
  auto page = open(9);
  std::vector<rt::Ref<QXRVAssetModel>> handed;
  // Starts at -1 so that a handler that never ran cannot pass for one called with index 0.
  int64_t handedIndex = -1;
  page->previewHandler = [&](const auto& models, int64_t index) {
    handed = models;
    handedIndex = index;
  };
  const int64_t at = indexOf(*page, "p3");
  auto cell = page->cellsForTesting().at(static_cast<size_t>(at));
  vor::TouchDriver touch(window_.get());
  // Away from the mark in the cell's top-right corner.
  ASSERT_TRUE(touch.tap(cell.get(), {10, cell->bounds().size.height - 10}));
  settleWithWorkers();
  EXPECT_EQ(handedIndex, at);
  // The whole album is handed over, not just the tapped photo, so the index stays valid in the
  // list that the handler gets.
  EXPECT_EQ(handed.size(), page->model->models.size());
  EXPECT_TRUE(page->selectedModels().empty());
  // With a handler set the page pushes nothing itself and stays on top.
  EXPECT_EQ(picker_->topViewController().get(), page.get());
}

TEST_F(GridPageTest, PreviewSharesTheSelectionWithTheGrid) {
  auto page = open(9);
  std::vector<std::string> done;
  page->doneHandler = [&](const auto& sel) {
    for (auto& m : sel) done.push_back(m->asset->localIdentifier());
  };
  // p1 becomes number 1 in the grid. No previewHandler is set, so the tap on p3 pushes the preview
  // page; selecting there makes p3 number 2, which the grid's mark must show after going back.
  tapMark(*page, indexOf(*page, "p1"));
  page->didTapCell(indexOf(*page, "p3"));
  settleWithWorkers();
  // The cast gives null when another kind of page is on top, so the check below covers both that a
  // page was pushed and that it is the preview.
  auto preview =
      rt::Ref<QXRVPhotoPreviewController>(rt::cast<QXRVPhotoPreviewController>(picker_->topViewController().get()));
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->currentIndex, indexOf(*page, "p3"));
  preview->select();
  preview->backButtonClick();
  settleWithWorkers();
  EXPECT_EQ(picker_->topViewController().get(), page.get());
  EXPECT_EQ(selectedIds(*page), (std::vector<std::string>{"p1", "p3"}));
  EXPECT_EQ(page->markForTesting(indexOf(*page, "p3"))->titleForState(UIControlStateNormal).value_or(""), "2");
  page->didTapCell(indexOf(*page, "p2"));
  settleWithWorkers();
  preview = rt::Ref<QXRVPhotoPreviewController>(rt::cast<QXRVPhotoPreviewController>(picker_->topViewController().get()));
  ASSERT_NE(preview, nullptr);
  // The preview was opened on p2, but p2 was not selected there, so Done must report p1 and p3
  // only. Being looked at does not select a photo.
  preview->doneButtonClick();
  EXPECT_EQ(done, (std::vector<std::string>{"p1", "p3"}));
}

TEST_F(GridPageTest, CropModeOpensTheEditorOnTheEditedOrFetchedPhoto) {
  auto option = rt::make<KXGalleryOption>();
  // A crop size is what turns crop mode on; the check on isCropMode below guards the rest of the
  // test against running in the normal mode.
  option->cropWidth = 300;
  option->cropHeight = 200;
  auto page = open(9, false, option);
  ASSERT_TRUE(page->isCropMode());
  // Marks can be fetched only one at a time by index, so the lambda, called on the spot, gathers
  // them with one mark for each cell.
  for (auto& mark : [&] {
         std::vector<rt::Ref<UIButton>> v;
         for (size_t i = 0; i < page->cellsForTesting().size(); ++i) v.push_back(page->markForTesting(static_cast<int64_t>(i)));
         return v;
       }()) {
    EXPECT_TRUE(mark->isHidden());
  }
  bool previewed = false;
  page->previewHandler = [&](const auto&, int64_t) { previewed = true; };

  // A fetched photo: the library's 300x200 picture.
  page->didTapCell(indexOf(*page, "p2"));
  // The photo has to be fetched first, so the editor is on top only after the workers and the loop
  // have run.
  settleWithWorkers();
  auto editor = rt::Ref<QXPhotoSizeEditController>(rt::cast<QXPhotoSizeEditController>(picker_->topViewController().get()));
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(editor->editImage, nullptr);
  EXPECT_EQ(editor->editImage->size().width, 300);
  EXPECT_EQ(editor->option.get(), option.get());
  EXPECT_FALSE(previewed);
  // The grid must be back on top before the next tap, or the following check would find the old
  // editor.
  picker_->popViewControllerAnimated(false);
  settleWithWorkers();

  // An edited photo opens as edited, without asking the library.
  auto edited = UIImage::imageWithBitmap(vor::RGBABitmap(50, 40, vor::RGBA8{255, 0, 0, 255}));
  page->model->models.at(static_cast<size_t>(indexOf(*page, "p1")))->editedImage = edited;
  page->didTapCell(indexOf(*page, "p1"));
  // No settling before this check: an edited image is already at hand, so the editor must be
  // pushed within the tap itself.
  editor = rt::Ref<QXPhotoSizeEditController>(rt::cast<QXPhotoSizeEditController>(picker_->topViewController().get()));
  ASSERT_NE(editor, nullptr);
  // Compares the objects, not the pixels, so a copy or a freshly fetched photo would fail.
  EXPECT_EQ(editor->editImage.get(), edited.get());
  picker_->popViewControllerAnimated(false);
  settleWithWorkers();

  // A video in crop mode goes to the preview instead.
  page->didTapCell(indexOf(*page, "v1"));
  EXPECT_TRUE(previewed);
  EXPECT_EQ(picker_->topViewController().get(), page.get());
}

TEST_F(GridPageTest, RendersTheGrid) {
  auto page = open(9, true);
  // v1 lasts 2 s, so the minimum has to go before its mark can be tapped.
  page->videoMinimumDuration = 0;
  tapMark(*page, indexOf(*page, "p2"));
  tapMark(*page, indexOf(*page, "v1"));
  rt::Ref<UIImage> shot = vor::renderView(window_.get());
  ASSERT_NE(shot, nullptr);
  // VOR_RENDER_DIR keeps the picture for a look.
  const char* dir = std::getenv("VOR_RENDER_DIR");
  // Without the variable the picture goes to /tmp; it is written on each run, so the directory
  // must exist and be writable.
  std::string out = std::string(dir ? dir : "/tmp") + "/picker-grid.png";
  ASSERT_TRUE(vor::writePNG(shot.get(), out).ok());
  const vor::RGBABitmap& px = shot->bitmap();
  const double scale = shot->scale();
  // Takes a point in the view's own coordinates, converts it to the window's, which is what was
  // rendered, and multiplies by the scale: at scale 2 the window point (10, 20) is read at pixel
  // (20, 40).
  auto at = [&](const UIView& v, CGPoint p) {
    CGPoint w = v.convertPointToView(p, nullptr);
    return px.at(static_cast<int>(w.x * scale), static_cast<int>(w.y * scale));
  };
  // The selected mark is green, an unselected one is not; the picture is not the empty grey.
  auto on = page->markForTesting(indexOf(*page, "p2"));
  auto off = page->markForTesting(indexOf(*page, "p3"));
  // Both marks are sampled at the same point, so the difference comes from the selected state. The
  // bounds are loose enough for a small change of shade to pass.
  vor::RGBA8 green = at(*on, {6, 13});
  EXPECT_GT(green.g, 120);
  EXPECT_LT(green.r, 100);
  vor::RGBA8 grey = at(*off, {6, 13});
  EXPECT_LT(grey.g, 120);
}

TEST_F(GridPageTest, TitleCapsuleWidths) {
  const double screen = UIScreen::mainScreen()->bounds().size.width;
  auto view = rt::make<WQRVPhotoTitleView>();
  struct Row {
    std::string title;
    int64_t style;
  };
  const std::vector<Row> rows = {{"", 0}, {"Recents", 0}, {"Trips", 1}, {std::string(200, 'W'), 0}, {"Recents", 2}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.title.substr(0, 10));
    view->updateTitleView(r.title, r.style);
    const double w = view->frame().size.width;
    if (r.title.empty()) {
      // With no text only the fixed 54 points remain, and the arrow stands 20 points in.
      EXPECT_EQ(w, 54);
      EXPECT_EQ(view->arrowView()->frame().origin.x, 20);
    } else if (r.title.size() > 100) {
      // A title too long for the screen is capped instead of growing the capsule: on a screen 375
      // points wide the result must be above 315 and at most 329.
      EXPECT_LE(w, screen - 46);
      EXPECT_GT(w, screen - 60);
    } else {
      // Measured with the label's font after the update, since style 2 changes the size; measuring
      // earlier would use the wrong font. The width is rounded up before the padding is added, so
      // text of 59.3 points gives 60 + 54 = 114.
      const double measured = std::ceil(view->titleLabel()->font()->measure(r.title, screen).size.width);
      EXPECT_EQ(w, measured + 54);
      // The arrow sits after the text, inside the capsule.
      EXPECT_GT(view->arrowView()->frame().origin.x, measured);
      EXPECT_LE(CGRectGetMaxX(view->arrowView()->frame()), w);
    }
    EXPECT_EQ(view->titleLabel()->text(), r.title);
  }
  // Style 2 changes the text's size and leaves the arrow as it was; 0 and 1 turn it.
  view->updateTitleView("Recents", 1);
  // The image is kept after style 1 so that the check after style 2 can compare the very same
  // object; a reloaded image would not count as left alone.
  auto up = view->arrowView()->image();
  const double size1 = view->titleLabel()->font()->pointSize();
  view->updateTitleView("Recents", 2);
  EXPECT_EQ(view->arrowView()->image().get(), up.get());
  EXPECT_NE(view->titleLabel()->font()->pointSize(), size1);
  int taps = 0;
  view->tapCallback = [&] { taps++; };
  view->tapTitleView();
  EXPECT_EQ(taps, 1);
}

TEST_F(GridPageTest, CapsuleSwitchesAlbumsKeepingTheSelection) {
  auto page = open(9);
  page->model = nullptr;
  ASSERT_GE(page->albums.size(), 2u);
  // The fixture's model came from a separate query; here the page is put on the first entry of its
  // own album list. Model is a plain field, so assigning it shows nothing until reloadData runs.
  page->model = page->albums.front();
  page->reloadData();
  settleWithWorkers();
  tapMark(*page, indexOf(*page, "t1"));
  vor::TouchDriver touch(window_.get());
  auto capsule = page->titleView();
  ASSERT_TRUE(touch.tap(capsule.get(), {10, 10}));
  settleWithWorkers();
  ASSERT_TRUE(page->isAlbumListShown());
  EXPECT_EQ(capsule->style(), 1);
  // The shown album carries the check mark; choosing "Trips" retitles the capsule.
  auto list = page->albumListForTesting();
  // The list has one row per album in the same order, so an index into albums also finds the row.
  // A tag of 1 marks the shown album.
  ASSERT_EQ(list->subviews().size(), page->albums.size());
  EXPECT_EQ(list->subviews().front()->tag(), 1);
  size_t trips = 0;
  for (size_t i = 0; i < page->albums.size(); ++i) {
    if (page->albums[i]->name == "Trips") trips = i;
  }
  // Index 0 is the camera roll and also the value left when no name matched, so only a positive
  // index proves that the album was found.
  ASSERT_GT(trips, 0u);
  auto row = list->subviews()[trips];
  ASSERT_TRUE(touch.tap(row.get(), {20, 20}));
  settleWithWorkers();
  EXPECT_FALSE(page->isAlbumListShown());
  EXPECT_EQ(page->model->name, "Trips");
  EXPECT_EQ(capsule->titleLabel()->text(), "Trips");
  EXPECT_EQ(capsule->style(), 0);
  // Trips holds t1 alone, so one cell is expected, and it must appear selected although the tap
  // was made in the camera roll.
  ASSERT_EQ(page->cellsForTesting().size(), 1u);
  EXPECT_TRUE(page->model->models.front()->isSelected);
  EXPECT_TRUE(page->markForTesting(0)->isSelected());
  EXPECT_EQ(selectedIds(*page), std::vector<std::string>{"t1"});
}

TEST_F(GridPageTest, ATapInTheBottomQuarterClosesTheAlbumListWithoutAChange) {
  auto page = open(9);
  tapMark(*page, indexOf(*page, "p2"));
  const auto shown = page->model;
  vor::TouchDriver touch(window_.get());
  ASSERT_TRUE(touch.tap(page->titleView().get(), {10, 10}));
  settleWithWorkers();
  ASSERT_TRUE(page->isAlbumListShown());
  auto area = page->albumListDismissAreaForTesting();
  ASSERT_NE(area, nullptr);
  // The area's frame is relative to whatever holds it, so it is converted to the page's
  // coordinates before the comparison. On a page 800 points high it must start at 600 and be 200
  // high.
  const CGRect inPage = area->convertRectToView(area->bounds(), page->view().get());
  const CGRect b = page->view()->bounds();
  EXPECT_DOUBLE_EQ(inPage.origin.y, b.size.height * 3 / 4);
  EXPECT_DOUBLE_EQ(inPage.size.height, b.size.height / 4);
  EXPECT_DOUBLE_EQ(inPage.size.width, b.size.width);
  ASSERT_TRUE(touch.tap(area.get(), {b.size.width / 2, 10}));
  settleWithWorkers();
  EXPECT_FALSE(page->isAlbumListShown());
  EXPECT_EQ(page->titleView()->style(), 0);
  // The same object as before, so closing the list did not put another album in its place.
  EXPECT_EQ(page->model.get(), shown.get());
  EXPECT_EQ(selectedIds(*page), std::vector<std::string>{"p2"});
  // Closed, the area takes no taps meant for the grid below it.
  EXPECT_TRUE(area->isHidden());
}

TEST_F(GridPageTest, TheCloseControlSitsOnTheBarLeavesUnderThePreviewAndCancels) {
  auto page = open(9);
  // This is a copy of the reference, not a view into the page: it keeps the button alive after the
  // page drops its own, so its superview can still be checked.
  auto close = page->closeButton();
  ASSERT_NE(close, nullptr);
  // On the picker's view, 8 points in, centred on the bar under the status bar.
  EXPECT_EQ(close->superview().get(), picker_->view().get());
  const CGRect f = close->frame();
  EXPECT_EQ(f.origin.x, 8);
  // A 20-point status bar plus half of the 44-point bar puts the centre at 42, so a control 44
  // points high starts at y 20.
  EXPECT_EQ(f.origin.y + f.size.height / 2, 20 + 44 / 2);
  EXPECT_EQ(f.size.width, 44);
  EXPECT_EQ(f.size.height, 44);

  page->didTapCell(indexOf(*page, "p1"));
  settleWithWorkers();
  ASSERT_NE(rt::cast<QXRVPhotoPreviewController>(picker_->topViewController().get()), nullptr);
  EXPECT_EQ(page->closeButton(), nullptr);
  EXPECT_EQ(close->superview(), nullptr);
  picker_->popViewControllerAnimated(false);
  settleWithWorkers();
  // Ask the page again here: its button was dropped under the preview, and the one held in the
  // local is no longer on screen.
  ASSERT_NE(page->closeButton(), nullptr);
  EXPECT_EQ(page->closeButton()->superview().get(), picker_->view().get());

  EXPECT_EQ(delegate_.cancels, 0);
  vor::TouchDriver touch(window_.get());
  ASSERT_TRUE(touch.tap(page->closeButton().get(), {22, 22}));
  settleWithWorkers();
  EXPECT_EQ(delegate_.cancels, 1);
  // The pick is over: a second tap tells nobody.
  ASSERT_TRUE(touch.tap(page->closeButton().get(), {22, 22}));
  settleWithWorkers();
  EXPECT_EQ(delegate_.cancels, 1);
}

TEST_F(GridPageTest, LimitedAccessAddCellAndLibraryChangeReload) {
  struct Row {
    bool limited;
    bool addCell;
    bool reloads;
  };
  for (const Row& r : {Row{true, true, true}, Row{false, false, false}}) {
    SCOPED_TRACE(r.limited ? "limited" : "full");
    // Applied again for each row, because the access differs and the change made in the first row
    // altered the library.
    applyLibrary(r.limited ? vor::Json{"p1", "p2", "p3"} : vor::Json());
    auto page = open(9);
    int limitedPickers = 0;
    page->limitedPickerHandler = [&] { limitedPickers++; };
    ASSERT_EQ(page->addCellForTesting() != nullptr, r.addCell);
    if (r.addCell) {
      // The add cell comes after the last picture and opens the limited picker.
      auto add = page->addCellForTesting();
      auto last = page->cellsForTesting().back();
      // The add cell follows in the same row or, when the last picture fills its row, at the start
      // of the next one; either position passes.
      EXPECT_TRUE(add->frame().origin.x > last->frame().origin.x || add->frame().origin.y > last->frame().origin.y);
      EXPECT_EQ(add->iconView()->frame().size.width, 24);
      vor::TouchDriver touch(window_.get());
      ASSERT_TRUE(touch.tap(add.get(), {5, 5}));
      settleWithWorkers();
      EXPECT_EQ(limitedPickers, 1);
    }
    tapMark(*page, indexOf(*page, "p1"));
    tapMark(*page, indexOf(*page, "p2"));
    const size_t before = page->cellsForTesting().size();
    // The user's selection changes: p1 leaves, p4 comes.
    ASSERT_TRUE(PHPhotoLibrary::change({{"select", {"p2", "p3", "p4"}}}).ok());
    // The library must finish reporting the change before the loop is settled, otherwise the
    // page's reaction could still be outstanding when it is checked.
    PHPhotoLibrary::waitIdleForTesting();
    settleWithWorkers();
    EXPECT_EQ(page->reloadsForTesting(), r.reloads ? 1 : 0);
    if (r.reloads) {
      // One photo left and one came, so the count stays at three; the checks on p2 and p4 are what
      // show that the contents changed.
      EXPECT_EQ(page->cellsForTesting().size(), before);
      EXPECT_EQ(selectedIds(*page), std::vector<std::string>{"p2"});
      EXPECT_GE(indexOf(*page, "p4"), 0);
      EXPECT_NE(page->addCellForTesting(), nullptr);
      EXPECT_TRUE(page->markForTesting(indexOf(*page, "p2"))->isSelected());
    } else {
      // Under full access the page does not follow the change, so both picks stay in their order.
      EXPECT_EQ(selectedIds(*page), (std::vector<std::string>{"p1", "p2"}));
    }
    // The picker and window are let go before the next row replaces the library; the page itself
    // goes at the end of this pass.
    picker_ = nullptr;
    window_ = nullptr;
    settleWithWorkers();
  }
}

// The capsule's arrows and the add cell's plus come from the program's drawn images:
// the down arrow has its point low in the middle, the up arrow high.
TEST_F(GridPageTest, CapsuleArrowsAndTheAddIconAreTheProgramsImages) {
  // The directory is a process-wide setting, so it is kept here and put back at the end for the
  // tests that follow.
  const std::string previous = UIImage::resourceDirectory();
  UIImage::setResourceDirectory(VOR_RESOURCE_DIR);
  // Reads the fourth byte of a four-byte pixel. With scale 2 and a bitmap 48 pixels wide, the
  // point (12, 12) is pixel (24, 24), and its alpha is at (24 * 48 + 24) * 4 + 3 = 4707.
  auto alphaAt = [](const UIImage& image, double x, double y) {
    const auto& b = image.bitmap();
    const int px = static_cast<int>(x * image.scale()), py = static_cast<int>(y * image.scale());
    return b.pixels[(static_cast<size_t>(py) * static_cast<size_t>(b.width) + static_cast<size_t>(px)) * 4 + 3];
  };
  struct Row {
    int64_t style;
    double pointY, emptyY;
  };
  const double side = WQRVPhotoTitleView::kArrowSide;
  // Each style must have ink at its own height and none at the other's, so a blank image, a solid
  // one or two swapped arrows all fail.
  for (const Row& r : {Row{0, side * 0.68, side * 0.34}, Row{1, side * 0.34, side * 0.68}}) {
    SCOPED_TRACE(r.style);
    auto capsule = rt::make<WQRVPhotoTitleView>();
    capsule->updateTitleView("Recents", r.style);
    auto arrow = capsule->arrowView()->image();
    ASSERT_NE(arrow, nullptr);
    EXPECT_EQ(arrow->size().width, side);
    EXPECT_EQ(arrow->scale(), 2);
    EXPECT_GT(alphaAt(*arrow, side / 2, r.pointY), 128);
    EXPECT_EQ(alphaAt(*arrow, side / 2, r.emptyY), 0);
  }
  auto add = rt::make<QXRVAddCollectionViewCell>();
  auto plus = add->iconView()->image();
  ASSERT_NE(plus, nullptr);
  EXPECT_EQ(plus->size().width, 24);
  EXPECT_GT(alphaAt(*plus, 12, 12), 128);
  EXPECT_EQ(alphaAt(*plus, 2, 2), 0);
  UIImage::setResourceDirectory(previous);
}

TEST_F(GridPageTest, AdapterWatchesOnlyFromVersion14AndNotAfterItsEnd) {
  applyLibrary(vor::Json{"p1"});
  // The version is set before the adapter is made and started, so that it starts as on that
  // system.
  UIDevice::currentDevice()->setSystemVersionForTesting("13.0");
  int calls = 0;
  {
    auto old = rt::make<iOS14GalleryAdapter>();
    // The block is set before the start, so no change can arrive while there is nobody to count
    // it.
    old->changeBlock = [&](const PHChange&) { calls++; };
    old->adapatar();
    EXPECT_EQ(old->status(), 0);
    ASSERT_TRUE(PHPhotoLibrary::change({{"select", {"p2"}}}).ok());
    PHPhotoLibrary::waitIdleForTesting();
    settleWithWorkers();
    EXPECT_EQ(calls, 0);
  }
  UIDevice::currentDevice()->setSystemVersionForTesting("14.0");
  auto adapter = rt::make<iOS14GalleryAdapter>();
  adapter->changeBlock = [&](const PHChange&) { calls++; };
  adapter->adapatar();
  EXPECT_EQ(adapter->status(), PHAuthorizationStatusLimited);
  ASSERT_TRUE(PHPhotoLibrary::change({{"select", {"p3"}}}).ok());
  // Access is raised to full after the adapter started, to show below that its status is a reading
  // from the start and not a live value.
  ASSERT_TRUE(PHPhotoLibrary::change({{"authorization", "authorized"}, {"level", "readWrite"}}).ok());
  PHPhotoLibrary::waitIdleForTesting();
  settleWithWorkers();
  // Two changes were made, but only at least one call is required, so the test does not depend on
  // how many reports they cause.
  EXPECT_GE(calls, 1);
  // The status read at the start stays.
  EXPECT_EQ(adapter->status(), PHAuthorizationStatusLimited);
  // A change reported while the adapter goes away reaches nobody.
  const int seen = calls;
  ASSERT_TRUE(PHPhotoLibrary::change({{"remove", "p3"}}).ok());
  // Released straight after the change and before any waiting, so that a report still on its way
  // finds the adapter gone. Waiting first would deliver it and test nothing.
  adapter = nullptr;
  PHPhotoLibrary::waitIdleForTesting();
  settleWithWorkers();
  EXPECT_EQ(calls, seen);
}

}  // namespace
