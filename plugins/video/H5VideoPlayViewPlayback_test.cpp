// The player's playback core against a scripted engine: the state machine as tables of
// steps (page operations and engine reports), time on the virtual clock.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/UIApplication.h"
#include "plugins/video/testing/PlayViewFixture.h"

namespace {

using vor::video::testing::PlayViewFixture;
using vor::video::testing::ScriptedPlayer;
using Strings = std::vector<std::string>;

class H5VideoPlayViewPlaybackTest : public PlayViewFixture {
 protected:
  // Runs space-separated steps on the view:
  //   play pause stop seek:<t> hide show resign active layout   the page, the core, the app
  //   prepared:<duration> state:<n> load:<n> finish:<n> time:<t>  the engine reports
  //   turn                                                       the main loop's next turn
  //   wait:<seconds>                                             virtual time passes
  void run(H5VideoPlayView& view, const std::string& steps) {
    std::istringstream in(steps);
    std::string step;
    while (in >> step) {
      auto colon = step.find(':');
      std::string name = step.substr(0, colon);
      double arg = colon == std::string::npos ? 0 : std::stod(step.substr(colon + 1));
      ScriptedPlayer* e = engineOf(view);
      if (name == "play") view.play();
      else if (name == "pause") view.pause();
      else if (name == "stop") view.stop();
      else if (name == "seek") view.seek(static_cast<float>(arg));
      else if (name == "hide") view.qx_setHidden(true);
      else if (name == "show") view.qx_setHidden(false);
      else if (name == "layout") view.onLayout_();
      else if (name == "resign")
        vor::NotificationCenter::defaultCenter().post(UIApplicationWillResignActiveNotification);
      else if (name == "active")
        vor::NotificationCenter::defaultCenter().post(UIApplicationDidBecomeActiveNotification);
      else if (name == "prepared") e->publishPrepared(arg);
      else if (name == "state") e->publishState(static_cast<VLPlaybackState>(arg));
      else if (name == "load") e->publishLoad(static_cast<int>(arg));
      else if (name == "finish") e->publishFinish(static_cast<VLFinishReason>(arg));
      else if (name == "time") e->time = arg;
      else if (name == "turn") loop().runUntilIdle();
      else if (name == "wait") loop().advance(vor::seconds(arg));
      else ADD_FAILURE() << "unknown step " << step;
    }
  }
};

TEST_F(H5VideoPlayViewPlaybackTest, StateMachineTable) {
  struct Case {
    const char* steps;
    Strings engineCalls;  // of the current engine, since it was built
    Strings events;
    bool playing, updating, buffering, toggleOn;
    size_t enginesBuilt = 1;
  } cases[] = {
      // The first play prepares (with the indicator) and plays.
      {"play", {"prepare", "play"}, {"play"}, false, false, true, true},
      {"play prepared:30 state:1", {"prepare", "play"}, {"play"}, true, true, false, true},
      // Playing again reports "play" again without touching the engine.
      {"play prepared:30 state:1 play", {"prepare", "play"}, {"play", "play"}, true, true, false, true},
      {"play prepared:30 state:1 state:2", {"prepare", "play"}, {"play"}, false, false, false, true},
      // Interrupted stops the updates but not the playing flag.
      {"play prepared:30 state:1 state:3", {"prepare", "play"}, {"play"}, true, false, false, true},
      {"play prepared:30 state:1 state:0", {"prepare", "play"}, {"play"}, true, false, false, true},
      {"play prepared:30 state:1 pause", {"prepare", "play", "pause"}, {"play", "pause"}, true, true, false, false},
      // A stall shows the indicator and reports waiting; playthrough hides it.
      {"play prepared:30 state:1 load:4", {"prepare", "play"}, {"play", "waiting"}, true, true, true, true},
      {"play prepared:30 state:1 load:4 load:2", {"prepare", "play"}, {"play", "waiting"}, true, true, false, true},
      // Stop: a new engine at the start, nothing playing, nothing updating.
      {"play prepared:30 state:1 stop", {}, {"play", "bars hidden"}, false, false, false, false, 2},
      // An engine error; the next play rebuilds the engine first.
      {"play prepared:30 state:1 finish:1", {"prepare", "play"}, {"play", "error"}, false, false, false, false},
      {"play prepared:30 state:1 finish:1 play", {"prepare", "play"}, {"play", "error", "bars hidden", "play"}, false,
       false, true, true, 2},
      // Stopped by the user: only the updates stop.
      {"play prepared:30 state:1 finish:2", {"prepare", "play"}, {"play"}, true, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    engines.clear();
    auto view = makeView();
    owner->take();
    run(*view, c.steps);
    EXPECT_EQ(engines.size(), c.enginesBuilt);
    EXPECT_EQ(engineOf(*view)->calls, c.engineCalls);
    EXPECT_EQ(owner->take(), c.events);
    EXPECT_EQ(view->isPlaying(), c.playing);
    EXPECT_EQ(view->isPeriodicUpdateRunning(), c.updating);
    EXPECT_EQ(view->isShowBuffingView(), c.buffering);
    EXPECT_EQ(ProgressHUD::isVisible(), c.buffering);
    EXPECT_EQ(view->playAndPauseButton()->isOn(), c.toggleOn);
    view->destroy();
  }
}

TEST_F(H5VideoPlayViewPlaybackTest, PendingSeekTable) {
  struct Case {
    const char* options;
    const char* steps;
    Strings beforeTurn, afterTurn;  // seeks the engine got
    bool buffering;
  } cases[] = {
      // Before the first play: applied on the turn after the first playing state.
      {R"({"src": "/v.mp4"})", "seek:5 play prepared:30 state:1", {}, {"seek 5"}, false},
      // A second seek replaces the first.
      {R"({"src": "/v.mp4"})", "seek:5 seek:7 play prepared:30 state:1", {}, {"seek 7"}, false},
      // The initial time first, the pending seek one turn later.
      {R"({"src": "/v.mp4", "initial-time": 3})", "seek:5 play prepared:30 state:1", {"seek 3"}, {"seek 3", "seek 5"},
       true},
      // While playing: at once, with the indicator.
      {R"({"src": "/v.mp4"})", "play prepared:30 state:1 seek:9", {"seek 9"}, {"seek 9"}, true},
      // Paused: kept for the next playing state.
      {R"({"src": "/v.mp4"})", "play prepared:30 state:1 state:2 seek:4", {}, {}, false},
      {R"({"src": "/v.mp4"})", "play prepared:30 state:1 state:2 seek:4 state:1", {}, {"seek 4"}, false},
  };
  auto seeks = [](const Strings& calls) {
    Strings out;
    for (const auto& c : calls)
      if (c.rfind("seek", 0) == 0) out.push_back(c);
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.steps);
    auto view = makeView(c.options);
    run(*view, c.steps);
    EXPECT_EQ(seeks(engineOf(*view)->calls), c.beforeTurn);
    EXPECT_EQ(view->isShowBuffingView(), c.buffering);
    loop().runUntilIdle();
    EXPECT_EQ(seeks(engineOf(*view)->calls), c.afterTurn);
    view->destroy();
  }
}

TEST_F(H5VideoPlayViewPlaybackTest, TimeTextForms) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "00:00"}, {9, "00:09"}, {65, "01:05"}, {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"}};
  for (auto& [s, text] : cases) EXPECT_EQ(H5VideoPlayView::foramtStringByPosition(s), text) << s;
}

TEST_F(H5VideoPlayViewPlaybackTest, TimeUpdatesRunFourTimesASecondOnTheVirtualClock) {
  struct Case {
    const char* options;
    const char* steps;
    Strings reports;
  } cases[] = {
      // 9.5 s reports 10; the engine's 29.6 s total reports 30.
      {R"({"src": "/v.mp4"})", "time:9.5 play prepared:29.6 state:1 wait:1",
       {"time 10/30", "time 10/30", "time 10/30", "time 10/30"}},
      // The setting's duration is truncated: 30.9 gives 30.
      {R"({"src": "/v.mp4", "duration": 30.9})", "time:2.4 play prepared:60 state:1 wait:0.5",
       {"time 2/30", "time 2/30"}},
      // Nothing while paused; the first report comes a quarter second after resuming.
      {R"({"src": "/v.mp4"})", "play prepared:10 state:1 wait:0.5 state:2 wait:2 state:1 wait:0.24",
       {"time 0/10", "time 0/10"}},
      // A stream under 1 s reports whole seconds of updates and no total, then the time.
      {R"({"src": "rtmp://h/live"})", "time:0.5 play prepared:0 state:1 wait:1.25 time:2.6 wait:0.25",
       {"time 0/0", "time 0/0", "time 0/0", "time 1/0", "time 1/0", "time 3/0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + " " + c.steps);
    auto view = makeView(c.options);
    run(*view, c.steps);
    Strings reports;
    for (const auto& e : owner->take())
      if (e.rfind("time", 0) == 0) reports.push_back(e);
    EXPECT_EQ(reports, c.reports);
    view->destroy();
  }
  // The labels and the slider follow the reports.
  auto view = makeView();
  run(*view, "time:65.4 play prepared:3725 state:1 wait:0.25");
  EXPECT_EQ(view->playTimeLabel()->text(), "01:05");
  EXPECT_EQ(view->durationLabel()->text(), "1:02:05");
  EXPECT_EQ(view->slider()->value(), 65);
  EXPECT_EQ(view->slider()->maximumValue(), 3725);
  EXPECT_TRUE(view->slider()->isEnabled());
}

TEST_F(H5VideoPlayViewPlaybackTest, EndOfPlaybackTable) {
  struct Case {
    bool loop, centre, stream;
    bool repeatShown, ended;
  } cases[] = {
      {false, true, false, true, true},  {false, false, false, false, true}, {true, true, false, false, true},
      {true, false, false, false, true}, {false, true, true, false, false},  {true, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "loop " << c.loop << " centre " << c.centre << " stream " << c.stream);
    vor::Json o{{"src", c.stream ? "rtsp://h/live" : "/v.mp4"},
                {"loop", c.loop},
                {"show-center-play-btn", c.centre},
                {"initial-time", 2}};
    auto view = makeView(o.dump());
    run(*view, "play prepared:42 state:1 turn time:42");
    ScriptedPlayer* engine = engineOf(*view);
    engine->takeCalls();
    owner->take();
    run(*view, "finish:0");
    EXPECT_EQ(owner->take(), (c.ended ? Strings{"bars hidden", "ended"} : Strings{}));
    H5VideoPlayOverlayView* overlay = view->existingOverlay();
    EXPECT_EQ(overlay && !overlay->isHidden(), c.repeatShown);
    if (c.repeatShown) {
      EXPECT_EQ(overlay->playDuration()->text(), "00:42");
    }
    EXPECT_TRUE(view->centerPlayButton()->isHidden());
    EXPECT_FALSE(view->playAndPauseButton()->isOn());
    EXPECT_FALSE(view->isPlaying());
    EXPECT_FALSE(view->isPeriodicUpdateRunning());
    // The pan is off until the next play; the controls are back at the start.
    EXPECT_EQ(view->directionGesture()->isEnabled(), c.stream);
    EXPECT_EQ(view->isFirst(), !c.stream);
    // Loop: replayed at exactly 1.0 s of virtual time, and the initial time again.
    run(*view, "wait:0.99");
    EXPECT_EQ(engine->takeCalls(), Strings{});
    run(*view, "wait:0.01");
    if (c.loop && !c.stream) {
      EXPECT_EQ(engine->takeCalls(), Strings{"play"});
      EXPECT_EQ(owner->take(), Strings{"play"});
      EXPECT_TRUE(view->directionGesture()->isEnabled());
      run(*view, "state:1");
      EXPECT_EQ(engine->takeCalls(), Strings{"seek 2"});
    } else {
      EXPECT_EQ(engine->takeCalls(), Strings{});
    }
    view->destroy();
  }
}

TEST_F(H5VideoPlayViewPlaybackTest, PlayWithoutAnEngineAnswersFileNotFound) {
  for (const char* options : {R"({"controls": true})", R"({"src": "/v.mp4"})"}) {
    SCOPED_TRACE(options);
    auto view = makeView(options);
    if (view->videoPlayer()) view->destroy();
    owner->take();
    view->play();
    EXPECT_EQ(owner->take(), Strings{"error -1 file not found"});
    EXPECT_FALSE(view->playAndPauseButton()->isOn());
  }
}

TEST_F(H5VideoPlayViewPlaybackTest, HiddenAndActivityTable) {
  struct Case {
    const char* steps;
    Strings calls;  // after "prepare", "play"
    bool playing;
  } cases[] = {
      // Hidden while playing: paused, and resumed when shown.
      {"hide state:2 show state:1", {"pause", "play"}, true},
      {"hide state:2", {"pause"}, false},
      // Hidden while paused: shown, still paused.
      {"state:2 hide show", {}, false},
      {"resign state:2 active state:1", {"pause", "play"}, true},
      {"state:2 resign active", {}, false},
      // Stopped, then the application leaves and comes back: it stays stopped.
      {"stop resign active", {}, false},
      {"resign stop active", {}, false},
      // The engine failed: nothing to pause when the application leaves, nothing to
      // restart when it comes back.
      {"finish:1 resign active", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    auto view = makeView();
    run(*view, "play prepared:30 state:1");
    ScriptedPlayer* first = engineOf(*view);
    first->takeCalls();
    run(*view, c.steps);
    Strings calls = engineOf(*view) == first ? first->takeCalls() : engineOf(*view)->takeCalls();
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(view->isPlaying(), c.playing);
    view->destroy();
  }
}

TEST_F(H5VideoPlayViewPlaybackTest, AutoplayStartsAtTheFirstLayoutAndAfterEachStop) {
  auto view = makeView(R"({"src": "/v.mp4", "autoplay": true})");
  EXPECT_FALSE(view->centerPlayButton());  // never one with autoplay from creation
  run(*view, "layout");
  EXPECT_EQ(owner->take(), (Strings{"layout", "play"}));
  run(*view, "prepared:10 state:1 layout");
  EXPECT_EQ(owner->take(), Strings{"layout"});
  run(*view, "stop layout");
  EXPECT_EQ(owner->take(), (Strings{"bars hidden", "layout", "play"}));
  EXPECT_EQ(engineOf(*view)->calls, (Strings{"prepare", "play"}));
}

TEST_F(H5VideoPlayViewPlaybackTest, ControlValueTable) {
  H5SystemVolume::shared().setOutputVolume(0.4f);
  struct Case {
    const char* key;
    vor::Json value;
    const char* check;  // what to look at
    std::string expected;
  } cases[] = {
      {"src", "/v.mp4", "engines", "1"},  // the same source: nothing
      {"src", "/w.mp4", "engines", "2"},
      {"src", 5, "engines", "1"},
      {"muted", true, "volume", "0.0"},
      {"muted", false, "volume", "1.0"},  // not the system's 0.4
      {"muted", "yes", "volume", "0.4"},  // a text is not a number
      {"duration", 90.7, "duration label", "01:30"},
      {"duration", "90", "duration label", "0:00:00"},
      {"object-fit", "fill", "scaling", std::to_string(VLScalingModeFill)},
      {"objectFit", "cover", "scaling", std::to_string(VLScalingModeAspectFill)},
      {"object-fit", "stretch", "scaling", std::to_string(VLScalingModeAspectFit)},
      {"object-fit", 1, "scaling", std::to_string(VLScalingModeAspectFit)},
      {"show-play-btn", false, "play button hidden", "1"},
      {"show-play-btn", "0", "play button hidden", "0"},
      {"controls", 0, "band hidden", "1"},
      {"show-progress", false, "slider hidden", "1"},
      {"loop", 1, "loop", "1"},
      {"show-loading", "false", "loading", "0"},
      {"show-loading", vor::Json::object(), "loading", "1"},
      {"direction", 90.5, "direction", "90"},
      {"no-such-key", 1, "engines", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
    engines.clear();
    auto view = makeView();
    view->setControlValue(c.value, c.key);
    std::string got;
    const std::string what = c.check;
    char volume[16];
    std::snprintf(volume, sizeof volume, "%.1f", engineOf(*view)->playbackVolume());
    if (what == "engines") got = std::to_string(engines.size());
    else if (what == "volume") got = volume;
    else if (what == "duration label") got = view->durationLabel()->text();
    else if (what == "scaling") got = std::to_string(engineOf(*view)->scalingMode());
    else if (what == "play button hidden") got = std::to_string(view->playAndPauseButton()->isHidden());
    else if (what == "band hidden") got = std::to_string(view->bottomBarBackView()->isHidden());
    else if (what == "slider hidden")
      got = std::to_string(view->slider()->isHidden() && view->playTimeLabel()->isHidden() &&
                           view->durationLabel()->isHidden());
    else if (what == "loop") got = std::to_string(view->setting()->isLoop);
    else if (what == "loading") got = std::to_string(view->setting()->isShowLoading);
    else if (what == "direction") got = std::to_string(view->setting()->direction);
    EXPECT_EQ(got, c.expected);
    view->destroy();
  }
}

TEST_F(H5VideoPlayViewPlaybackTest, ANewSourceStopsRebuildsAndPlaysWithAutoplay) {
  auto view = makeView(R"({"src": "/v.mp4", "autoplay": true})");
  run(*view, "layout prepared:10 state:1");
  owner->take();
  view->setControlValue("/w.mp4", "src");
  ASSERT_EQ(engines.size(), 2u);
  EXPECT_EQ(engines[0]->calls.back(), "shutdown");
  EXPECT_EQ(engineOf(*view)->contentURL(), "file:///w.mp4");
  EXPECT_EQ(engineOf(*view)->calls, (Strings{"prepare", "play"}));
  EXPECT_EQ(owner->take(), (Strings{"bars hidden", "play"}));
  // A late report of the old engine reaches nobody.
  engines[0]->publishState(VLPlaybackStatePaused);
  EXPECT_TRUE(owner->take().empty());
}

TEST_F(H5VideoPlayViewPlaybackTest, CentreButtonFollowsItsOptionOnlyBeforeDataArrives) {
  auto view = makeView(R"({"src": "/v.mp4", "show-center-play-btn": false})");
  ASSERT_TRUE(view->centerPlayButton());
  EXPECT_TRUE(view->centerPlayButton()->isHidden());
  view->setControlValue(true, "show-center-play-btn");
  EXPECT_FALSE(view->centerPlayButton()->isHidden());
  engineOf(*view)->playable = 1.5;
  view->setControlValue(false, "show-center-play-btn");
  EXPECT_FALSE(view->centerPlayButton()->isHidden());
  EXPECT_FALSE(view->setting()->isShowCenterPlayBtn);
}

TEST_F(H5VideoPlayViewPlaybackTest, DanmakuQueue) {
  struct Case {
    const char* options;
    bool switchOn;
    const char* steps;  // before the danmaku is sent
    size_t queued, shown;
  } cases[] = {
      {R"({"src": "/v.mp4"})", true, "", 0, 0},                          // danmaku disabled: dropped
      {R"({"src": "/v.mp4", "enable-danmu": true})", false, "", 0, 0},  // switched off: dropped
      {R"({"src": "/v.mp4", "enable-danmu": true})", true, "", 2, 0},   // not playing: queued
      // Playing: shown at once (the one without text shows nothing).
      {R"({"src": "/v.mp4", "enable-danmu": true})", true, "play prepared:9 state:1 turn", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options + std::string(" ") + c.steps);
    auto view = makeView(c.options);
    view->danmuSwitchView()->setSelected(c.switchOn);
    run(*view, c.steps);
    view->sendDanmaku({{"text", "hello"}, {"color", "#ff0000"}});
    view->sendDanmaku({{"color", "#ff0000"}});
    EXPECT_EQ(view->dumaCount(), c.queued);
    loop().advance(vor::seconds(1));
    if (c.shown) {
      const auto& shown = view->danmakuManager()->danmakuView()->shownForTesting();
      ASSERT_EQ(shown.size(), c.shown);
      EXPECT_EQ(static_cast<DemoDanmakuModel*>(shown[0].danmaku.get())->text, "hello");
    }
    view->destroy();
  }
  // "danmu-list" from creation shows at the first play, even with danmaku disabled; the
  // queue empties on the next turn.
  auto view = makeView(R"({"src": "/v.mp4", "danmu-list": [{"text": "a", "time": 1}, {"text": "b"}]})");
  EXPECT_EQ(view->dumaCount(), 2u);
  run(*view, "play");
  EXPECT_EQ(view->dumaCount(), 2u);
  run(*view, "turn");
  EXPECT_EQ(view->dumaCount(), 0u);
  loop().advance(vor::seconds(2));
  EXPECT_EQ(view->danmakuManager()->danmakuView()->shownForTesting().size(), 2u);
  view->appendDuma(vor::Json::array({{{"text", "c"}}}));
  EXPECT_EQ(view->dumaCount(), 1u);
  view->clearDanmaku();
  EXPECT_EQ(view->dumaCount(), 0u);
  view->destroy();
  // The queue of a player that does not play is bounded as the danmaku view's is.
  auto waiting = makeView(R"({"src": "/v.mp4", "enable-danmu": true})");
  waiting->danmuSwitchView()->setSelected(true);
  waiting->appendDuma(vor::Json(std::vector<vor::Json>(DanmakuView::kMaxWaiting - 1, vor::Json{{"text", "d"}})));
  waiting->sendDanmaku({{"text", "last"}});
  waiting->sendDanmaku({{"text", "past"}});
  EXPECT_EQ(waiting->dumaCount(), DanmakuView::kMaxWaiting);
  waiting->destroy();
}

TEST_F(H5VideoPlayViewPlaybackTest, DestroyLetsEverythingGo) {
  auto& center = vor::NotificationCenter::defaultCenter();
  size_t before = center.observerCountForTesting();
  rt::WeakRef<H5VideoPlayView> weak;
  {
    auto window = makeKeyWindow(nullptr);
    auto view = makeView(R"({"src": "/v.mp4", "loop": true})");
    window->addSubview(view.get());
    weak = view.get();
    run(*view, "play prepared:5 state:1 finish:0");  // a loop replay is due in 1 s
    view->showBar();                                 // a hide is due in 8 s
    view->destroy();
    EXPECT_FALSE(view->superview());
    EXPECT_FALSE(view->videoPlayer());
    EXPECT_EQ(engines[0]->calls.back(), "shutdown");
    EXPECT_EQ(center.observerCountForTesting(), before);
  }
  owner->take();
  loop().advance(vor::seconds(10));
  EXPECT_FALSE(weak.lock());
  EXPECT_TRUE(owner->take().empty());
}

}  // namespace
