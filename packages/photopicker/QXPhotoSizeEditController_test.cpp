/*
 * Tests the crop page from the arithmetic up: ratio and pixel tables first, then the page itself,
 * opened through the shared manager's slots and driven by toolbar taps. The fixture fills the
 * slots with an option, recording callbacks and a starting photo, pushes the page, and keeps what
 * the callbacks report for the test to compare with the page's own views. A crop is delivered from
 * a worker thread, so results are read once the workers and the main loop have settled. The slots
 * live longer than a test, which is why the fixture empties them at the end.
 */
#include "packages/photopicker/QXPhotoSizeEditController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "packages/photopicker/QXScaleSizeModel.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

using vor::RGBA8;

// A size is divided by its greatest common divisor: 1920 and 1080 share 120, which gives 16:9.
// With a zero or negative side both numbers come back unchanged, so -4x6 stays -4:6 and does not
// become -2:3. The largest rows stay inside int32_t.
TEST(QXScaleSizeModel, RatioTable) {
  struct Row {
    int32_t w, h, aw, ah;
  } rows[] = {
      {1920, 1080, 16, 9}, {1080, 1920, 9, 16}, {500, 500, 1, 1},   {7, 5, 7, 5},     {300, 200, 3, 2},
      {0, 5, 0, 5},        {5, 0, 5, 0},        {-4, 6, -4, 6},     {6, -4, 6, -4},   {1, 1, 1, 1},
      // Coprime and huge (their cost is measured in bench/core).
      {2147483647, 2147483646, 2147483647, 2147483646}, {2147483646, 1073741823, 2, 1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(QXScaleSizeModel::aspectWidth(r.w, r.h), r.aw) << r.w << "x" << r.h;
    EXPECT_EQ(QXScaleSizeModel::aspectHeight(r.w, r.h), r.ah) << r.w << "x" << r.h;
  }
}

// In these rows the shorter side is kept and the other is worked out from it, rounded down: 600 *
// 16 / 9 = 1066.67 gives 1066, and 500 * 9 / 16 = 281.25 gives 281. A zero in the ratio leaves the
// measure as it was. The last row multiplies to about 4.3e18, which needs 64-bit products.
TEST(QXPhotoSizeEditController, PixelLabelFollowsTheFixedRatio) {
  struct Row {
    int64_t w, h, aw, ah, wantW, wantH;
  } rows[] = {
      {1000, 600, 16, 9, 1066, 600},
      {600, 1000, 9, 16, 600, 1066},
      {500, 900, 16, 9, 500, 281},     // wide ratio, taller measure: the height follows
      {900, 500, 9, 16, 281, 500},     // tall ratio, wider measure: the width follows
      {700, 700, 1, 1, 700, 700},
      {1000, 600, 0, 9, 1000, 600},    // no ratio to follow
      {2000000000, 2000000000, 2147483647, 2147483646, 2000000000, 2000000000},
  };
  for (const Row& r : rows) {
    auto [w, h] = QXPhotoSizeEditController::fixedRatioPixels(r.w, r.h, r.aw, r.ah);
    EXPECT_EQ(w, r.wantW) << r.w << "x" << r.h << " at " << r.aw << ":" << r.ah;
    EXPECT_EQ(h, r.wantH) << r.w << "x" << r.h << " at " << r.aw << ":" << r.ah;
  }
}

// A photo with `band` red pixel columns at its left, the rest blue.
rt::Ref<UIImage> redLeft(int w, int h, int band = 1) {
  // The red columns mark the left side, so a turn shows in the pixels; a plain blue photo would
  // look the same after a half turn.
  vor::RGBABitmap px(w, h, RGBA8{0, 0, 255, 255});
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < band; ++x) px.set(x, y, RGBA8{255, 0, 0, 255});
  }
  return UIImage::imageWithBitmap(std::move(px), 1, UIImageOrientationUp, false);
}

// Compares the pictures as they are seen, with the orientation applied. The sizes are compared
// too, because a 2x1 and a 1x2 picture can hold the same list of pixels.
bool samePixels(const UIImage& a, const UIImage& b) {
  auto pa = a.orientedBitmap(), pb = b.orientedBitmap();
  return pa.width == pb.width && pa.height == pb.height && pa.pixels == pb.pixels;
}

class CropEditorTest : public vor::UIFixture {
 protected:
  // The callbacks in the slots capture this fixture. Worker jobs are therefore drained first, then
  // whatever they posted to the main loop, and the slots are emptied last, so that no late
  // callback writes into a destroyed test.
  ~CropEditorTest() override {
    vor::waitGlobalQueuesIdle(kHangBound);
    loop().runUntilIdle();
    auto& m = QXRVImageManagerAdditions::shared();
    m.setOption(nullptr);
    m.setCropSuccessCallback(nullptr);
    m.setCropFailCallback(nullptr);
    m.setCropCancelCallback(nullptr);
    m.setOriginalEditImage(nullptr);
  }

  // Opens the page as an opener does, onto a navigation controller in a window.
  rt::Ref<QXPhotoSizeEditController> open(rt::Ref<UIImage> photo, int32_t w, int32_t h, bool resize = true) {
    auto option = rt::make<KXGalleryOption>();
    option->cropWidth = w;
    option->cropHeight = h;
    option->resize = resize;
    // One side that is not zero is enough to fill `crop`, so a 0x200 request still carries it; the
    // page nevertheless opens as the plain editor for that size.
    if (w || h) option->crop = vor::Json{{"width", w}, {"height", h}};
    auto& m = QXRVImageManagerAdditions::shared();
    m.setOption(option);
    m.setCropSuccessCallback([this](rt::Ref<UIImage> image) {
      successes++;
      successOffMain = !vor::isMainThread();
      // A plain reference, written on the thread that delivers the crop; the tests read it only
      // after a tap has settled.
      cropped = image;
    });
    m.setCropFailCallback([this](rt::Ref<NSError> e) {
      failures++;
      failOnMain = vor::isMainThread();
      error = e;
    });
    m.setCropCancelCallback([this](rt::Ref<UIViewController> page) { cancelledPage = page; });
    auto page = rt::make<QXPhotoSizeEditController>();
    page->editImage = photo;
    page->operationType = JWPhotoEditingController::kCrop;
    page->option = option;
    // The page's fields and the slots are all filled before the push, because the page may read
    // them as soon as it loads.
    m.setOriginalEditImage(photo);
    nav_->pushViewController(page.get(), false);
    settleWithWorkers();
    return page;
  }
  void tap(QXPhotoSizeEditController& page, JWClipToolbar::Button b) {
    // A failed ASSERT leaves this helper only, not the calling test, so the lines after a failed
    // tap still run.
    ASSERT_TRUE(page.simulateTap(b).ok());
    settleWithWorkers();
  }

  // The order of these three matters: each initialiser uses the member declared above it.
  rt::Ref<UIViewController> root_ = rt::make<UIViewController>();
  rt::Ref<UINavigationController> nav_ = rt::make<UINavigationController>(root_.get());
  rt::Ref<UIWindow> window_ = makeKeyWindow(nav_.get());
  // Atomic because the success callback runs away from the main thread.
  std::atomic<int> successes{0}, failures{0};
  std::atomic<bool> successOffMain{false}, failOnMain{false};
  rt::Ref<UIImage> cropped;
  rt::Ref<NSError> error;
  rt::Ref<UIViewController> cancelledPage;
};

// Each row opens the page on a 1600x900 photo. The requested size counts as a ratio, not as an
// output size: 300x200 becomes 3:2, and the largest such grid is 900 * 3 / 2 = 1350 pixels wide.
// The row with `resize` set shows no pixel label.
TEST_F(CropEditorTest, OpensOnAFixedRatioGridWithoutBarOrRatioButton) {
  struct Row {
    int32_t w, h;
    int32_t aw, ah;
    bool resize;
    const char* label;  // "" no label on screen
  } rows[] = {
      {1920, 1080, 16, 9, false, "1600x900"},
      {500, 500, 1, 1, false, "900x900"},
      {300, 200, 3, 2, false, "1350x900"},
      {7, 5, 7, 5, true, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    auto page = open(redLeft(1600, 900), r.w, r.h, r.resize);
    JWEditingView* ev = page->editingView();
    ASSERT_TRUE(ev->isClipping());
    ASSERT_EQ(ev->extraAspectRatioList.size(), 1u);
    EXPECT_EQ(ev->extraAspectRatioList[0]->jw_aspectWidth(), r.aw);
    EXPECT_EQ(ev->extraAspectRatioList[0]->jw_aspectHeight(), r.ah);
    EXPECT_EQ(ev->extraAspectRatioList[0]->jw_aspectDelimiter(), ":");
    EXPECT_TRUE(ev->isFixedAspectRatio());
    ev->setAspectRatioIndex(0);  // ignored while fixed
    EXPECT_EQ(ev->aspectRatioIndex(), 1);
    CGRect g = ev->gridRect();
    EXPECT_NEAR(g.size.width / g.size.height, static_cast<double>(r.aw) / r.ah, 0.01);
    EXPECT_FALSE(page->clipToolbar()->showsAspectRatioButton());
    EXPECT_TRUE(page->clipToolbar()->selectAspectRatio());
    EXPECT_TRUE(page->clipToolbar()->button(JWClipToolbar::kReset)->isEnabled());
    EXPECT_TRUE(page->naviBar()->isHidden());
    EXPECT_TRUE(page->editToolbar()->isHidden());
    EXPECT_TRUE(nav_->isNavigationBarHidden());
    EXPECT_TRUE(page->prefersStatusBarHidden());
    // The label may be missing altogether or exist without a parent view; both count as not on
    // screen.
    bool onScreen = ev->imagePixel && ev->imagePixel->superview() != nullptr;
    EXPECT_EQ(onScreen, std::string(r.label) != "");
    if (onScreen) {
      EXPECT_EQ(ev->imagePixel->text(), r.label);
      const CALayer& halo = ev->imagePixel->layer();
      EXPECT_EQ(halo.shadowOpacity(), 1);
      EXPECT_EQ(halo.shadowRadius(), 8);
      EXPECT_EQ(halo.shadowOffset(), CGSizeMake(0, 0));
      // Zooming in halves what the grid covers.
      ev->zoomGrid(2);
      std::string zoomed = ev->imagePixel->text();
      EXPECT_NE(zoomed, r.label);
      ev->zoomGrid(1);
      EXPECT_EQ(ev->imagePixel->text(), r.label);
    }
    // Leaving the page must bring the navigation bar back, and the next row pushes its own page
    // onto the same controller.
    nav_->popToRootViewControllerAnimated(false);
    settleWithWorkers();
    EXPECT_FALSE(nav_->isNavigationBarHidden());
  }
}

// Two pixels are enough to tell the direction: a counterclockwise turn would also give 1x2, but
// with the red pixel at the bottom.
TEST_F(CropEditorTest, QuarterTurnsTurnThePhotoClockwiseAndComeBack) {
  rt::Ref<UIImage> photo = redLeft(2, 1);
  auto page = open(photo, 1, 1);
  JWEditingView* ev = page->editingView();
  tap(*page, JWClipToolbar::kRotate);
  rt::Ref<UIImage> once = ev->image();
  ASSERT_EQ(once->pixelWidth(), 1);
  ASSERT_EQ(once->pixelHeight(), 2);
  // Red was on the left: a clockwise turn puts it on top.
  EXPECT_EQ(once->orientedBitmap().at(0, 0).r, 255);
  EXPECT_EQ(once->orientedBitmap().at(0, 1).r, 0);
  // With a fixed ratio the photo itself is replaced by a turned one, so the clipping view's angle
  // stays at 0.
  EXPECT_EQ(ev->clippingView()->angle, 0);
  EXPECT_TRUE(ev->isClipping());
  // Three more turns make four in all, which must give back the starting pixels exactly.
  for (int i = 0; i < 3; ++i) tap(*page, JWClipToolbar::kRotate);
  EXPECT_TRUE(samePixels(*ev->image(), *photo));
  // The angle alone wraps at a whole turn.
  JWClippingView* clip = ev->clippingView();
  for (int i = 0; i < 4; ++i) {
    // A step is -90, so from -270 it would land on -360, a whole turn; the stored angle has to
    // stay above that.
    clip->angle = -270;
    clip->rotateClockwise(true);
    EXPECT_GT(clip->angle, -360);
  }
}

TEST_F(CropEditorTest, ResetBringsBackTheStartingPhotoWithTheFixedGrid) {
  rt::Ref<UIImage> photo = redLeft(1600, 900);
  auto page = open(photo, 16, 9);
  tap(*page, JWClipToolbar::kRotate);
  tap(*page, JWClipToolbar::kRotate);
  // A half turn keeps the size at 1600x900, so just the side of the red column shows that the
  // photo has changed.
  EXPECT_FALSE(samePixels(*page->editingView()->image(), *photo));
  tap(*page, JWClipToolbar::kReset);
  JWEditingView* ev = page->editingView();
  EXPECT_TRUE(samePixels(*ev->image(), *photo));
  EXPECT_TRUE(ev->isClipping());
  EXPECT_TRUE(ev->isFixedAspectRatio());
  EXPECT_TRUE(page->clipToolbar()->button(JWClipToolbar::kReset)->isEnabled());
  CGRect g = ev->gridRect();
  EXPECT_NEAR(g.size.width / g.size.height, 16.0 / 9, 0.01);
}

TEST_F(CropEditorTest, ConfirmHandsTheCropOverOnceOffTheMainThread) {
  auto page = open(redLeft(1600, 900), 300, 200);
  tap(*page, JWClipToolbar::kConfirm);
  EXPECT_EQ(successes.load(), 1);
  EXPECT_TRUE(successOffMain.load());
  ASSERT_NE(cropped, nullptr);
  EXPECT_EQ(cropped->pixelWidth(), 1350);
  EXPECT_EQ(cropped->pixelHeight(), 900);
  // Confirming takes the callback out of its slot, so the second tap below finds none and reports
  // neither a success nor a failure.
  EXPECT_FALSE(QXRVImageManagerAdditions::shared().cropSuccessCallback());
  tap(*page, JWClipToolbar::kConfirm);
  EXPECT_EQ(successes.load(), 1);
  EXPECT_EQ(failures.load(), 0);
  // The page stays until its opener closes it.
  EXPECT_EQ(nav_->topViewController(), page);
}

// The turned photo measures 900x1600, and the largest 1:1 grid in it spans the full 900 pixels of
// its width.
TEST_F(CropEditorTest, TurnedCropIsCutFromTheTurnedPhoto) {
  auto page = open(redLeft(1600, 900), 1, 1);
  tap(*page, JWClipToolbar::kRotate);
  tap(*page, JWClipToolbar::kConfirm);
  ASSERT_NE(cropped, nullptr);
  EXPECT_EQ(cropped->pixelWidth(), 900);
  EXPECT_EQ(cropped->pixelHeight(), 900);
}

TEST_F(CropEditorTest, ConfirmWithoutAnEditFailsOnTheMainThread) {
  auto page = open(redLeft(1600, 900), 300, 200);
  page->editingView()->discardEditDataForTesting();
  // Tapped directly, without the settling of the helper: the failure must already be recorded when
  // the tap returns.
  ASSERT_TRUE(page->simulateTap(JWClipToolbar::kConfirm).ok());
  EXPECT_EQ(failures.load(), 1);
  EXPECT_TRUE(failOnMain.load());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain(), "yon.crop.error");
  EXPECT_EQ(error->code(), -1);
  EXPECT_EQ(error->userInfo(), vor::Json::object());
  EXPECT_FALSE(QXRVImageManagerAdditions::shared().cropFailCallback());
  EXPECT_EQ(successes.load(), 0);
}

TEST_F(CropEditorTest, CancelTellsTheOpenerAndLeavesThePage) {
  auto page = open(redLeft(1600, 900), 300, 200);
  tap(*page, JWClipToolbar::kCancel);
  EXPECT_EQ(cancelledPage, page);
  // Cancelling does not pop the page or end its clipping; closing is left to the opener.
  EXPECT_EQ(nav_->topViewController(), page);
  EXPECT_TRUE(page->editingView()->isClipping());
  // The cancel callback stays for the next cancel.
  cancelledPage = nullptr;
  tap(*page, JWClipToolbar::kCancel);
  EXPECT_EQ(cancelledPage, page);
}

// One zero side is enough to lose the fixed ratio. The page then turns by angle instead of
// replacing the photo, and leaving the crop tool is not reported as a cancel.
TEST_F(CropEditorTest, WithoutACropSizeThePageIsThePlainEditor) {
  auto page = open(redLeft(1600, 900), 0, 200);
  EXPECT_FALSE(page->naviBar()->isHidden());
  page->showClipMenu(false);
  EXPECT_TRUE(page->clipToolbar()->showsAspectRatioButton());
  EXPECT_FALSE(page->editingView()->isFixedAspectRatio());
  JWClippingView* clip = page->editingView()->clippingView();
  clip->rotateClockwise(true);
  EXPECT_TRUE(clip->rotating);
  EXPECT_EQ(clip->angle, -90);
  clip->rotateClockwise(true);  // ignored while turning
  EXPECT_EQ(clip->angle, -90);
  // Moves the loop's clock by the length of the turn, so that the animation ends and a new turn
  // would be accepted.
  loop().advance(vor::seconds(JWClippingView::kRotationSeconds));
  loop().runUntilIdle();
  EXPECT_FALSE(clip->rotating);
  // The photo itself is not replaced: the turn is part of the edit.
  EXPECT_EQ(page->editingView()->image()->pixelWidth(), 1600);
  tap(*page, JWClipToolbar::kCancel);
  EXPECT_EQ(cancelledPage, nullptr);
  EXPECT_FALSE(page->editingView()->isClipping());
}

TEST_F(CropEditorTest, RendersTheCropTool) {
  // Forty red columns instead of one, so the band can still be sampled when the photo is shown
  // smaller than its 1600 pixels.
  auto page = open(redLeft(1600, 900, 40), 300, 200, false);
  rt::Ref<UIImage> shot = vor::renderView(window_.get());
  ASSERT_NE(shot, nullptr);
  // VOR_RENDER_DIR keeps the picture for a look.
  const char* dir = std::getenv("VOR_RENDER_DIR");
  std::string out = std::string(dir ? dir : "/tmp") + "/crop-editor.png";
  ASSERT_TRUE(vor::writePNG(shot.get(), out).ok());
  const vor::RGBABitmap& px = shot->bitmap();
  // The rectangles are used directly as pixel positions in the shot, which relies on one point
  // being one pixel and on the view starting at the window's corner.
  CGRect g = page->editingView()->gridRect();
  CGRect img = page->editingView()->imageRect();
  // The photo's blue inside the grid, the grid's white edge, the black around the photo.
  RGBA8 inside = px.at(static_cast<int>(g.origin.x + g.size.width / 4), static_cast<int>(g.origin.y + g.size.height / 4));
  EXPECT_GT(inside.b, 200);
  EXPECT_LT(inside.r, 60);
  // Sampled a quarter of the way along the top edge, one pixel down, to meet the line itself and
  // not a corner.
  RGBA8 edge = px.at(static_cast<int>(g.origin.x + g.size.width / 4), static_cast<int>(g.origin.y) + 1);
  EXPECT_GT(edge.r, 200);
  EXPECT_GT(edge.g, 200);
  RGBA8 outside = px.at(5, static_cast<int>(img.origin.y + img.size.height / 2));
  EXPECT_LT(outside.r + outside.g + outside.b, 60);
  // The photo's red column at its left edge.
  RGBA8 left = px.at(static_cast<int>(img.origin.x) + 2, static_cast<int>(img.origin.y + img.size.height / 2));
  EXPECT_GT(left.r, 100);
}

}  // namespace
