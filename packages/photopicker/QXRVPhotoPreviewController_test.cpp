/*
 * Exercises the photo preview page inside a live picker, window and simulated photo library,
 * mostly through touches and partly by calling the page's own methods. The fixture installs a
 * library of five assets, and `open` builds the picker, hands the page its models and callbacks,
 * and returns once the page is on screen. What the page does is read back from its labels and
 * buttons, from the selection vector it shares with the fixture, and from the flags its back and
 * done callbacks record. Page indexes 0 to 4 stand for p1, p2, p3, g1 and v1 throughout. Touches
 * settle inside their helpers, while direct calls need an explicit settle wherever a later check
 * depends on animations or workers.
 */
#include "packages/photopicker/QXRVPhotoPreviewController.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "packages/photopicker/KXGalleryOption.h"
#include "packages/photopicker/QXPhotoEditingController.h"
#include "packages/photopicker/QXPhotoSizeEditController.h"
#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "packages/editor/JWPhotoEditingController.h"
#include "packages/picker/QXRVImageManager.h"
#include "platform/foundation/Dispatch.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TouchDriver.h"
#include "platform/ui/UISimulatedUser.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

// Counts only the refusals at the selection limit. The other callbacks are empty, so finishing or
// cancelling through the picker leaves no trace here.
struct CountingDelegate : QXRVImagePickerControllerDelegate {
  int overMax = 0;
  void imagePickerControllerDidFinishPickingPhotos(QXRVImagePickerController*, const std::vector<rt::Ref<UIImage>>&,
                                                   const std::vector<rt::Ref<PHAsset>>&, bool) override {}
  void imagePickerControllerDidFinishPickingVideo(QXRVImagePickerController*, rt::Ref<UIImage>, rt::Ref<PHAsset>,
                                                  bool) override {}
  void rv_imagePickerControllerDidCancel(QXRVImagePickerController*) override {}
  void rv_imagePickerControllerPickOverMaxCount(QXRVImagePickerController*) override { overMax++; }
};

// Photos p1, p2, p3, a GIF g1 and a video v1, shown in the preview from p1.
class PreviewPageTest : public vor::UIFixture {
 protected:
  // The library is static state shared by the whole process, so it is reset before the profile
  // goes in. The dates rise in listing order, and the tests count on that order for their page
  // indexes.
  PreviewPageTest() {
    PHPhotoLibrary::reset();
    auto r = PHPhotoLibrary::applyProfile(
        {{"authorization", {{"readWrite", "authorized"}}},
         {"assets",
          {{{"id", "p1"}, {"kind", "jpeg"}, {"width", 300}, {"height", 200}, {"date", 1}},
           {{"id", "p2"}, {"kind", "jpeg"}, {"width", 300}, {"height", 200}, {"date", 2}},
           {{"id", "p3"}, {"kind", "jpeg"}, {"width", 300}, {"height", 200}, {"date", 3}},
           {{"id", "g1"}, {"kind", "gif"}, {"width", 40}, {"height", 30}, {"date", 4}},
           {{"id", "v1"}, {"kind", "video"}, {"width", 64}, {"height", 48}, {"seconds", 60}, {"date", 5}}}}});
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
    // googletest does not allow that in a constructor.
    EXPECT_TRUE(r.ok()) << r.error().message;
  }
  // The order matters: workers finish first, then the loop runs whatever they posted, then the
  // library goes idle, and only then is it emptied. Resetting sooner could take assets from work
  // still under way. The edit image sits in a shared object and would otherwise carry over into
  // the next test.
  ~PreviewPageTest() override {
    vor::waitGlobalQueuesIdle(kHangBound);
    loop().runUntilIdle();
    PHPhotoLibrary::waitIdleForTesting();
    PHPhotoLibrary::reset();
    QXRVImageManagerAdditions::shared().setOriginalEditImage(nullptr);
  }
  // Opens the preview on the first asset with at most `max` selections. The page works directly on
  // `selected_` through a pointer, so tests can read or clear the selection there without asking
  // the page.
  rt::Ref<QXRVPhotoPreviewController> open(int64_t max = 9, rt::Ref<KXBaseOption> option = nullptr) {
    picker_ = rt::make<QXRVImagePickerController>(max, 4, &delegate_, owner_.get());
    picker_->allowPickingGif = true;
    std::vector<rt::Ref<QXRVAlbumModel>> albums;
    // The callback fills a local that is read a few lines below, so this relies on the albums
    // being delivered before the call returns. With no album, `albums.at(0)` throws.
    QXRVImageManager::manager()->getAllAlbums(true, true, true, [&](auto a) { albums = std::move(a); });
    auto page = rt::make<QXRVPhotoPreviewController>();
    page->setPicker(picker_.get());
    page->models = albums.at(0)->models;
    page->selectedModels = &selected_;
    page->option = std::move(option);
    page->backButtonClickBlock = [this](bool original) { backs.push_back(original); };
    page->doneButtonClickBlock = [this](bool original) { dones.push_back(original); };
    // The plain root goes in first, so the preview has a controller beneath it in the stack.
    picker_->pushViewController(root_.get(), false);
    picker_->pushViewController(page.get(), false);
    window_ = makeKeyWindow(picker_.get());
    settleWithWorkers();
    return page;
  }
  // Drags sideways from the middle of the page. A negative `dx` moves towards the next page: -200
  // turns it, while -30 is too short. A failed ASSERT leaves only this helper, and the test itself
  // carries on.
  void swipe(QXRVPhotoPreviewController& page, double dx) {
    vor::TouchDriver touch(window_.get());
    const CGSize s = page.view()->bounds().size;
    ASSERT_TRUE(touch.drag(page.view().get(), {s.width / 2, s.height / 2}, {s.width / 2 + dx, s.height / 2}));
    settleWithWorkers();
  }
  // Touches the middle of the view, using the view's own coordinates, then waits for whatever the
  // tap started.
  void tap(UIView* v) {
    vor::TouchDriver touch(window_.get());
    ASSERT_TRUE(touch.tap(v, {v->bounds().size.width / 2, v->bounds().size.height / 2}));
    settleWithWorkers();
  }
  // The identifier of the asset at the current index. An index outside the models throws instead
  // of reading past the end.
  std::string shownId(const QXRVPhotoPreviewController& page) {
    return page.models.at(static_cast<size_t>(page.currentIndex))->asset->localIdentifier();
  }

  // Declared before the picker, which receives plain pointers to the delegate and the owner.
  // Members are destroyed in reverse order, so both outlive the fixture's reference to the picker.
  CountingDelegate delegate_;
  rt::Ref<rt::Object> owner_ = rt::make<rt::Object>();
  rt::Ref<QXRVImagePickerController> picker_;
  rt::Ref<UIViewController> root_ = rt::make<UIViewController>();
  rt::Ref<UIWindow> window_;
  std::vector<rt::Ref<QXRVAssetModel>> selected_;
  // One entry for each callback, holding the original-photo flag it was given. The size therefore
  // tells how often the callback ran.
  std::vector<bool> backs, dones;
};

// The limit of 2 lets three photos cover selecting, being refused and renumbering.
TEST_F(PreviewPageTest, SwipesPageAndSelectMarksFollow) {
  auto page = open(2);
  EXPECT_EQ(page->indexLabel()->text(), "1/5");
  swipe(*page, -200);
  EXPECT_EQ(page->currentIndex, 1);
  EXPECT_EQ(page->indexLabel()->text(), "2/5");
  // A short move stays on the page; the pager shows the page's picture where the screen is.
  swipe(*page, -30);
  EXPECT_EQ(page->currentIndex, 1);
  EXPECT_EQ(page->pageView(1)->convertPointToView({0, 0}, nullptr).x, 0);
  // p2 is chosen first and so gets number 1, although it is the second page.
  tap(page->selectButton().get());
  EXPECT_TRUE(page->selectButton()->isSelected());
  EXPECT_EQ(page->selectButton()->titleForState(UIControlStateNormal).value_or(""), "1");
  EXPECT_EQ(page->doneButton()->titleForState(UIControlStateNormal).value_or(""), "Done(1)");
  EXPECT_EQ(page->doneButton()->frame().size.width, 80);
  swipe(*page, 200);
  EXPECT_EQ(page->currentIndex, 0);
  EXPECT_FALSE(page->selectButton()->isSelected());
  // p1 becomes the second choice and fills the limit, so the tap on p3 two swipes later is one too
  // many.
  tap(page->selectButton().get());
  swipe(*page, -200);
  swipe(*page, -200);
  // Over the maximum: the delegate hears it once and nothing changes.
  tap(page->selectButton().get());
  EXPECT_EQ(delegate_.overMax, 1);
  EXPECT_EQ(selected_.size(), 2u);
  EXPECT_FALSE(page->models[2]->isSelected);
  // Deselecting renumbers.
  swipe(*page, 200);
  // p2 held number 1 and p1 number 2. With p2 gone, p1 moves up to 1, which the next swipe back
  // shows.
  tap(page->selectButton().get());
  swipe(*page, 200);
  EXPECT_EQ(page->selectButton()->titleForState(UIControlStateNormal).value_or(""), "1");
  // A video with a photo selected is refused with the alert.
  page->scrollToPage(4);
  // Only p1 is selected by now, so the refusal comes from mixing a video with a photo and not from
  // the limit of 2.
  page->select();
  EXPECT_FALSE(page->models[4]->isSelected);
  EXPECT_EQ(page->lastAlertForTesting(), "Select the video when in multi state, we will handle the video as a photo");
}

// Each row gives a compress mode, how the button looks in it, and the flag expected after one
// press. Mode 0 hides the button and keeps the flag false, mode 1 dims it to 0.4 and ends at true,
// and mode 2 shows it fully and flips the flag.
TEST_F(PreviewPageTest, FullImageFollowsTheCompressMode) {
  struct Row {
    int64_t mode;
    bool hidden;
    double alpha;
    bool afterTap;
  };
  for (const Row& r : {Row{0, true, 1, false}, Row{1, false, 0.4, true}, Row{2, false, 1, true}}) {
    SCOPED_TRACE(r.mode);
    // The rows share one fixture. Entries left from the row before would break the checks for
    // exactly one callback and one selected asset.
    backs.clear();
    dones.clear();
    selected_.clear();
    auto option = rt::make<KXGalleryOption>();
    option->compressMode = r.mode;
    auto page = open(9, option);
    EXPECT_EQ(page->originalButton()->isHidden(), r.hidden);
    EXPECT_DOUBLE_EQ(page->originalButton()->alpha(), r.alpha);
    const bool before = page->isSelectOriginalPhoto;
    // A hidden button cannot be touched, so its handler is called directly. This shows that mode 0
    // refuses the choice itself and does not depend on the button being out of reach.
    if (!r.hidden) tap(page->originalButton().get());
    else page->originalPhotoButtonClick();
    EXPECT_EQ(page->isSelectOriginalPhoto, r.afterTap);
    if (r.mode == 2) {
      // The row expects true afterwards, so this also proves that the page opened with the flag
      // off.
      EXPECT_NE(before, page->isSelectOriginalPhoto);
      EXPECT_TRUE(picker_->isSelectOriginalPhoto);
      // The size of the shown photo's original goes with the choice.
      EXPECT_FALSE(page->originalSizeLabel()->text().empty());
      EXPECT_EQ(page->originalSizeLabel()->text().front(), '(');
    }
    page->doneButtonClick();
    ASSERT_EQ(dones.size(), 1u);
    EXPECT_EQ(dones[0], r.afterTap);
    // Done with nothing selected takes the shown asset.
    EXPECT_EQ(selected_.size(), 1u);
    // Back reports the same flag as Done, so the choice is not lost when the user leaves without
    // finishing.
    page->backButtonClick();
    ASSERT_EQ(backs.size(), 1u);
    EXPECT_EQ(backs[0], r.afterTap);
  }
}

// With a crop size of 300 by 200, Done on a photo opens the size editor and holds the done
// callback back. Done on the GIF or the video calls it straight away.
TEST_F(PreviewPageTest, DoneWithACropSizeOpensTheCropEditorOnPhotosOnly) {
  auto option = rt::make<KXGalleryOption>();
  option->cropWidth = 300;
  option->cropHeight = 200;
  auto page = open(9, option);
  page->scrollToPage(1);
  page->select();
  // Done is pressed on p1 while p2 is the selected one, so the shown photo and the selection
  // differ when the editor opens.
  page->scrollToPage(0);
  page->doneButtonClick();
  settleWithWorkers();
  auto editor = rt::Ref<QXPhotoSizeEditController>(rt::cast<QXPhotoSizeEditController>(picker_->topViewController().get()));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->operationType, JWPhotoEditingController::kCrop);
  // Pointers are compared: the editor must work with the caller's option object itself, not with
  // an equal one.
  EXPECT_EQ(editor->option.get(), option.get());
  EXPECT_TRUE(dones.empty());
  // The editor has to leave first, or the later checks that the page is on top could not hold.
  picker_->popViewControllerAnimated(false);
  settleWithWorkers();
  // Page 3 is the GIF and page 4 the video. `dones` is emptied each time so that a size of 1
  // belongs to this page alone.
  for (int64_t i : {3, 4}) {
    dones.clear();
    page->scrollToPage(i);
    page->doneButtonClick();
    settleWithWorkers();
    EXPECT_EQ(dones.size(), 1u) << i;
    EXPECT_EQ(picker_->topViewController().get(), page.get());
  }
}

// Plays the editor's part by calling the page's update and cancel methods, so the page's side of
// an edit can be checked step by step, without waiting for an editor to produce an image.
TEST_F(PreviewPageTest, EditFlow) {
  auto page = open();
  std::vector<std::string> order;
  // Records which asset each finished edit was reported for. The vector also shows whether the
  // block ran at all.
  page->editPhotoImageBlock = [&](rt::Ref<QXRVAssetModel> m) { order.push_back("block:" + m->asset->localIdentifier()); };
  tap(page->editButton().get());
  auto editor = rt::Ref<JWPhotoEditingController>(rt::cast<JWPhotoEditingController>(picker_->topViewController().get()));
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(editor->editImage, nullptr);
  // The preview's own editor: its four tools, full screen over the picker's bar.
  ASSERT_NE(rt::cast<QXPhotoEditingController>(editor.get()), nullptr);
  EXPECT_EQ(editor->operationType, JWPhotoEditingController::kDraw | JWPhotoEditingController::kText |
                                       JWPhotoEditingController::kMosaic | JWPhotoEditingController::kCrop);
  EXPECT_TRUE(editor->prefersStatusBarHidden());
  EXPECT_TRUE(picker_->isNavigationBarHidden());
  auto edited = UIImage::imageWithBitmap(vor::RGBABitmap(30, 20, vor::RGBA8{255, 0, 0, 255}));
  // Checked without settling, so the report, the stored image, the selection and the redrawn page
  // must all be in place when this call returns.
  page->updateEditPhoto(edited);
  EXPECT_EQ(order, std::vector<std::string>{"block:p1"});
  EXPECT_EQ(page->models[0]->editedImage.get(), edited.get());
  EXPECT_TRUE(page->models[0]->isSelected);
  EXPECT_EQ(page->pageView(0)->image().get(), edited.get());
  // The editor leaves half a second later.
  EXPECT_EQ(picker_->topViewController().get(), editor.get());
  // Lets the delayed pop run, after which the page is on top and the navigation bar is visible
  // again.
  settleWithWorkers();
  EXPECT_EQ(picker_->topViewController().get(), page.get());
  EXPECT_FALSE(picker_->isNavigationBarHidden());
  // The second edit starts from the first result.
  page->editPhotoButtonClick();
  editor = rt::Ref<JWPhotoEditingController>(rt::cast<JWPhotoEditingController>(picker_->topViewController().get()));
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->editImage.get(), edited.get());
  // Cancel only leaves.
  page->photoEditingDidCancel();
  settleWithWorkers();
  EXPECT_EQ(picker_->topViewController().get(), page.get());
  // Still the single entry from the first edit, so cancelling did not report an edit.
  EXPECT_EQ(order.size(), 1u);
  // Finishing on another page without an image selects it.
  page->scrollToPage(2);
  // No image means that nothing was changed. The page is still selected, but its model keeps a
  // null edited image.
  page->updateEditPhoto(nullptr);
  EXPECT_TRUE(page->models[2]->isSelected);
  EXPECT_EQ(page->models[2]->editedImage, nullptr);
}

// The simulated user edits through the editor's buttons: the editor, not the covered
// picker, takes the dialog lines; a turn confirmed while it still animates counts, and
// the editor's done hands the turned photo back.
TEST_F(PreviewPageTest, TheUserEditsThroughTheEditorsButtons) {
  auto page = open();
  tap(page->editButton().get());
  settleWithWorkers();
  auto editor = rt::Ref<JWPhotoEditingController>(rt::cast<JWPhotoEditingController>(picker_->topViewController().get()));
  ASSERT_NE(editor, nullptr);
  // The reference filled by `topDialog` ends with the lambda, so the returned pointer is used only
  // for comparing identity. The editor is kept alive by the test's own reference.
  auto top = [] {
    rt::Ref<rt::Object> keep;
    return vor::SimulatedUser::topDialog(keep);
  };
  ASSERT_EQ(top(), static_cast<vor::SimulatedDialog*>(editor.get()));
  EXPECT_EQ(editor->simulatedKind(), "photoEditor");
  EXPECT_EQ(editor->simulatedButtonTitles(), (std::vector<std::string>{"cancel", "crop", "done"}));
  // The three titles have indexes 0 to 2, so 3 is the first one past the end and must be refused.
  EXPECT_FALSE(editor->simulateTap(3).ok());
  // Index 1 is "crop". The same object then reports a new kind, and its indexes refer to the crop
  // editor's buttons.
  ASSERT_TRUE(editor->simulateTap(1).ok());
  EXPECT_EQ(editor->simulatedKind(), "cropEditor");
  ASSERT_TRUE(editor->simulateTap(1).ok());  // a quarter turn, confirmed at once
  // Nothing settles between the turn and this confirmation, so the animation has had no time to
  // finish.
  ASSERT_TRUE(editor->simulateTap(3).ok());
  ASSERT_EQ(top(), static_cast<vor::SimulatedDialog*>(editor.get()));
  EXPECT_EQ(editor->simulatedKind(), "photoEditor");
  // Index 2 is "done" now that the photo editor's buttons are back.
  ASSERT_TRUE(editor->simulateTap(2).ok());
  settleWithWorkers();
  auto edited = page->models[0]->editedImage;
  ASSERT_NE(edited, nullptr);
  // p1 measures 300 by 200, so a single quarter turn must leave it taller than wide. A lost turn
  // would keep it wider.
  EXPECT_LT(edited->size().width, edited->size().height);  // p1 is landscape
  EXPECT_EQ(picker_->topViewController().get(), page.get());

  // Cancel only leaves; the picker is the user's dialog again once the grid shows.
  tap(page->editButton().get());
  settleWithWorkers();
  editor = rt::Ref<JWPhotoEditingController>(rt::cast<JWPhotoEditingController>(picker_->topViewController().get()));
  ASSERT_NE(editor, nullptr);
  // Index 0 is "cancel". The image from the first edit has to survive it, as the last check shows.
  ASSERT_TRUE(editor->simulateTap(0).ok());
  settleWithWorkers();
  EXPECT_EQ(picker_->topViewController().get(), page.get());
  EXPECT_EQ(page->models[0]->editedImage.get(), edited.get());
}

// Progress below 1 marks an asset as still loading. Done waits for such an asset only when it is
// among those being handed over.
TEST_F(PreviewPageTest, ICloudWaitIsPerAsset) {
  auto page = open();
  // p1 half-loaded: Done waits behind the alert.
  page->setDownloadProgress("p1", 0.5);
  page->doneButtonClick();
  EXPECT_TRUE(page->iCloudAlertShown());
  EXPECT_TRUE(dones.empty());
  // p1 arrives: the alert goes and Done runs again.
  page->setDownloadProgress("p1", 1);
  EXPECT_FALSE(page->iCloudAlertShown());
  EXPECT_EQ(dones.size(), 1u);

  dones.clear();
  selected_.clear();
  // The Done above took p1 by itself, and a selection is kept both in the vector and in each
  // model's flag. Both are cleared so the next part starts with nothing selected.
  for (auto& m : page->models) m->isSelected = false;
  page->setDownloadProgress("p3", 0.5);
  // Showing p3 and leaving it again checks that its unfinished download does not stay behind as
  // the page's own state.
  page->scrollToPage(2);
  page->scrollToPage(1);
  // Swiped away from the half-loaded p3: Done on p2 is not held.
  page->doneButtonClick();
  EXPECT_EQ(dones.size(), 1u);
  EXPECT_FALSE(page->iCloudAlertShown());
  // With p2 selected and the half-loaded p3 not, Done on p3 goes through.
  dones.clear();
  // The previous Done ran with nothing selected and so took p2. That selection is what gets handed
  // over now, and p3 is merely on screen.
  page->scrollToPage(2);
  page->doneButtonClick();
  EXPECT_EQ(dones.size(), 1u);
}

// Page 3 is saved at the orientation change and restored by the next layout. Any later layout must
// leave the pager alone, or it would throw the user back.
TEST_F(PreviewPageTest, SavedPagerPositionIsAppliedOnce) {
  auto page = open();
  page->scrollToPage(3);
  page->statusBarOrientationDidChange();
  // Moves away from the saved page, so the return to 3 can only come from the layout call.
  page->scrollToPage(0);
  page->viewDidLayoutSubviews();
  EXPECT_EQ(page->currentIndex, 3);
  page->scrollToPage(1);
  // A second layout with nothing saved any more: page 1 stays.
  page->viewDidLayoutSubviews();
  EXPECT_EQ(page->currentIndex, 1);
}

TEST_F(PreviewPageTest, ATapTogglesTheBarsAndAVideoPausesWhenSwipedAway) {
  auto page = open();
  // The bars are reached as the parents of buttons they hold.
  auto bar = page->selectButton()->superview();
  auto toolbar = page->doneButton()->superview();
  // A pair lets one comparison catch a bar that toggles without the other.
  auto barsHidden = [&] { return std::make_pair(bar->isHidden(), toolbar->isHidden()); };
  // Taps toggle both bars together; a swipe is no tap.
  tap(page->pageView(0).get());
  EXPECT_EQ(barsHidden(), std::make_pair(true, true));
  EXPECT_TRUE(page->isHideNaviBar());
  swipe(*page, -200);
  EXPECT_EQ(shownId(*page), "p2");
  EXPECT_EQ(barsHidden(), std::make_pair(true, true));
  tap(page->pageView(1).get());
  EXPECT_EQ(barsHidden(), std::make_pair(false, false));

  // Only the video page has a play button; its video plays until swiped away.
  EXPECT_EQ(page->playButton(1), nullptr);
  // From p2 at index 1, three swipes pass p3 and g1 and end at index 4, the video.
  for (int i = 0; i < 3; ++i) swipe(*page, -200);
  ASSERT_EQ(shownId(*page), "v1");
  auto play = page->playButton(4);
  ASSERT_NE(play, nullptr);
  EXPECT_FALSE(play->isHidden());
  tap(play.get());
  // Kept across the swipes below, so the pause can be read while another page is shown and the
  // player's identity compared on return.
  auto player = page->playerForTesting(4);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->rate(), 1);
  EXPECT_TRUE(play->isHidden());
  // The play button's tap is not a page tap.
  EXPECT_EQ(barsHidden(), std::make_pair(false, false));
  swipe(*page, 200);
  EXPECT_EQ(shownId(*page), "g1");
  // A rate of 0 is paused and 1 is normal speed. Leaving the page stops the video and brings its
  // play button back.
  EXPECT_EQ(player->rate(), 0);
  EXPECT_FALSE(play->isHidden());
  // Back on it, the same player plays on.
  swipe(*page, -200);
  tap(play.get());
  EXPECT_EQ(page->playerForTesting(4), player);
  EXPECT_EQ(player->rate(), 1);
}

// Draws the whole window and samples two spots, enough to tell that photo and select mark are
// really painted, without comparing against a stored picture.
TEST_F(PreviewPageTest, RendersThePreview) {
  auto option = rt::make<KXGalleryOption>();
  option->compressMode = 2;
  auto page = open(9, option);
  tap(page->selectButton().get());
  tap(page->originalButton().get());
  rt::Ref<UIImage> shot = vor::renderView(window_.get());
  ASSERT_NE(shot, nullptr);
  // VOR_RENDER_DIR keeps the picture for a look.
  const char* dir = std::getenv("VOR_RENDER_DIR");
  std::string out = std::string(dir ? dir : "/tmp") + "/picker-preview.png";
  // Written before the pixel checks, so the picture is there to look at when one of them fails.
  ASSERT_TRUE(vor::writePNG(shot.get(), out).ok());
  const vor::RGBABitmap& px = shot->bitmap();
  const double scale = shot->scale();
  // Converting to a null view gives window coordinates, which match the rendered picture because
  // the window itself was drawn. They are points, while the bitmap is indexed in pixels, hence the
  // scale: at scale 2, point 100 is pixel 200.
  CGPoint mid = page->pageView(0)->convertPointToView({page->view()->bounds().size.width / 2,
                                                       page->view()->bounds().size.height / 2},
                                                      nullptr);
  // The photo in the middle of a black page, the green select mark.
  vor::RGBA8 photo = px.at(static_cast<int>(mid.x * scale), static_cast<int>(mid.y * scale));
  // Black sums to 0 and white to 765, so anything above 60 is clearly not the page's background.
  EXPECT_GT(photo.r + photo.g + photo.b, 60);
  CGPoint mark = page->selectButton()->convertPointToView({6, 13}, nullptr);
  vor::RGBA8 green = px.at(static_cast<int>(mark.x * scale), static_cast<int>(mark.y * scale));
  // High green together with low red rules out white and grey, which a check on green alone would
  // let through.
  EXPECT_GT(green.g, 120);
  EXPECT_LT(green.r, 100);
}

}  // namespace
