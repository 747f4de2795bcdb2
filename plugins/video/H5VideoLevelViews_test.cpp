// The volume and brightness overlays: their layout, the marks for each level, the
// show-and-fade on the virtual clock, the volume's way to the device through the
// system volume slider, and the shared instances.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/testing/UIFixture.h"
#include "plugins/video/H5SystemVolume.h"
#include "plugins/video/H5VideoBrightnessView.h"
#include "plugins/video/H5VideoVolumeView.h"
#include "plugins/video/MPVolumeView.h"
#include "VorBuildPaths.h"

namespace {

// The resource directory and the system volume are shared by the whole process, so the fixture
// resets the volume before and after each test and puts the directory back.
class H5VideoLevelViewsTest : public vor::UIFixture {
 protected:
  // The old directory is read in the initialiser list, before the body replaces it.
  H5VideoLevelViewsTest() : previousResources_(UIImage::resourceDirectory()) {
    UIImage::setResourceDirectory(VOR_RESOURCE_DIR);
    H5SystemVolume::shared().resetForTesting();
  }
  ~H5VideoLevelViewsTest() override {
    H5SystemVolume::shared().resetForTesting();
    UIImage::setResourceDirectory(previousResources_);
  }
  // Moves the fixture's virtual clock, so fades finish without real waiting.
  void wait(double seconds) { loop().advance(vor::seconds(seconds)); }

 private:
  std::string previousResources_;
};

TEST_F(H5VideoLevelViewsTest, LayoutOfBoth) {
  auto volume = rt::make<H5VideoVolumeView>(rt::make<MPVolumeView>());
  auto brightness = rt::make<H5VideoBrightnessView>();
  // Both overlays are checked through the base class, since `build` gives them the same layout.
  for (H5VideoLevelView* view :
       {static_cast<H5VideoLevelView*>(volume.get()), static_cast<H5VideoLevelView*>(brightness.get())}) {
    SCOPED_TRACE(rt::className(view));
    // The origin is half of a 390 × 844 screen, which is where 195 and 422 come from.
    EXPECT_EQ(view->frame(), CGRectMake(195, 422, 155, 155));  // from the screen's middle
    EXPECT_EQ(view->layer().cornerRadius(), 10);
    EXPECT_TRUE(view->clipsToBounds());
    EXPECT_EQ(view->alpha(), 0);
    ASSERT_TRUE(view->backImage()->image());
    EXPECT_EQ(view->backImage()->bounds().size, CGSizeMake(79, 76));
    view->layoutIfNeeded();
    // Forces a second layout pass: the icon's centre is set to a fixed point, so repeating the
    // layout must not move it.
    view->setNeedsLayout();
    view->layoutIfNeeded();
    EXPECT_EQ(view->backImage()->center(), CGPointMake(77.5, 77.5));
    EXPECT_EQ(view->title()->frame(), CGRectMake(0, 5, 155, 30));
    EXPECT_EQ(view->longView()->frame(), CGRectMake(13, 132, 129, 7));
    ASSERT_EQ(view->tipArray().size(), 16u);
    // Marks are 7 wide and start every 8 points; the last one spans 121 to 128, leaving one point
    // at the end of the 129-point bar.
    for (size_t i = 0; i < 16; ++i)
      EXPECT_EQ(view->tipArray()[i]->frame(), CGRectMake(static_cast<double>(i) * 8 + 1, 1, 7, 5)) << i;
  }
  EXPECT_EQ(volume->title()->text(), "Volume");
  EXPECT_EQ(brightness->title()->text(), "Brightness");
  // The system volume view is there, hidden, with its slider found by class name.
  ASSERT_TRUE(volume->volumeView());
  EXPECT_TRUE(volume->volumeView()->isHidden());
  EXPECT_EQ(volume->volumeView()->superview().get(), volume.get());
  ASSERT_TRUE(volume->volumeViewSlider());
  EXPECT_EQ(rt::className(volume->volumeViewSlider()), "MPVolumeSlider");
}

TEST_F(H5VideoLevelViewsTest, MarksTable) {
  // The two overlays round differently. A volume of 0.05 is 0.8 of a mark and shows none, while
  // 0.0625 is exactly one sixteenth and shows one. Brightness shows one mark even at 0, and 4 at
  // 0.2, where 0.2 × 16 is 3.2.
  struct Case {
    bool isVolume;
    double level;
    size_t marks;
  } cases[] = {
      {true, 0, 0},  {true, 0.05, 0}, {true, 0.0625, 1}, {true, 0.5, 8},   {true, 1, 16},
      {false, 0, 1}, {false, 0.2, 4}, {false, 0.5, 8},   {false, 0.6, 10}, {false, 1, 16},
  };
  auto volume = rt::make<H5VideoVolumeView>(rt::make<MPVolumeView>());
  auto brightness = rt::make<H5VideoBrightnessView>();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.isVolume ? "volume " : "brightness ") << c.level);
    if (c.isVolume) {
      volume->setVolume(c.level);
      EXPECT_EQ(volume->shownMarks(), c.marks);
    } else {
      // The brightness overlay is never called directly; it has to pick the level up from the
      // screen.
      UIScreen::mainScreen()->setBrightness(c.level);
      EXPECT_EQ(brightness->shownMarks(), c.marks);
    }
  }
  // The first marks are the ones shown.
  EXPECT_FALSE(brightness->tipArray()[15]->isHidden());
  // The table left the volume at 16 marks, so this also checks that marks are hidden again: 0.25 ×
  // 16 = 4, making index 3 the last shown and index 4 the first hidden.
  volume->setVolume(0.25);
  EXPECT_FALSE(volume->tipArray()[3]->isHidden());
  EXPECT_TRUE(volume->tipArray()[4]->isHidden());
}

TEST_F(H5VideoLevelViewsTest, EveryChangeShowsTheOverlayAndRestartsTheFade) {
  auto volume = rt::make<H5VideoVolumeView>(rt::make<MPVolumeView>());
  auto brightness = rt::make<H5VideoBrightnessView>();
  // The times bracket each fade's end by 0.01 s. The change at 0 ends at 0.8. The one at 1.0 would
  // end at 1.8, but the change at 1.5 moves the end to 2.3, so the older fade must not clear the
  // flag in between.
  struct Step {
    double at;  // seconds since the start
    const char* change;
    bool fadingAfter;
  } steps[] = {
      {0, "volume 0.5", true},   {0.79, nullptr, true},
      {0.81, nullptr, false},    {1.0, "volume 0.5", true},  // the same value again
      {1.5, "volume 0.5", true},                             // while the fade runs: it starts over
      {2.29, nullptr, true},     {2.31, nullptr, false},
  };
  double now = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at);
    // `at` counts from the start, so only the difference is waited: 0.79 to 0.81 advances 0.02 s.
    wait(s.at - now);
    now = s.at;
    // The text is only a label: a step with one sets 0.5, and a null step just looks at the state.
    if (s.change) {
      volume->setVolume(0.5);
      EXPECT_EQ(volume->alpha(), 0);  // the model is at the fade's end at once
    }
    EXPECT_EQ(volume->isFading(), s.fadingAfter);
  }
  // The brightness overlay follows every set of the screen's brightness, the same
  // value too.
  UIScreen::mainScreen()->setBrightness(0.5);
  EXPECT_TRUE(brightness->isFading());
  wait(0.8);
  EXPECT_FALSE(brightness->isFading());
  UIScreen::mainScreen()->setBrightness(0.5);
  EXPECT_TRUE(brightness->isFading());
  // Taken off the screen: the fade ends.
  brightness->layer().removeAllAnimations();
  // Lets any completion still waiting on the loop run before the flag is read.
  loop().runUntilIdle();
  EXPECT_FALSE(brightness->isFading());
}

TEST_F(H5VideoLevelViewsTest, TheVolumeReachesTheDeviceThroughTheSystemSlider) {
  std::vector<float> heard;
  H5SystemVolume::shared().addObserver([&](float v) { heard.push_back(v); });
  auto volume = rt::make<H5VideoVolumeView>(rt::make<MPVolumeView>());
  volume->setVolume(0.3);
  // Setting the same level again must reach the device again, so the observer is expected to hear
  // 0.3 twice.
  volume->setVolume(0.3);
  EXPECT_FLOAT_EQ(H5SystemVolume::shared().outputVolume(), 0.3f);
  EXPECT_EQ(heard, (std::vector<float>{0.3f, 0.3f}));

  // A system view without that slider (a plain slider does not count): the overlay
  // only shows itself.
  auto plain = rt::make<UIView>();
  plain->addSubview(rt::make<UISlider>().get());
  // Three ways to have no system slider: a slider of the wrong class, no view at all, and a view
  // without subviews.
  for (rt::Ref<UIView> system : {plain, rt::Ref<UIView>(), rt::make<UIView>()}) {
    auto mute = rt::make<H5VideoVolumeView>(system);
    EXPECT_FALSE(mute->volumeViewSlider());
    mute->setVolume(0.9);
    EXPECT_TRUE(mute->isFading());
    // 0.9 × 16 = 14.4, which shows 14 full marks.
    EXPECT_EQ(mute->shownMarks(), 14u);
  }
  // The device keeps the 0.3 set earlier and the observer hears nothing more, so none of the three
  // 0.9 settings got out.
  EXPECT_FLOAT_EQ(H5SystemVolume::shared().outputVolume(), 0.3f);
  EXPECT_EQ(heard.size(), 2u);
}

TEST_F(H5VideoLevelViewsTest, TheSharedOverlaysAreMadeOnceUnderTwoThreads) {
  H5VideoVolumeView* volumes[2] = {};
  H5VideoBrightnessView* brightnesses[2] = {};
  // The threads ask for the two overlays in opposite order, so either one may be first requested
  // by either thread. Each thread writes only its own array slots.
  std::thread a([&] {
    volumes[0] = H5VideoVolumeView::sharedView();
    brightnesses[0] = H5VideoBrightnessView::sharedView();
  });
  std::thread b([&] {
    brightnesses[1] = H5VideoBrightnessView::sharedView();
    volumes[1] = H5VideoVolumeView::sharedView();
  });
  // The arrays are plain memory, so both threads must have finished before they are read.
  a.join();
  b.join();
  ASSERT_TRUE(volumes[0]);
  EXPECT_EQ(volumes[0], volumes[1]);
  // A later request from the test's own thread must also get the instance made by the other
  // threads.
  EXPECT_EQ(volumes[0], H5VideoVolumeView::sharedView());
  ASSERT_TRUE(brightnesses[0]);
  EXPECT_EQ(brightnesses[0], brightnesses[1]);
  EXPECT_EQ(brightnesses[0], H5VideoBrightnessView::sharedView());
}

}  // namespace
