// The player's views get their images from the program's drawn bundles, not from the
// bare-name fallbacks (which the program does not ship).
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/UIImage.h"
#include "platform/ui/testing/UIFixture.h"
#include "plugins/video/H5SwitchButton.h"
#include "plugins/video/H5VideoPlayOverlayView.h"
#include "VorBuildPaths.h"

namespace {

// Points image lookup at the built resource directory for one test. The directory is a
// process-wide setting, so the earlier one is saved first and put back at the end.
class H5VideoResourcesTest : public vor::UIFixture {
 protected:
  H5VideoResourcesTest() : previous_(UIImage::resourceDirectory()) {
    UIImage::setResourceDirectory(VOR_RESOURCE_DIR);
  }
  ~H5VideoResourcesTest() override { UIImage::setResourceDirectory(previous_); }

  // Pixels are four bytes with alpha last, so the scan starts at index 3 and steps by 4. A fully
  // transparent or empty bitmap gives false, which catches an image that loads but shows nothing.
  static bool hasVisiblePixels(const UIImage& image) {
    const auto& px = image.bitmap().pixels;
    for (size_t i = 3; i < px.size(); i += 4) {
      if (px[i] > 0) return true;
    }
    return false;
  }

 private:
  std::string previous_;
};

// At scale 2, a size of 45 by 45 points means a bitmap of 90 by 90 pixels.
TEST_F(H5VideoResourcesTest, EveryBundleImageTheViewsNameIsDrawnAtTwiceItsPointSize) {
  struct Case {
    const char* name;
    // An empty string means that the row has no bare name to check.
    const char* fallback;
    CGSize points;
  };
  const Case cases[] = {
      {"QXKXVideo.bundle/play", "player_play", {45, 45}},
      {"QXKXVideo.bundle/player_play", "player_play", {30, 30}},
      {"QXKXVideo.bundle/player_stop", "player_stop", {30, 30}},
      {"QXKXVideo.bundle/video_ic_muteon", "video_ic_muteon", {22, 22}},
      {"QXKXVideo.bundle/video_ic_muteoff", "video_ic_muteoff", {22, 22}},
      {"QXKXVideo.bundle/slider_thumb", "slider_thumb", {14, 14}},
      {"QXKXVideo.bundle/full_screen", "full-screen", {22, 22}},
      {"QXKXVideo.bundle/exitfullscreen", "exitfullscreen", {22, 22}},
      {"QXKXVideo.bundle/video_volume", "video_volume", {79, 76}},
      {"QXKXVideo.bundle/control_brightness", "control_brightness", {79, 76}},
      {"MarloweApi.bundle/back_barbutton", "", {24, 24}},
      {"MarloweApi.bundle/limit_warning", "", {20, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = UIImage::imageNamed(c.name);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(image->size().width, c.points.width);
    EXPECT_EQ(image->size().height, c.points.height);
    EXPECT_TRUE(hasVisiblePixels(*image));
    if (*c.fallback) {
      // The bare name must find nothing; otherwise a view could show the fallback and hide a
      // missing bundle image.
      EXPECT_FALSE(UIImage::imageNamed(c.fallback));
    }
  }
}

TEST_F(H5VideoResourcesTest, TheReplayButtonAndTheTogglesShowTheBundleImages) {
  auto overlay = rt::make<H5VideoPlayOverlayView>(CGRectMake(0, 0, 320, 180));
  overlay->initRepeatViewWithText("01:00");
  auto replay = overlay->playButton()->imageForState(UIControlStateNormal);
  ASSERT_TRUE(replay);
  // The width tells the 45-point play image from the 30-point player_play one.
  EXPECT_EQ(replay->size().width, 45);
  EXPECT_TRUE(hasVisiblePixels(*replay));

  // The play/pause toggle as the player's control bar makes it.
  auto toggle = rt::make<H5SwitchButton>(CGRectMake(0, 0, 40, 40));
  toggle->setOffImage(UIImage::imageNamed("QXKXVideo.bundle/player_play", "player_play"));
  toggle->setOnImage(UIImage::imageNamed("QXKXVideo.bundle/player_stop", "player_stop"));
  ASSERT_TRUE(toggle->offImage() && toggle->onImage());
  // A new toggle starts off, so the off image shows until the first click.
  EXPECT_EQ(toggle->imageview()->image().get(), toggle->offImage().get());
  toggle->clickSwitch();
  EXPECT_EQ(toggle->imageview()->image().get(), toggle->onImage().get());
}

}  // namespace
