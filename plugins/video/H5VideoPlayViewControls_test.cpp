// The player's controls: their layout (numbers), the bars' showing and 8-second hide
// on the virtual clock, the slider, the toggles and the buffering indicator; and one
// play to the end on the real engine, with a picture of the controls over a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/media/testing/MediaFixtures.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TouchDriver.h"
#include "platform/ui/UIApplication.h"
#include "plugins/video/testing/PlayViewFixture.h"

namespace {

using vor::video::testing::PlayViewFixture;
using vor::video::testing::ScriptedPlayer;
using Strings = std::vector<std::string>;

// Drives the player view through scripted input and checks what comes out. Most tests build a view
// with makeView(), feed it button actions, touches or engine states published through
// ScriptedPlayer, then read frames, engine calls and the owner's events. The bars' hide timer runs
// on the loop's virtual clock, so a test moves time itself, and taking events or calls before a
// step leaves just that step's results to compare. The last test swaps in the real engine, whose
// threads run in real time, and has to pump both clocks.
class H5VideoPlayViewControlsTest : public PlayViewFixture {
 protected:
  static double maxX(const UIView* v) { return v->frame().origin.x + v->frame().size.width; }
  void wait(double seconds) { loop().advance(vor::seconds(seconds)); }
};

// The bar is laid out from both ends and the slider takes what is left. On the left the play
// button spans 5 to 45, so the time label starts at 45, or at 5 without the button. On the right,
// full screen starts at 320 − 15 − 32 = 273, so in the first row the duration ends at 268.
TEST_F(H5VideoPlayViewControlsTest, BottomBarLayoutTable) {
  // Frames inside the 320-point holder. The time label and the duration label are as
  // wide as "0:00:00" in the 12-point digits.
  struct Case {
    const char* options;
    double timeX;
    const char* durationRightOf;  // the control whose left edge is 5 points further right
    double durationRight;         // when none: the holder's right − 10
  } cases[] = {
      {R"({"src": "/v.mp4"})", 45, "full", 0},
      {R"({"src": "/v.mp4", "show-play-btn": false})", 5, "full", 0},
      {R"({"src": "/v.mp4", "show-mute-btn": true})", 45, "mute", 0},
      {R"({"src": "/v.mp4", "show-mute-btn": true, "show-fullscreen-btn": false})", 45, "mute", 0},
      {R"({"src": "/v.mp4", "enable-danmu": true, "danmu-btn": true})", 45, "danmu", 0},
      {R"({"src": "/v.mp4", "show-fullscreen-btn": false})", 45, nullptr, 310},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto view = makeView(c.options);
    view->showBar();
    UIView* holder = view->bottomBarView();
    EXPECT_EQ(holder->frame(), CGRectMake(0, 0, 320, 44));
    UILabel* time = view->playTimeLabel();
    UILabel* total = view->durationLabel();
    H5SwitchButton* full = view->fullScreenSwitchButton();
    H5SwitchButton* mute = view->muteButton();
    EXPECT_EQ(time->frame().origin.x, c.timeX);
    EXPECT_DOUBLE_EQ(time->center().y, 22);
    if (!c.durationRightOf) {
      EXPECT_DOUBLE_EQ(maxX(total), c.durationRight);
    } else {
      // Held as a std::string so that == compares the text; on the const char* it would compare
      // pointers.
      std::string which = c.durationRightOf;
      // The casts give the branches one common type. Any name other than "full" or "mute" falls
      // through to the danmu switch, so a row naming a new control needs its own branch here.
      UIView* right = which == "full" ? static_cast<UIView*>(full)
                      : which == "mute" ? static_cast<UIView*>(mute)
                                        : static_cast<UIView*>(view->danmuSwitchView());
      EXPECT_DOUBLE_EQ(maxX(total), right->frame().origin.x - 5);
    }
    // The slider fills the gap between the labels, 5 points from each.
    EXPECT_DOUBLE_EQ(view->slider()->frame().origin.x, maxX(time) + 5);
    EXPECT_DOUBLE_EQ(maxX(view->slider()), total->frame().origin.x - 5);
    if (!full->isHidden()) {
      EXPECT_EQ(full->frame(), CGRectMake(320 - 15 - 32, 0, 32, 44));
      EXPECT_EQ(full->imageview()->frame().size, CGSizeMake(22, 22));
    }
    if (!mute->isHidden()) {
      // Beside a shown full-screen button, mute ends at 273 − 5 = 268. With that button hidden it
      // takes the outer place and ends 10 points from the edge, at 310.
      EXPECT_DOUBLE_EQ(maxX(mute), full->isHidden() ? 310 : full->frame().origin.x - 5);
      EXPECT_EQ(mute->imageview()->frame().size, CGSizeMake(24, 24));
    }
    if (!view->playAndPauseButton()->isHidden()) {
      EXPECT_EQ(view->playAndPauseButton()->frame(), CGRectMake(5, 0, 40, 44));
      EXPECT_EQ(view->playAndPauseButton()->imageview()->frame().size.width, 20);
    }
    view->destroy();
  }
}

// The bottom inset adds to the band's height only in the rows with the full-screen toggle on: 44 +
// 34 = 78, but 44 with the toggle off. At the sides the rows fit the inset less 5 points, not
// below zero: 5 and 3 give 0, while 44 gives 39 and a width of 320 − 2 × 39 = 242.
TEST_F(H5VideoPlayViewControlsTest, BandHeightAndSideInsetsTable) {
  struct Case {
    UIEdgeInsets insets;  // top, left, bottom, right
    bool fullScreenToggle;
    double bandHeight, holderX, holderWidth;
  } cases[] = {
      {{0, 0, 0, 0}, false, 44, 0, 320},   {{0, 0, 34, 0}, true, 78, 0, 320}, {{0, 0, 34, 0}, false, 44, 0, 320},
      {{0, 5, 0, 5}, false, 44, 0, 320},   {{0, 3, 0, 0}, false, 44, 0, 320}, {{0, 44, 21, 44}, true, 65, 39, 242},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.insets.left << "/" << c.insets.bottom << "/" << c.fullScreenToggle);
    auto view = makeView();
    view->turnOnFullScreenSwitchButton(c.fullScreenToggle);
    view->showBar();
    view->setSafeAreaInsets(c.insets);  // a shown band stays shown
    // Applies the new insets before the frames are read. Unlike the pass that follows
    // updateLayout(), this one must not put the bars away.
    view->layoutIfNeeded();
    UIView* band = view->bottomBarBackView();
    EXPECT_EQ(band->frame(), CGRectMake(0, 180 - c.bandHeight, 320, c.bandHeight));
    EXPECT_EQ(view->bottomBarView()->frame(), CGRectMake(c.holderX, 0, c.holderWidth, 44));
    // Hidden: just below the view, 44 high whatever the insets.
    view->hideBar();
    // 180 is the view's own height, so the band's top sits on the view's bottom edge. The inset's
    // extra height is dropped as well: a 78-point band goes back to 44.
    EXPECT_EQ(band->frame(), CGRectMake(0, 180, 320, 44));
    view->destroy();
  }
}

TEST_F(H5VideoPlayViewControlsTest, TopBarOnlyInFullScreenWithControls) {
  struct Case {
    const char* options;
    bool fullScreen;
    CGRect frame;
  } cases[] = {
      {R"({"src": "/v.mp4", "title": "Clip"})", true, CGRectMake(0, 0, 320, 50)},
      {R"({"src": "/v.mp4", "title": "Clip"})", false, CGRectMake(0, -50, 320, 0)},
      {R"({"src": "/v.mp4", "title": "Clip", "controls": false})", true, CGRectMake(0, -50, 320, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto view = makeView(c.options);
    view->setFullScreenForTesting(c.fullScreen);
    // Called in every row, so the two hidden frames show that asking for the bars does not bring
    // in the top one unless the view is in full screen and has its controls.
    view->showBar();
    EXPECT_EQ(view->topView()->frame(), c.frame);
    if (c.frame.size.height > 0) {
      EXPECT_EQ(view->backFullButton()->frame(), CGRectMake(20, 5, 40, 40));
      EXPECT_EQ(view->titleLabel()->frame(), CGRectMake(80, 5, 300, 40));
      EXPECT_EQ(view->titleLabel()->text(), "Clip");
    }
    view->destroy();
  }
}

// The two waits of 7.99 and 0.01 seconds bracket the deadline: nothing may happen just before it,
// and the hide must have happened on it. With the second showing at 4 s, the hide falls at 12 s,
// not at the 8 s the first showing set.
TEST_F(H5VideoPlayViewControlsTest, BarsAreHiddenAfterCreationAndHideAgainAtEightSeconds) {
  auto view = makeView();
  UIView* band = view->bottomBarBackView();
  EXPECT_EQ(band->frame().origin.y, 180);
  EXPECT_TRUE(owner->take().empty());

  view->showBar();
  EXPECT_EQ(owner->take(), Strings{"bars shown"});
  EXPECT_EQ(band->frame().origin.y, 136);  // the model is at its end at once
  wait(4);
  view->showBar();  // a second showing starts the 8 s again
  owner->take();
  wait(7.99);
  EXPECT_TRUE(owner->take().empty());
  EXPECT_EQ(band->frame().origin.y, 136);
  wait(0.01);
  EXPECT_EQ(owner->take(), Strings{"bars hidden"});
  EXPECT_EQ(band->frame().origin.y, 180);
  // Long enough for two more 8-second periods, so a timer that repeated, or one left over from the
  // first showing, would be heard here.
  wait(20);
  EXPECT_TRUE(owner->take().empty());
  // A layout pass of the controls puts the bars away without telling the page.
  view->showBar();
  // Drops the "bars shown" event, so that the empty list below speaks for the layout pass alone.
  owner->take();
  view->updateLayout();
  view->layoutIfNeeded();
  EXPECT_EQ(band->frame().origin.y, 180);
  EXPECT_TRUE(owner->take().empty());
}

TEST_F(H5VideoPlayViewControlsTest, DraggingTheSliderHoldsTheBarsShowsTheTimeAndSeeksOnRelease) {
  auto window = makeKeyWindow(nullptr);
  auto view = makeView();
  window->addSubview(view.get());
  ScriptedPlayer* engine = engineOf(*view);
  view->play();
  // The duration of 300 s gives the slider its range; the drag and the 150.7 below both rely on
  // it.
  engine->publishPrepared(300);
  engine->publishState(VLPlaybackStatePlaying);
  view->showBar();
  view->layoutIfNeeded();
  // Clears the calls made by starting playback, so the check after the release sees what the drag
  // itself caused.
  engine->takeCalls();
  owner->take();

  UISlider* slider = view->slider();
  // Asks the slider where its thumb is at value 0 and starts the touch at its centre, because a
  // drag has to begin on the thumb to move it.
  CGRect thumb = slider->thumbRectForBounds(slider->bounds(), slider->trackRectForBounds(slider->bounds()), 0);
  CGPoint start{thumb.origin.x + thumb.size.width / 2, thumb.origin.y + thumb.size.height / 2};
  vor::TouchDriver finger(window.get());
  rt::Ref<UITouch> touch = finger.down(slider, start);
  ASSERT_TRUE(touch);
  // Half the slider's width is about half of the 300 s, which puts the value well above the 100
  // checked below.
  finger.move(touch.get(), slider, {start.x + slider->bounds().size.width / 2, start.y});
  float dragged = slider->value();
  EXPECT_GT(dragged, 100);
  EXPECT_EQ(view->playTimeLabel()->text(), H5VideoPlayView::foramtStringByPosition(static_cast<int64_t>(dragged)));
  // Held: neither the 8 s hide nor the time updates touch the bar meanwhile.
  engine->time = 5;
  wait(12);
  EXPECT_EQ(view->bottomBarBackView()->frame().origin.y, 136);
  EXPECT_EQ(slider->value(), dragged);
  EXPECT_TRUE(owner->take().empty());
  finger.up(touch.get());
  char seek[48];
  // Has to match the text ScriptedPlayer records for a seek, which means the same %g formatting of
  // the same double.
  std::snprintf(seek, sizeof seek, "seek %g", static_cast<double>(dragged));
  // Exactly one call: the moves during the drag sent no seeks of their own, and the release seeks
  // to the value last shown.
  EXPECT_EQ(engine->takeCalls(), Strings{seek});
  EXPECT_TRUE(view->isShowBuffingView());
  // Released: a new 8 s.
  wait(7.99);
  EXPECT_EQ(view->bottomBarBackView()->frame().origin.y, 136);
  wait(0.01);
  EXPECT_EQ(view->bottomBarBackView()->frame().origin.y, 180);

  // The label shows whole seconds, truncated: 150.7 s reads 02:30.
  slider->setValue(150.7f);
  // Setting the value from code sends no action, so the change event is sent by hand to reach the
  // view's handler.
  slider->sendActionsForControlEvents(UIControlEventValueChanged);
  EXPECT_EQ(view->playTimeLabel()->text(), "02:30");
  view->destroy();
}

TEST_F(H5VideoPlayViewControlsTest, TogglesTable) {
  // Set before the view is made, because the new engine is expected to start at the system volume.
  // 0.3 also differs from the 1.0 that unmuting gives, so the two cannot be confused.
  H5SystemVolume::shared().setOutputVolume(0.3f);
  auto view = makeView();
  ScriptedPlayer* engine = engineOf(*view);
  H5SwitchButton* mute = view->muteButton();
  EXPECT_FLOAT_EQ(engine->playbackVolume(), 0.3f);
  // The mute toggle: muted → 0; unmuted → 1.0 whatever the system volume.
  mute->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_TRUE(mute->isOn());
  EXPECT_EQ(engine->playbackVolume(), 0);
  mute->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_FALSE(mute->isOn());
  EXPECT_EQ(engine->playbackVolume(), 1);
  EXPECT_FALSE(view->setting()->isMuted);

  // The centre button plays; the play/pause toggle pauses and plays.
  owner->take();
  view->centerPlayButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  // The first play has to prepare the engine. The replay after the end, further down, expects
  // "play" alone. Volume changes are not among the recorded calls, so the mute toggles above leave
  // no trace here.
  EXPECT_EQ(engine->takeCalls(), (Strings{"prepare", "play"}));
  EXPECT_TRUE(view->playAndPauseButton()->isOn());
  EXPECT_TRUE(view->centerPlayButton()->isHidden());
  engine->publishPrepared(30);
  engine->publishState(VLPlaybackStatePlaying);
  view->playAndPauseButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_FALSE(view->playAndPauseButton()->isOn());
  EXPECT_EQ(engine->takeCalls(), Strings{"pause"});
  EXPECT_EQ(owner->take(), (Strings{"play", "pause"}));

  // After the end the pan is off; replaying from the toggle turns it back on.
  engine->publishFinish(VLFinishReasonPlaybackEnded);
  EXPECT_FALSE(view->directionGesture()->isEnabled());
  view->playAndPauseButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  EXPECT_EQ(engine->takeCalls(), Strings{"play"});
  EXPECT_TRUE(view->directionGesture()->isEnabled());
  EXPECT_TRUE(view->existingOverlay()->isHidden());
  view->destroy();
}

TEST_F(H5VideoPlayViewControlsTest, TheImagesFallBackToTheirBareNames) {
  vor::TempDir dir;
  // Only the bare full-screen image, spelt with a hyphen.
  auto blank = UIImage::imageWithBitmap(vor::RGBABitmap(6, 4));
  ASSERT_TRUE(vor::writePNG(blank.get(), dir.path() + "/full-screen.png").ok());
  // Comes before makeView() so that the buttons look for their images in this directory, which
  // holds the one file.
  UIImage::setResourceDirectory(dir.path());
  auto view = makeView();
  ASSERT_TRUE(view->fullScreenSwitchButton()->offImage());
  // The odd 6 by 4 size identifies the file just written, and shows that the bare name is read at
  // one point per pixel.
  EXPECT_EQ(view->fullScreenSwitchButton()->offImage()->size(), CGSizeMake(6, 4));
  // An image that is missing stays null; the on state does not borrow the off image.
  EXPECT_FALSE(view->fullScreenSwitchButton()->onImage());
  EXPECT_FALSE(view->playAndPauseButton()->offImage());
}

TEST_F(H5VideoPlayViewControlsTest, BufferingIndicatorTable) {
  struct Case {
    const char* options;
    const char* event;  // after a stall
    bool shownAfter;
  } cases[] = {
      {R"({"src": "/v.mp4"})", "", true},
      {R"({"src": "/v.mp4", "show-loading": false})", "", false},
      // A rotation hides it; the next frame change brings it back.
      {R"({"src": "/v.mp4"})", "rotate", false},
      {R"({"src": "/v.mp4"})", "rotate same-frame", false},
      {R"({"src": "/v.mp4"})", "rotate new-frame", true},
      {R"({"src": "/v.mp4"})", "pause", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.event);
    auto view = makeView(c.options);
    view->play();
    engineOf(*view)->publishPrepared(10);
    engineOf(*view)->publishState(VLPlaybackStatePlaying);
    engineOf(*view)->publishLoad(VLLoadStateStalled);
    std::string event = c.event;
    // The event is a set of words: "rotate new-frame" posts the notification and then changes the
    // frame, while an empty event does nothing after the stall.
    if (event.find("rotate") != std::string::npos)
      vor::NotificationCenter::defaultCenter().post(UIApplicationWillChangeStatusBarOrientationNotification);
    // Assigning the frame it already has is not a change, so the hidden indicator stays hidden.
    if (event.find("same-frame") != std::string::npos) view->setFrame(view->frame());
    if (event.find("new-frame") != std::string::npos) view->setFrame(CGRectMake(0, 0, 180, 320));
    if (event == "pause") view->pause();
    EXPECT_EQ(view->isShowBuffingView(), c.shownAfter);
    EXPECT_EQ(ProgressHUD::isVisible(), c.shownAfter);
    if (c.shownAfter) {
      // ProgressHUD has one shared view, so being visible is not enough: its superview tells
      // whether this player is the one showing it.
      EXPECT_EQ(ProgressHUD::sharedView()->superview().get(), view.get());
    }
    // The indicator is shared between the rows, and a row that expects it hidden follows one that
    // leaves it shown, so each view is torn down before the next is made.
    view->destroy();
  }
}

TEST_F(H5VideoPlayViewControlsTest, ThePosterHidesWhenTheEngineCanPlayThrough) {
  vor::TempDir dir;
  auto red = UIImage::imageWithBitmap(vor::RGBABitmap(8, 8));
  ASSERT_TRUE(vor::writePNG(red.get(), dir.path() + "/poster.png").ok());
  auto view = makeView(R"({"src": "/v.mp4", "poster": ")" + dir.path() + R"(/poster.png", "object-fit": "cover"})");
  UIImageView* poster = view->thumbImageView();
  ASSERT_TRUE(poster);
  EXPECT_EQ(view->subviews()[1].get(), poster);  // just above the picture
  EXPECT_EQ(poster->contentMode(), UIViewContentModeScaleAspectFill);
  // Playable alone must leave the poster up; it goes once PlaythroughOK is set as well.
  engineOf(*view)->publishLoad(VLLoadStatePlayable);
  EXPECT_FALSE(poster->isHidden());
  engineOf(*view)->publishLoad(VLLoadStatePlayable | VLLoadStatePlaythroughOK);
  EXPECT_TRUE(poster->isHidden());
  // With autoplay from creation there is none, until autoplay is turned off.
  auto autoplay = makeView(R"({"src": "/v.mp4", "autoplay": true, "poster": "/p.png"})");
  EXPECT_FALSE(autoplay->thumbImageView());
  autoplay->setControlValue("/p2.png", "poster");
  EXPECT_FALSE(autoplay->thumbImageView());
  // The order matters: autoplay goes off first, then a poster is set. The same poster call made
  // while autoplay was on, just above, created no image view.
  autoplay->setControlValue(false, "autoplay");
  autoplay->setControlValue("/p3.png", "poster");
  EXPECT_TRUE(autoplay->thumbImageView());
  view->destroy();
  autoplay->destroy();
  // The poster reads run on global queues.
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
  loop().runUntilIdle();
}

// The real engine: a generated 2 s clip played to its end.
TEST_F(H5VideoPlayViewControlsTest, PlaysAGeneratedClipToItsEndOnTheRealEngine) {
  // Has to come before the view is made, since the factory decides which engine the view gets.
  H5VideoPlayView::setEngineFactoryForTesting(nullptr);
  VLPlayer::setLogLevel(-8);
  std::string clip = vor::media::testing::fixture("video_only.mp4");
  ASSERT_FALSE(clip.empty());
  vor::Json o{{"src", clip}, {"title", "video_only.mp4"}, {"show-mute-btn", true}};
  auto view = H5VideoPlayView::playViewWithFrame(CGRectMake(0, 0, 320, 180), H5VideoPlaySetting::settingWithOptions(&o));
  // This view is not built by makeView(), so the owner is attached here; without it no events
  // would be recorded.
  view->setDelegate(owner.get());
  view->layoutIfNeeded();
  view->play();

  // The engine's threads run in real time; the view's time updates on the virtual
  // clock, a quarter second per round.
  auto pumpUntil = [&](const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + kHangBound;
    // The limit is in real time, so a stuck engine fails the test instead of hanging it, however
    // far the virtual clock has moved.
    while (!done() && std::chrono::steady_clock::now() < limit) {
      loop().runUntil(done, vor::seconds(0.05));
      loop().advance(vor::seconds(0.25));
    }
    // Asks once more, so a condition met in the very last round still counts.
    return done();
  };
  // Searches the events without taking them. The whole history has to stay in place, because the
  // checks at the end look at its first entry.
  auto has = [&](const std::string& e) {
    return std::find(owner->events.begin(), owner->events.end(), e) != owner->events.end();
  };
  ASSERT_TRUE(pumpUntil([&] { return view->videoPlayer()->statsForTesting().presentedFrames > 3; }));
  EXPECT_TRUE(view->isPlaying());
  EXPECT_EQ(view->durationLabel()->text(), "00:02");
  view->showBar();
  if (const char* dir = std::getenv("VOR_RENDER_DIR")) {
    auto png = vor::renderView(view.get(), 2);
    ASSERT_TRUE(vor::writePNG(png.get(), std::string(dir) + "/player-controls.png").ok());
  }
  ASSERT_TRUE(pumpUntil([&] { return has("ended"); }));
  EXPECT_EQ(owner->events.front(), "play");
  // Playback runs in real time but the updates are sampled on the virtual clock, so which whole
  // second gets reported varies from run to run; either one will do.
  EXPECT_TRUE(has("time 1/2") || has("time 2/2"));
  EXPECT_FALSE(has("error"));
  EXPECT_FALSE(view->isPlaying());
  EXPECT_FALSE(view->isPeriodicUpdateRunning());
  // Fatal on purpose: the lines below dereference the overlay.
  ASSERT_TRUE(view->existingOverlay());
  EXPECT_FALSE(view->existingOverlay()->isHidden());
  EXPECT_EQ(view->existingOverlay()->playDuration()->text(), "00:02");
  if (const char* dir = std::getenv("VOR_RENDER_DIR")) {
    auto png = vor::renderView(view.get(), 2);
    ASSERT_TRUE(vor::writePNG(png.get(), std::string(dir) + "/player-ended.png").ok());
  }
  view->destroy();
}

}  // namespace
