// The player's gestures through the simulated finger: taps on the picture and on the
// bottom band, double taps, sideways pans that seek, and the up-and-down pans of full
// screen that change the screen's brightness or the volume.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/ui/TouchDriver.h"
#include "platform/ui/UIScreen.h"
#include "plugins/video/H5VideoVolumeView.h"
#include "plugins/video/testing/PlayViewFixture.h"

namespace {

using vor::video::testing::PlayViewFixture;
using vor::video::testing::ScriptedPlayer;
using Strings = std::vector<std::string>;

class H5VideoPlayViewGesturesTest : public PlayViewFixture {
 protected:
  H5VideoPlayViewGesturesTest() : window_(makeKeyWindow(nullptr)) {}

  // A 320 × 180 player on the key window, playing a source of `duration` seconds.
  rt::Ref<H5VideoPlayView> playingView(const std::string& options = R"({"src": "/v.mp4"})", double duration = 100) {
    auto view = makeView(options);
    window_->addSubview(view.get());
    view->layoutIfNeeded();
    view->play();
    ScriptedPlayer* engine = engineOf(*view);
    engine->publishPrepared(duration);
    engine->publishState(VLPlaybackStatePlaying);
    engine->takeCalls();
    owner->take();
    return view;
  }
  // What the owner heard, without the time updates of the playing engine.
  Strings heard() {
    Strings out;
    for (auto& e : owner->take())
      if (e.rfind("time ", 0) != 0) out.push_back(e);
    return out;
  }
  bool barsShown(const H5VideoPlayView& view) {
    return view.bottomBarBackView()->frame().origin.y < view.bounds().size.height;
  }
  // A vertical drag: a first move of 1 point begins the pan, a second reaching 7 points
  // locks the direction (both move nothing), then `steps` moves of `step` points each.
  void verticalPan(H5VideoPlayView* view, double x, double step, int steps) {
    vor::TouchDriver finger(window_.get());
    const double y0 = 90;
    auto touch = finger.down(view, CGPointMake(x, y0));
    const double lock = step < 0 ? -7 : 7;
    finger.move(touch.get(), view, CGPointMake(x, y0 + lock / 7));
    finger.move(touch.get(), view, CGPointMake(x, y0 + lock));
    for (int i = 1; i <= steps; ++i) finger.move(touch.get(), view, CGPointMake(x, y0 + lock + step * i));
    finger.up(touch.get());
  }

  rt::Ref<UIWindow> window_;
};

TEST_F(H5VideoPlayViewGesturesTest, ValueStepTable) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value, delta, reference, lo, hi;
    float expected;
  } cases[] = {
      {0, 320, 320, 0, 100, 100},    // a full width is 150 % of the maximum, clamped
      {10, 32, 320, 0, 100, 25},     // a tenth of the width moves 15 % of the maximum
      {50, -320, 320, 0, 100, 0},    // back past the start
      {0, 100, 320, 0, 0, 0},        // a source whose total is still 0
      {0.5f, 10, 0, 0, 1, 0.5f},     // a view of zero size moves nothing
      {0.5f, nan, 100, 0, 1, 0.5f},  // nor does a delta that is not a number
      {nan, 10, 100, 0, 1, 0},       // a value that is not a number starts at the minimum
      {0.02f, -50, 100, 0.01f, 1, 0.01f},
      {0.5f, 1, 100, 0.8f, 0.6f, 0.6f},  // the maximum wins over a larger minimum
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " " << c.delta << " " << c.reference);
    float n = H5VideoPlayView::newValue(c.value, c.delta, c.reference, c.lo, c.hi);
    EXPECT_FALSE(std::isnan(n));
    EXPECT_FLOAT_EQ(n, c.expected);
  }
}

TEST_F(H5VideoPlayViewGesturesTest, TapsToggleTheBarsAndReportInFullScreen) {
  auto view = playingView();
  vor::TouchDriver finger(window_.get());
  ASSERT_FALSE(barsShown(*view));
  ASSERT_TRUE(finger.tap(view.get(), CGPointMake(160, 60)));
  EXPECT_TRUE(barsShown(*view));
  ASSERT_TRUE(finger.tap(view.get(), CGPointMake(160, 60)));
  EXPECT_FALSE(barsShown(*view));
  EXPECT_EQ(heard(), (Strings{"bars shown", "bars hidden"}));

  // In full screen the tap is also reported, with the screen's size.
  view->setFullScreenForTesting(true);
  ASSERT_TRUE(finger.tap(view.get(), CGPointMake(40.5, 60)));
  EXPECT_EQ(heard(),
            (Strings{R"(click {"detail":{"screenX":40.5,"screenY":60.0,"screenWidth":390.0,"screenHeight":844.0}})",
                     "bars shown"}));

  // Touches on the band stay with it: on a label (no control) nothing toggles, on the
  // play toggle only the toggle acts.
  ASSERT_TRUE(barsShown(*view));
  UILabel* time = view->playTimeLabel();
  ASSERT_TRUE(finger.tap(time, CGPointMake(time->bounds().size.width / 2, time->bounds().size.height / 2)));
  EXPECT_TRUE(heard().empty());
  EXPECT_TRUE(barsShown(*view));
  H5SwitchButton* play = view->playAndPauseButton();
  ASSERT_TRUE(finger.tap(play, CGPointMake(20, 22)));
  EXPECT_EQ(engineOf(*view)->takeCalls(), Strings{"pause"});
  EXPECT_EQ(heard(), Strings{"pause"});
  EXPECT_TRUE(barsShown(*view));
  view->destroy();
}

TEST_F(H5VideoPlayViewGesturesTest, DoubleTapTable) {
  struct Case {
    const char* options;
    bool playing;
    Strings engineCalls;
  } cases[] = {
      {R"({"src": "/v.mp4"})", true, {}},
      {R"({"src": "/v.mp4", "enable-play-gesture": true})", true, {"pause"}},
      {R"({"src": "/v.mp4", "enable-play-gesture": true})", false, {"play"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + (c.playing ? " playing" : " paused"));
    auto view = playingView(c.options);
    if (!c.playing) {
      view->pause();
      engineOf(*view)->publishState(VLPlaybackStatePaused);
      engineOf(*view)->takeCalls();
    }
    owner->take();
    vor::TouchDriver finger(window_.get());
    ASSERT_TRUE(finger.doubleTap(view.get(), CGPointMake(160, 60)));
    EXPECT_EQ(engineOf(*view)->takeCalls(), c.engineCalls);
    // The single tap does not wait for the double: it toggled the bars twice.
    Strings events = heard();
    EXPECT_EQ(std::count(events.begin(), events.end(), "bars shown"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "bars hidden"), 1);
    view->destroy();
  }
}

TEST_F(H5VideoPlayViewGesturesTest, SidewaysPanSeekTable) {
  struct Case {
    const char* options;
    double duration;
    double start;  // the engine's time when the pan begins
    double fromX, toX;
    int steps;
    const char* seek;    // null: the pan does nothing
    const char* bubble;  // the seek bubble's last text
  } cases[] = {
      // Across the full width in 32-point moves: the first begins the pan, the second
      // locks its direction, the other 256 points move 120 s, clamped to the total.
      {R"({"src": "/v.mp4"})", 100, 0, 0, 320, 10, "seek 100", "01:40/01:40"},
      // 32 points after the lock: 15 s.
      {R"({"src": "/v.mp4"})", 100, 20, 100, 196, 3, "seek 35", "00:35/01:40"},
      // Back 64 points after the lock: −30 s.
      {R"({"src": "/v.mp4"})", 100, 60, 300, 172, 4, "seek 30", "00:30/01:40"},
      // A total still 0 keeps the position at 0.
      {R"({"src": "/v.mp4"})", 0, 0, 0, 320, 10, "seek 0", "00:00/00:00"},
      {R"({"src": "/v.mp4", "enable-progress-gesture": false})", 100, 0, 0, 320, 10, nullptr, nullptr},
      {R"({"src": "rtmp://h/live"})", 100, 0, 0, 320, 10, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options << " " << c.fromX << "→" << c.toX);
    auto view = playingView(c.options, c.duration);
    ScriptedPlayer* engine = engineOf(*view);
    engine->time = c.start;
    vor::TouchDriver finger(window_.get());
    auto touch = finger.down(view.get(), CGPointMake(c.fromX, 90));
    for (int i = 1; i <= c.steps; ++i)
      finger.move(touch.get(), view.get(), CGPointMake(c.fromX + (c.toX - c.fromX) * i / c.steps, 90));
    if (c.seek) {
      ASSERT_TRUE(view->existingOverlay());
      EXPECT_FALSE(view->existingOverlay()->isHidden());
      EXPECT_EQ(view->existingOverlay()->infoLabel()->text(), c.bubble);
      // The periodic update leaves the slider alone while the finger is down.
      const float dragged = view->slider()->value();
      engine->time = 1;
      view->videoPlayerisPlaying();
      EXPECT_EQ(view->slider()->value(), dragged);
    }
    finger.up(touch.get());
    EXPECT_EQ(engine->takeCalls(), c.seek ? Strings{c.seek} : Strings{});
    if (view->existingOverlay() && view->existingOverlay()->infoLabel()) {
      EXPECT_TRUE(view->existingOverlay()->isHidden());
    }
    view->destroy();
  }
}

TEST_F(H5VideoPlayViewGesturesTest, PansDoNothingWhileTheCentrePlayButtonShows) {
  auto view = makeView();
  window_->addSubview(view.get());
  view->layoutIfNeeded();
  ASSERT_FALSE(view->centerPlayButton()->isHidden());
  engineOf(*view)->publishPrepared(100);
  view->setFullScreenForTesting(true);
  const double brightness = UIScreen::mainScreen()->brightness();
  vor::TouchDriver finger(window_.get());
  // Beside the centre button, which would take a touch on itself.
  ASSERT_TRUE(finger.drag(view.get(), CGPointMake(20, 20), CGPointMake(300, 20)));
  verticalPan(view.get(), 40, -9, 5);
  EXPECT_TRUE(engineOf(*view)->takeCalls().empty());
  EXPECT_FALSE(view->existingOverlay());
  EXPECT_EQ(UIScreen::mainScreen()->brightness(), brightness);
  view->destroy();
}

TEST_F(H5VideoPlayViewGesturesTest, UpAndDownPanTable) {
  struct Case {
    const char* name;
    const char* options;
    bool fullScreen;
    double x;     // where the pan begins: left or right half of 320
    double step;  // points per step after the lock (negative: up)
    int steps;
    double startVolume;   // the system's, which an unmuted player follows
    double brightness;    // expected afterwards
    double engineVolume;  // expected afterwards
    double systemVolume;  // expected afterwards (through the overlay)
    bool overlayShown;
  } cases[] = {
      {"brightness up", R"({"src": "/v.mp4"})", true, 80, -9, 3, 0.5, 0.725, 0.5, 0.5, false},
      {"brightness floor", R"({"src": "/v.mp4"})", true, 80, 30, 5, 0.5, 0.01, 0.5, 0.5, false},
      {"volume up", R"({"src": "/v.mp4"})", true, 240, -9, 3, 0.5, 0.5, 0.725, 0.725, true},
      {"volume down to 0", R"({"src": "/v.mp4"})", true, 240, 30, 5, 0.5, 0.5, 0, 0, true},
      // Strictly between 0 and 0.1 the engine changes, the overlay and the system do not.
      {"volume 0.05", R"({"src": "/v.mp4"})", true, 240, -1.2, 1, 0.04, 0.5, 0.05, 0.04, false},
      {"muted", R"({"src": "/v.mp4", "muted": true})", true, 240, -9, 3, 0.5, 0.5, 0, 0.5, false},
      {"not full screen, left", R"({"src": "/v.mp4"})", false, 80, -9, 3, 0.5, 0.5, 0.5, 0.5, false},
      {"not full screen, right", R"({"src": "/v.mp4"})", false, 240, -9, 3, 0.5, 0.5, 0.5, 0.5, false},
      {"turned off", R"({"src": "/v.mp4", "vslide-gesture-in-fullscreen": false})", true, 240, -9, 3, 0.5, 0.5, 0.5,
       0.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H5SystemVolume::shared().setOutputVolume(static_cast<float>(c.startVolume));
    UIScreen::mainScreen()->setBrightness(0.5);
    auto view = playingView(c.options);
    view->setFullScreenForTesting(c.fullScreen);
    H5VideoVolumeView* overlay = H5VideoVolumeView::sharedView();
    // The shared overlay may still be fading from an earlier case (or test).
    overlay->layer().removeAllAnimations();
    loop().runUntilIdle();
    ASSERT_FALSE(overlay->isFading());
    verticalPan(view.get(), c.x, c.step, c.steps);
    EXPECT_NEAR(UIScreen::mainScreen()->brightness(), c.brightness, 1e-5);
    EXPECT_NEAR(engineOf(*view)->playbackVolume(), c.engineVolume, 1e-5);
    EXPECT_NEAR(H5SystemVolume::shared().outputVolume(), c.systemVolume, 1e-5);
    EXPECT_EQ(overlay->isFading(), c.overlayShown);
    if (c.overlayShown) {
      EXPECT_NEAR(overlay->volume(), c.engineVolume, 1e-5);
    }
    view->destroy();
  }
}

TEST_F(H5VideoPlayViewGesturesTest, AVisibleMuteToggleFollowsTheVolumePan) {
  auto view = playingView(R"({"src": "/v.mp4", "show-mute-btn": true})");
  view->setFullScreenForTesting(true);
  H5SwitchButton* mute = view->muteButton();
  verticalPan(view.get(), 240, 30, 5);
  EXPECT_EQ(engineOf(*view)->playbackVolume(), 0);
  EXPECT_TRUE(mute->isOn());
  verticalPan(view.get(), 240, -9, 2);
  EXPECT_GT(engineOf(*view)->playbackVolume(), 0);
  EXPECT_FALSE(mute->isOn());
  view->destroy();
}

}  // namespace
