/*
 * Checks the grid page's frames, toolbar states, colours and scroll position against a test photo
 * library of ten photos. The tests go through open(), which loads the library, puts a picker with
 * the page into a key window, lets background work settle and forces a layout, so that frames can
 * be read straight away. Device, screen and image manager settings are shared objects, set before
 * the page is opened so that its first layout already sees them. The fixture's destructor drains
 * pending work before it resets the library.
 */
#include <gtest/gtest.h>

#include "packages/photopicker/KXGalleryOption.h"
#include "packages/photopicker/QXRVImageManager+QXYon.h"
#include "packages/photopicker/QXRVPhotoPickerController.h"
#include "packages/picker/QXRVImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/ui/TouchDriver.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

// Packs a colour as red, green, blue, alpha from the highest byte down, to compare with rgba8().
// The 0.5 rounds the alpha: 0.9 * 255 + 0.5 is 230, so rgb(34, 34, 34, 0.9) is 0x222222E6.
uint32_t rgb(uint32_t r, uint32_t g, uint32_t b, double a = 1) {
  return (r << 24) | (g << 16) | (b << 8) | static_cast<uint32_t>(a * 255 + 0.5);
}
// A missing colour gives 0, which differs from opaque black (0x000000FF), so an unset background
// cannot pass for a black one.
uint32_t colourOf(const rt::Ref<UIColor>& c) { return c ? c->rgba8() : 0; }

// Ten photos, full or limited access.
class GridLayoutTest : public vor::UIFixture {
 protected:
  // Workers finish first, then the loop runs what they posted, and only then is the library reset;
  // otherwise a late thumbnail request could meet an emptied library. The originals-only flag is
  // shared between tests and has to be turned off again.
  ~GridLayoutTest() override {
    vor::waitGlobalQueuesIdle(kHangBound);
    loop().runUntilIdle();
    PHPhotoLibrary::waitIdleForTesting();
    PHPhotoLibrary::reset();
    QXRVImageManagerAdditions::shared().setOriginImageOnly(false);
  }
  // Limited access selects all ten ids, so both modes show the same photos and differ only in the
  // access level.
  void library(bool limited) {
    PHPhotoLibrary::reset();
    vor::Json assets = vor::Json::array();
    vor::Json ids = vor::Json::array();
    for (int i = 1; i <= 10; ++i) {
      const std::string id = "p" + std::to_string(i);
      assets.push_back({{"id", id}, {"kind", "jpeg"}, {"width", 30}, {"height", 20}, {"date", i}});
      ids.push_back(id);
    }
    vor::Json profile = {{"authorization", {{"readWrite", limited ? "limited" : "authorized"}}}, {"assets", assets}};
    if (limited) profile["limitedSelection"] = ids;
    // A fatal assertion needs a function returning void, which is why this is not part of open().
    // It leaves only this function; open() carries on after a failure.
    ASSERT_TRUE(PHPhotoLibrary::applyProfile(profile).ok());
  }
  // Picker and option are set before the page gets into a window, because viewDidLoad reads them
  // for the albums, the cells and the toolbar. A further call replaces the picker and window of
  // the previous one.
  rt::Ref<QXRVPhotoPickerController> open(bool limited = false, rt::Ref<KXBaseOption> option = nullptr) {
    library(limited);
    picker_ = rt::make<QXRVImagePickerController>(9, 4, nullptr, nullptr);
    auto page = rt::make<QXRVPhotoPickerController>();
    page->setPicker(picker_.get());
    page->option = std::move(option);
    picker_->pushViewController(page.get(), false);
    window_ = makeKeyWindow(picker_.get());
    settleWithWorkers();
    relayout(*page);
    return page;
  }
  void relayout(QXRVPhotoPickerController& page) {
    // layoutIfNeeded does nothing on a view that is not marked, so the mark comes first to force a
    // full pass.
    page.view()->setNeedsLayout();
    page.view()->layoutIfNeeded();
  }
  // Tells a toolbar that is on the page from one that merely exists, as in crop mode.
  static bool inView(QXRVPhotoPickerController& page, const rt::Ref<UIView>& v) {
    return v && v->superview() == page.view().get();
  }

  rt::Ref<QXRVImagePickerController> picker_;
  rt::Ref<UIWindow> window_;
};

TEST_F(GridLayoutTest, ToolbarAndGridFrames) {
  auto crop = rt::make<KXGalleryOption>();
  crop->cropWidth = 300;
  crop->cropHeight = 300;
  struct Row {
    const char* what;
    bool homeIndicator, limited, crop;
    double toolbar, previewY;
  };
  // Limited access adds 70 to the toolbar and to the preview button's y: 50 + 70 = 120, 84 + 70 =
  // 154, 3 + 70 = 73. The crop row still expects 84, since toolbarHeight() does not look at the
  // crop mode.
  const std::vector<Row> rows = {
      {"home button, full access", false, false, false, 50, 3},
      {"home indicator, full access", true, false, false, 84, 3},
      {"home button, limited access", false, true, false, 120, 73},
      {"home indicator, limited access", true, true, false, 154, 73},
      {"crop mode", true, false, true, 84, 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    UIDevice::currentDevice()->setHasHomeIndicatorForTesting(r.homeIndicator);
    auto page = open(r.limited, r.crop ? rt::Ref<KXBaseOption>(crop) : nullptr);
    const CGSize v = page->view()->bounds().size;
    EXPECT_DOUBLE_EQ(page->toolbarHeight(), r.toolbar);
    if (r.crop) {
      EXPECT_FALSE(inView(*page, page->bottomToolBar()));
      EXPECT_DOUBLE_EQ(page->gridView()->frame().size.height, v.height);
      // The remaining checks are about a toolbar on the page, which crop mode does not have.
      continue;
    }
    ASSERT_TRUE(inView(*page, page->bottomToolBar()));
    const CGRect bar = page->bottomToolBar()->frame();
    EXPECT_DOUBLE_EQ(bar.size.height, r.toolbar);
    EXPECT_DOUBLE_EQ(bar.origin.y, v.height - r.toolbar);
    EXPECT_DOUBLE_EQ(page->gridView()->frame().size.height, v.height - r.toolbar);
    EXPECT_DOUBLE_EQ(page->previewButton()->frame().origin.y, r.previewY);
    // The done button and the full-image toggle sit on the preview button's centre line.
    const double centre = r.previewY + 22;
    const CGRect done = page->doneButton()->frame();
    // With full access the button's y is 8 and half its height 17, which meets the centre 3 + 22 =
    // 25.
    EXPECT_DOUBLE_EQ(done.origin.y + done.size.height / 2, centre);
    const CGRect full = page->originalPhotoButton()->frame();
    EXPECT_DOUBLE_EQ(full.origin.y + full.size.height / 2, centre);
    // The width comes from measured text, so halving and adding it back may leave a rounding
    // error.
    EXPECT_NEAR(full.origin.x + full.size.width / 2, v.width / 2, 1e-9);
  }
}

// The text and the arrow button of the limited strip both lead to the system settings.
TEST_F(GridLayoutTest, LimitedAccessBarOpensTheSettings) {
  UIApplication::sharedApplication()->setCanOpenSchemeForTesting("app-settings", true);
  auto page = open(true);
  rt::Ref<UILabel> tips;
  rt::Ref<UIButton> glyph;
  for (auto& sub : page->bottomToolBar()->subviews()) {
    if (auto l = rt::cast<UILabel>(sub)) tips = l;
    // The toolbar holds several buttons; the settings button is the one 40 points wide.
    if (auto b = rt::cast<UIButton>(sub); b && sub->frame().size.width == 40) glyph = b;
  }
  ASSERT_TRUE(tips);
  ASSERT_TRUE(glyph);
  EXPECT_EQ(tips->text(), "Limit tips");
  EXPECT_DOUBLE_EQ(tips->frame().size.height, 60);
  EXPECT_DOUBLE_EQ(glyph->frame().origin.x, UIScreen::mainScreen()->bounds().size.width - 50);
  vor::TouchDriver touch(window_.get());
  ASSERT_TRUE(touch.tap(tips.get(), {10, 30}));
  ASSERT_TRUE(touch.tap(glyph.get(), {20, 20}));
  settleWithWorkers();
  // One entry for each of the two taps, which also shows that a single tap does not open the
  // address twice.
  EXPECT_EQ(UIApplication::sharedApplication()->openedURLsForTesting(),
            (std::vector<std::string>{UIApplicationOpenSettingsURLString, UIApplicationOpenSettingsURLString}));

  // A settings address that cannot be opened: the tap does nothing.
  UIApplication::sharedApplication()->setCanOpenSchemeForTesting("app-settings", false);
  page->goSystemSetting();
  settleWithWorkers();
  // Still the two entries from the taps above: the refused call added none.
  EXPECT_EQ(UIApplication::sharedApplication()->openedURLsForTesting().size(), 2u);
}

// Runs through title, colours, width and position of the done button for an empty and a filled
// selection, with the default title and with one from the option.
TEST_F(GridLayoutTest, DoneButtonFollowsTheSelection) {
  struct Row {
    const char* what;
    std::optional<std::string> confirmText;
    int selected;
    std::string title;
    bool enabled;
    double width;
    uint32_t background, text;
  };
  const std::vector<Row> rows = {
      {"nothing selected", std::nullopt, 0, "Done", false, 60, rgb(72, 72, 72), rgb(40, 40, 40)},
      {"one selected", std::nullopt, 1, "Done(1)", true, 80, rgb(3, 184, 89), rgb(255, 255, 255)},
      {"three selected", std::nullopt, 3, "Done(3)", true, 80, rgb(3, 184, 89), rgb(255, 255, 255)},
      {"own title, nothing selected", "OK", 0, "OK", false, 60, rgb(72, 72, 72), rgb(40, 40, 40)},
      {"own title, one selected", "OK", 1, "OK(1)", true, 80, rgb(3, 184, 89), rgb(255, 255, 255)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto option = rt::make<KXGalleryOption>();
    option->confirmText = r.confirmText;
    // A new page for each row, so no selection carries over from the row before.
    auto page = open(false, option);
    // Select, and for the empty rows deselect again, so the refresh after a change is what is seen.
    for (int i = 0; i < std::max(r.selected, 1); ++i) page->toggleSelect(i);
    if (r.selected == 0) page->toggleSelect(0);
    const auto& done = page->doneButton();
    EXPECT_EQ(done->isEnabled(), r.enabled);
    EXPECT_EQ(done->currentTitle().value_or(""), r.title);
    // The current colour follows the button's state, so the empty rows read the disabled colour
    // and the others the normal one.
    EXPECT_EQ(colourOf(done->currentTitleColor()), r.text);
    EXPECT_EQ(colourOf(done->backgroundColor()), r.background);
    const CGRect f = done->frame();
    EXPECT_DOUBLE_EQ(f.size.width, r.width);
    EXPECT_DOUBLE_EQ(f.size.height, 34);
    // The right edge stays 12 points from the page's edge although the width changes between 60
    // and 80.
    EXPECT_DOUBLE_EQ(f.origin.x, page->view()->bounds().size.width - r.width - 12);
    EXPECT_EQ(page->previewButton()->isEnabled(), r.selected > 0);
  }
}

TEST_F(GridLayoutTest, SquareItemsAndRowsKeptAcrossAnOrientationChange) {
  UIScreen::mainScreen()->setBoundsForTesting({{0, 0}, {375, 812}});
  auto page = open();
  ASSERT_DOUBLE_EQ(page->view()->bounds().size.width, 375);
  const CGSize item = page->itemSize();
  // Four columns have five gaps of 5 points: (375 - 25) / 4 = 87.5.
  EXPECT_DOUBLE_EQ(item.width, 87.5);
  EXPECT_DOUBLE_EQ(item.height, 87.5);
  // Cells follow the offset: the first row two rows up.
  page->setContentOffsetY(2 * (87.5 + 5));
  // With four columns, index 8 starts the third row. Scrolled by two rows, 185 points, it lies
  // where the first row was, and that place does not depend on the page's width.
  const double firstRowY = page->cellsForTesting().at(8)->frame().origin.y;
  // The page reacts to this change by storing 185 / 92.5 = 2 rows, before the new layout changes
  // the row height.
  UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationLandscapeRight);
  settleWithWorkers();
  relayout(*page);
  EXPECT_DOUBLE_EQ(page->offsetItemCount(), 2);
  const double width = page->view()->bounds().size.width;
  // Without a wider page the row height would stay the same, and the checks below would pass
  // without any restoring.
  ASSERT_GT(width, 375);
  const double side = (width - 25) / 4;
  EXPECT_DOUBLE_EQ(page->itemSize().width, side);
  EXPECT_DOUBLE_EQ(page->contentOffsetY(), 2 * (side + 5));
  // The third row is still the top one.
  EXPECT_DOUBLE_EQ(page->cellsForTesting().at(8)->frame().origin.y, firstRowY);
  // Later layouts keep restoring the same rows.
  relayout(*page);
  EXPECT_DOUBLE_EQ(page->contentOffsetY(), 2 * (side + 5));
}

TEST_F(GridLayoutTest, ColoursAndFullImageToggle) {
  struct Row {
    const char* what;
    bool originImageOnly;
    double toggleAlpha;
  };
  for (const auto& r : std::vector<Row>{{"originals or not", false, 1}, {"originals only", true, 0.4}}) {
    SCOPED_TRACE(r.what);
    QXRVImageManagerAdditions::shared().setOriginImageOnly(r.originImageOnly);
    auto page = open();
    EXPECT_DOUBLE_EQ(page->originalPhotoButton()->alpha(), r.toggleAlpha);
  }

  // The originals-only flag is still on from the last row; it changes the toggle's alpha but none
  // of the colours compared here.
  auto page = open();
  // Reads the colours anew on each call, so the comparisons after a style change see the current
  // values.
  auto colours = [&] {
    return std::vector<uint32_t>{
        colourOf(page->view()->backgroundColor()),
        colourOf(page->gridView()->backgroundColor()),
        colourOf(page->bottomToolBar()->backgroundColor()),
        colourOf(page->divideLine()->backgroundColor()),
        colourOf(page->previewButton()->titleColorForState(UIControlStateNormal)),
        colourOf(page->previewButton()->titleColorForState(UIControlStateDisabled)),
        colourOf(page->originalPhotoButton()->titleColorForState(UIControlStateNormal)),
        colourOf(page->originalPhotoButton()->titleColorForState(UIControlStateSelected)),
    };
  };
  // In the same order as the list built by colours(); a view added there needs its entry at the
  // same place here.
  const std::vector<uint32_t> expected = {rgb(0, 0, 0),          rgb(0, 0, 0),          rgb(34, 34, 34, 0.9),
                                          rgb(34, 34, 34, 0.9),  rgb(255, 255, 255),    rgb(255, 255, 255),
                                          rgb(255, 255, 255),    rgb(255, 255, 255)};
  EXPECT_EQ(colours(), expected);
  // The style is set and the callback called by hand, once in each direction, and the colours have
  // to stay as they were.
  page->interfaceStyle = QXRVPhotoPickerController::InterfaceStyle::Dark;
  page->traitCollectionDidChange(QXRVPhotoPickerController::InterfaceStyle::Light);
  EXPECT_EQ(colours(), expected);
  page->interfaceStyle = QXRVPhotoPickerController::InterfaceStyle::Light;
  page->traitCollectionDidChange(QXRVPhotoPickerController::InterfaceStyle::Dark);
  EXPECT_EQ(colours(), expected);
}

}  // namespace
