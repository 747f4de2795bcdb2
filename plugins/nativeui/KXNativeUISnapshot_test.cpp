// What a person sees: the window drawn with an alert and with an action sheet on it.
// The pictures go to the test's folder; with VOR_DIALOG_SNAPSHOTS=<folder> they are
// also kept there (plugins/nativeui/snapshots/ holds the ones made so).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/testing/TempDir.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/testing/PixelAssert.h"
#include "plugins/nativeui/testing/NativeUITestSupport.h"

namespace vor {
namespace {

// Fixture that draws the whole window to a PNG and hands the image back for pixel checks. The page
// is made plain white because the expected colours of the dimmed page are worked out from white.
class Snapshots : public NativeUITest {
 protected:
  Snapshots() { root_->view()->setBackgroundColor(UIColor::whiteColor()); }

  // A failed write is reported but does not stop the test, so the caller still gets the image to
  // sample.
  rt::Ref<UIImage> snapshot(const std::string& name) {
    rt::Ref<UIImage> image = renderView(window_.get());
    EXPECT_TRUE(image);
    EXPECT_TRUE(writePNG(image.get(), dir_ / name).ok());
    // A file of 1000 bytes or fewer counts as a failed drawing.
    EXPECT_TRUE(std::filesystem::file_size(dir_ / name) > 1000);
    if (const char* keep = std::getenv("VOR_DIALOG_SNAPSHOTS")) {
      std::filesystem::create_directories(keep);
      EXPECT_TRUE(writePNG(image.get(), std::string(keep) + "/" + name).ok());
    }
    return image;
  }

  TempDir dir_;
};

// Each channel is 255 * (1 - 0.4) = 153.
const RGBA8 kDimmed{153, 153, 153, 255};  // white under 40% black

TEST_F(Snapshots, AnAlert) {
  call("confirm", Json::array({nullptr, {"It cannot be brought back.", "c", "Delete the photo?", {"Keep", "Delete"}}}));
  ASSERT_NE(top(), nullptr);
  rt::Ref<UIImage> image = snapshot("alert.png");
  const RGBABitmap& px = image->bitmap();
  CGRect screen = UIScreen::mainScreen()->bounds();
  int cx = static_cast<int>(screen.size.width / 2), cy = static_cast<int>(screen.size.height / 2);
  EXPECT_TRUE(testing::pixelNear(px.at(4, 4), kDimmed, 3)) << "the page is dimmed";
  EXPECT_TRUE(testing::pixelNear(px.at(cx - 120, cy), {247, 247, 247, 255}, 3)) << "the panel's left part";
  // Some text is drawn on the panel: a dark pixel in its middle band.
  int dark = 0;
  for (int y = cy - 60; y < cy + 60; ++y) {
    // The panel (247) and the dimmed page (153) are both well above 100, so neither adds to the
    // count; what remains is the dark text.
    for (int x = cx - 130; x < cx + 130; ++x) dark += px.at(x, y).r < 100 ? 1 : 0;
  }
  EXPECT_GT(dark, 50);
}

TEST_F(Snapshots, AnActionSheet) {
  Json options = {{"title", "Share the photo"},
                  {"cancel", ""},
                  {"buttons", {{{"title", "Message"}}, {{"title", "Mail"}}, {{"title", "Delete"}, {"style", "destructive"}}}}};
  call("actionSheet", Json::array({nullptr, {options, "s"}}));
  ASSERT_NE(top(), nullptr);
  rt::Ref<UIImage> image = snapshot("actionsheet.png");
  const RGBABitmap& px = image->bitmap();
  CGRect screen = UIScreen::mainScreen()->bounds();
  int w = static_cast<int>(screen.size.width), h = static_cast<int>(screen.size.height);
  // Sampled near the top edge, above the sheet, which sits at the bottom.
  EXPECT_TRUE(testing::pixelNear(px.at(w / 2, 20), kDimmed, 3)) << "the page is dimmed";
  EXPECT_TRUE(testing::pixelNear(px.at(20, h - 20), {255, 255, 255, 255}, 3)) << "the cancel block";
  // The destructive title is red somewhere in the lower half.
  int red = 0;
  for (int y = h / 2; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      RGBA8 p = px.at(x, y);
      // Green and blue must be low as well as red high, so white and grey areas, whose channels
      // are equal, never count.
      red += p.r > 200 && p.g < 90 && p.b < 90 ? 1 : 0;
    }
  }
  EXPECT_GT(red, 10);
}

// Counts pixels whose red channel is below 100. The right and lower bounds are exclusive, and the
// rectangle is not clipped, so callers must keep it inside the bitmap.
int darkPixels(const RGBABitmap& px, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) n += px.at(x, y).r < 100 ? 1 : 0;
  }
  return n;
}

TEST_F(Snapshots, AToast) {
  // Centring the toast puts its box where the pixels are sampled below.
  call("toast", Json::array({nullptr, {"Saved to the album", {{"verticalAlign", "center"}}}}));
  rt::Ref<UIImage> image = snapshot("toast.png");
  const RGBABitmap& px = image->bitmap();
  CGRect screen = UIScreen::mainScreen()->bounds();
  int w = static_cast<int>(screen.size.width), h = static_cast<int>(screen.size.height);
  EXPECT_TRUE(testing::pixelNear(px.at(4, 4), {255, 255, 255, 255}, 3)) << "the page is not dimmed";
  // The area is 80 by 20, so more than 100 of 1600 pixels must be dark.
  EXPECT_GT(darkPixels(px, w / 2 - 40, h / 2 - 10, w / 2 + 40, h / 2 + 10), 100) << "the dark box in the middle";
}

TEST_F(Snapshots, TheWaitingView) {
  call("WaitingView", Json::array({"w", {"Loading…", nullptr, "wcb"}}));
  rt::Ref<UIImage> image = snapshot("waiting.png");
  const RGBABitmap& px = image->bitmap();
  CGRect screen = UIScreen::mainScreen()->bounds();
  int w = static_cast<int>(screen.size.width), h = static_cast<int>(screen.size.height);
  // 204 is 255 * 0.8, white under 20% black, lighter than the 153 behind alerts and sheets.
  EXPECT_TRUE(testing::pixelNear(px.at(4, 4), {204, 204, 204, 255}, 3)) << "the page is lightly dimmed";
  EXPECT_GT(darkPixels(px, w / 2 - 40, h / 2 - 40, w / 2 + 40, h / 2 + 40), 1000) << "the box";
  // The spinner: light pixels in the box's upper part.
  int light = 0;
  // The strip has to stay inside the dark box: the dimmed page itself reads 204, which passes the
  // test for light pixels and would be counted as spinner.
  for (int y = h / 2 - 40; y < h / 2; ++y) {
    for (int x = w / 2 - 14; x < w / 2 + 14; ++x) light += px.at(x, y).r > 200 ? 1 : 0;
  }
  EXPECT_GT(light, 50);
}

TEST_F(Snapshots, ThePickerSheet) {
  // The values are row numbers from 0: row 1 of the first column is "Green", row 2 of the second
  // is "L".
  Json data = {{"range", {{"Red", "Green", "Blue"}, {"S", "M", "L", "XL"}}}, {"value", {1, 2}}};
  call("showPicker", Json::array({data, "c", "o", "ch"}));
  rt::Ref<UIImage> image = snapshot("picker.png");
  const RGBABitmap& px = image->bitmap();
  CGRect screen = UIScreen::mainScreen()->bounds();
  int w = static_cast<int>(screen.size.width), h = static_cast<int>(screen.size.height);
  EXPECT_TRUE(testing::pixelNear(px.at(w / 2, 20), kDimmed, 3)) << "the page is dimmed";
  // The wheel is white under the toolbar; the selected rows' text is dark in its middle.
  int wheelTop = h - 260 + 44;
  // The picker's panel is 260 high with a 44 high toolbar on top, so the wheel starts at h - 216.
  // The sample lies just inside its upper left corner.
  EXPECT_TRUE(testing::pixelNear(px.at(2, wheelTop + 4), {255, 255, 255, 255}, 6));
  // The selected row sits at half the wheel's height, 108 below its top; the bands checked reach
  // 12 pixels either way.
  int mid = wheelTop + (260 - 44) / 2;
  // The left half holds the first column and the right half the second. The single thin letter "L"
  // yields far fewer dark pixels than "Green", hence the lower limit.
  EXPECT_GT(darkPixels(px, 0, mid - 12, w / 2, mid + 12), 20) << "\"Green\"";
  EXPECT_GT(darkPixels(px, w / 2, mid - 12, w, mid + 12), 3) << "\"L\"";
}

}  // namespace
}  // namespace vor
