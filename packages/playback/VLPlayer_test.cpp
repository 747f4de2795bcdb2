// The player on local fixture files: playing every kind to the end, the guarantees
// the player view relies on, seeking, errors and shutdown.
#include "packages/playback/VLPlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "packages/playback/testing/PlayerTestSupport.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/ui/Renderer.h"

namespace vor::playback::testing {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;
namespace {

using namespace std::chrono_literals;

class VLPlayerTest : public PlayerTest {};

// Covers several containers and codecs, with and without video. A natural end must leave the
// player paused at its end, with the whole clip counted as playable.
TEST_F(VLPlayerTest, PlaysEveryKindToTheEnd) {
  struct Row {
    const char* name;
    double duration;
    bool video;
  };
  const Row rows[] = {
      {"h264_aac.mp4", 3, true},     {"h264_aac_faststart.mp4", 3, true},
      {"flv1_mp3.flv", 2, true},     {"hevc_aac.ts", 2, true},
      {"audio.mp3", 2, false},       {"audio.aac", 2, false},
      {"video_only.mp4", 2, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto p = makePlayer(fixture(row.name));
    ASSERT_TRUE(p);
    Recorder r(p.get());
    // At rate 8 a 3-second clip plays in about 0.4 s, which keeps the loop over all fixtures
    // short.
    p->setPlaybackRate(8);
    p->prepareToPlay();
    p->play();
    ASSERT_TRUE(pumpUntil([&] { return r.finished(); })) << r.describe();
    EXPECT_TRUE(r.finished(VLFinishReasonPlaybackEnded)) << r.describe();
    EXPECT_TRUE(r.sawLoad(VLLoadStatePlayable | VLLoadStatePlaythroughOK)) << r.describe();
    EXPECT_NEAR(p->duration(), row.duration, 0.25);
    // Running out of media gives Paused; Stopped is what an explicit stop() gives, as a later test
    // checks.
    EXPECT_EQ(p->playbackState(), VLPlaybackStatePaused);
    EXPECT_FALSE(p->isPlaying());
    EXPECT_NEAR(p->currentPlaybackTime(), p->duration(), 0.3);
    EXPECT_NEAR(p->playableDuration(), p->duration(), 0.3);
    auto frame = p->view()->currentFrame();
    // An audio-only file must leave the view without a picture. The block below tests the pointer
    // again because a failed EXPECT does not end the test.
    EXPECT_EQ(frame != nullptr, row.video);
    if (row.video && frame) {
      EXPECT_EQ(frame->width(), 160);
      EXPECT_EQ(frame->height(), 120);
      EXPECT_GT(p->statsForTesting().presentedFrames, 0);
    }
  }
}

// A play() issued before the input is open must be remembered and take effect after preparation,
// without a second call.
TEST_F(VLPlayerTest, PlayRightAfterPrepareStartsOncePrepared) {
  auto p = makePlayer(fixture("h264_aac.mp4"));
  Recorder r(p.get());
  p->prepareToPlay();
  p->play();
  // The main loop has not been pumped since prepareToPlay(), so the flag must still be false
  // however far the engine has got on its own threads.
  EXPECT_FALSE(p->isPreparedToPlay());
  ASSERT_TRUE(pumpUntil([&] { return p->isPlaying(); })) << r.describe();
  // find() gives an index into the recorded events, negative when nothing matches, so it is
  // checked before being used as a subscript.
  int first = r.find("state");
  ASSERT_GE(first, 0);
  EXPECT_EQ(r.events[first].playbackState, VLPlaybackStatePlaying);
  EXPECT_TRUE(r.events[first].prepared);
  // Observers must hear of the preparation before the first change of playback state.
  EXPECT_LT(r.find("prepared"), first);
  EXPECT_TRUE(p->waitForTesting([](const EngineStats& s) { return s.position > 0.2; }, kHangBound));
}

// Position, volume and rate set before the input opens must read back at once and then apply to
// playback, while duration and playable duration stay 0 until the media is known.
TEST_F(VLPlayerTest, ValuesSetBeforePreparationAreKept) {
  auto p = makePlayer(fixture("h264_aac.mp4"));
  EXPECT_EQ(p->duration(), 0);
  EXPECT_EQ(p->currentPlaybackTime(), 0);
  EXPECT_EQ(p->playableDuration(), 0);
  p->setCurrentPlaybackTime(1.5);
  p->setPlaybackVolume(0.25f);
  p->setPlaybackRate(2);
  EXPECT_EQ(p->currentPlaybackTime(), 1.5);
  EXPECT_EQ(p->playbackVolume(), 0.25f);
  EXPECT_EQ(p->playbackRate(), 2.0f);

  Recorder r(p.get());
  p->prepareToPlay();
  ASSERT_TRUE(pumpUntil([&] { return p->isPreparedToPlay() && p->statsForTesting().presentedFrames > 0; }));
  // The first picture shown must already be the one at 1.5, so the stored position takes effect
  // before anything from the start of the clip is presented.
  EXPECT_NEAR(p->statsForTesting().firstPresentedPtsOfSerial, 1.5, 0.041);
  EXPECT_NEAR(p->currentPlaybackTime(), 1.5, 0.05);
  // Preparation alone shows a picture but does not start playback; that waits for play().
  EXPECT_EQ(p->playbackState(), VLPlaybackStatePaused);

  p->play();
  ASSERT_TRUE(p->waitForTesting([](const EngineStats& s) { return s.position > 1.9; }, kHangBound));
  // The fixture's tone peaks at 1/8 of full scale; a quarter of that is left.
  double peak = p->statsForTesting().audioPeak;
  // 0.125 x 0.25 is about 0.031, inside these bounds; the unscaled peak of 0.125 would be far
  // outside.
  EXPECT_GT(peak, 0.02);
  EXPECT_LT(peak, 0.04);
  EXPECT_EQ(p->playbackRate(), 2.0f);
}

TEST_F(VLPlayerTest, VolumeAndGainScaleTheSamples) {
  struct Row {
    float volume;
    int vol;  // player option, 1/256
    double peak;
  };
  // The expected peak is 0.125 x volume x vol / 256: volume 1 with vol 512 gives 0.25, and volume
  // 0.5 with vol 256 gives 0.0625. Volume 0 must stay silent even when the gain doubles.
  const Row rows[] = {{1, 256, 0.125}, {0.5f, 256, 0.0625}, {1, 512, 0.25}, {0, 256, 0}, {0, 512, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.volume << " x " << row.vol);
    auto p = makePlayer(fixture("audio.mp3"), true,
                        [&](VLPlayerOptions& o) { o.setPlayerOptionIntValue("vol", row.vol); });
    p->setPlaybackVolume(row.volume);
    p->setPlaybackRate(4);
    p->prepareToPlay();
    p->play();
    ASSERT_TRUE(p->waitForTesting([](const EngineStats& s) { return s.position > 0.8; }, kHangBound));
    double peak = p->statsForTesting().audioPeak;
    // The tolerance is relative, 15% of the expected peak, so it would shrink to nothing for 0;
    // silence is compared exactly instead.
    if (row.peak == 0)
      EXPECT_EQ(peak, 0);
    else
      EXPECT_NEAR(peak, row.peak, row.peak * 0.15);
  }
}

TEST_F(VLPlayerTest, LoadStateAfterBufferingAndAroundSeeks) {
  auto p = makePlayer(fixture("h264_aac.mp4"));
  Recorder r(p.get());
  p->prepareToPlay();
  p->play();
  // 3 is Playable (1) and PlaythroughOK (2) together, without Stalled (4).
  ASSERT_TRUE(pumpUntil([&] { return p->loadState() == 3 && p->isPlaying(); })) << r.describe();

  struct Seek {
    double to;
    VLPlaybackState during;
  };
  // The order matters: the jump to 2.0 goes forward from the start of the clip, and the one to 0.5
  // then goes back from there, so both seeking states are seen.
  for (Seek s : {Seek{2.0, VLPlaybackStateSeekingForward}, Seek{0.5, VLPlaybackStateSeekingBackward}}) {
    SCOPED_TRACE(s.to);
    // Searching from this index keeps events of the initial start, or of the previous seek, from
    // matching.
    const size_t mark = r.events.size();
    p->setCurrentPlaybackTime(s.to);
    ASSERT_TRUE(pumpUntil([&] { return r.find("state", mark, [](const Event& e) { return e.playbackState == 1; }) >= 0; }))
        << r.describe();
    int seeking = r.find("state", mark);
    int load = r.find("load", mark);
    // The first state event after the mark announces the seek, and the next one its end. The load
    // event must come before that second one, so observers know there is enough data before
    // playing resumes.
    int resumed = r.find("state", seeking + 1);
    ASSERT_GE(seeking, 0);
    ASSERT_GE(load, 0);
    EXPECT_EQ(r.events[seeking].playbackState, s.during);
    EXPECT_TRUE(r.events[load].loadState & VLLoadStatePlaythroughOK);
    EXPECT_LT(load, resumed);
    EXPECT_EQ(r.events[resumed].playbackState, VLPlaybackStatePlaying);
    // While the seek is still under way the reported time is already the target, so a progress
    // display does not jump back.
    EXPECT_NEAR(r.events[seeking].currentTime, s.to, 0.01);
  }
}

TEST_F(VLPlayerTest, SeeksLandOnTheTargetOnlyWhenAccurate) {
  // The fixture has a keyframe every second.
  for (bool accurate : {true, false}) {
    SCOPED_TRACE(accurate ? "accurate" : "keyframe");
    auto p = makePlayer(fixture("h264_aac.mp4"), accurate);
    Recorder r(p.get());
    p->prepareToPlay();
    ASSERT_TRUE(pumpUntil([&] { return p->isPreparedToPlay() && p->statsForTesting().presentedFrames > 0; }));
    const size_t mark = r.events.size();
    p->setCurrentPlaybackTime(1.5);
    // Nothing was played here, so a finished seek returns to Paused (2), not Playing.
    ASSERT_TRUE(pumpUntil([&] { return r.find("state", mark, [](const Event& e) { return e.playbackState == 2; }) >= 0; }))
        << r.describe();
    // With keyframes at 1.0 and 2.0, a target of 1.5 is 0.5 from either. The inexact case accepts
    // both neighbours but not the target itself.
    double shown = p->statsForTesting().firstPresentedPtsOfSerial;
    if (accurate)
      EXPECT_NEAR(shown, 1.5, 0.041);
    else
      EXPECT_NEAR(std::abs(shown - 1.5), 0.5, 0.02);
    // The view shows the picture the seek landed on.
    ASSERT_TRUE(p->view()->currentFrame());
    EXPECT_EQ(p->view()->currentFrame()->pts(), shown);
  }
}

TEST_F(VLPlayerTest, PauseHoldsThePositionAndPlayResumes) {
  auto p = makePlayer(fixture("h264_aac.mp4"));
  Recorder r(p.get());
  p->setPlaybackRate(2);
  p->prepareToPlay();
  p->play();
  ASSERT_TRUE(p->waitForTesting([](const EngineStats& s) { return s.position > 0.5; }, kHangBound));
  p->pause();
  ASSERT_TRUE(pumpUntil([&] { return p->playbackState() == VLPlaybackStatePaused; }));
  // Read only after Paused has been reported, so progress made while the request was on its way
  // does not count as drift.
  const double held = p->currentPlaybackTime();
  const int64_t shown = p->statsForTesting().presentedFrames;
  // Expected to time out: at rate 2, a clock still running would gain 0.3 s in 150 ms, far beyond
  // the 0.01 allowed.
  EXPECT_FALSE(p->waitForTesting([&](const EngineStats& s) { return s.position > held + 0.01; }, 150ms));
  EXPECT_EQ(p->statsForTesting().presentedFrames, shown);
  p->play();
  ASSERT_TRUE(pumpUntil([&] { return p->isPlaying(); }));
  EXPECT_TRUE(p->waitForTesting([&](const EngineStats& s) { return s.position > held + 0.3; }, kHangBound));
}

// Both ways of finishing must rewind, so play() starts over and runs to a normal end, even after
// the earlier finish was reported as a user exit.
TEST_F(VLPlayerTest, PlayAfterTheEndOrAStopStartsFromTheBeginning) {
  for (bool byStop : {false, true}) {
    SCOPED_TRACE(byStop ? "stop" : "end");
    auto p = makePlayer(fixture("h264_aac_faststart.mp4"));
    Recorder r(p.get());
    p->setPlaybackRate(8);
    p->prepareToPlay();
    p->play();
    if (byStop) {
      // Stopping well into the clip lets the check for a first picture below 0.05 tell a restart
      // from a resume.
      ASSERT_TRUE(p->waitForTesting([](const EngineStats& s) { return s.position > 1.0; }, kHangBound));
      p->stop();
      ASSERT_TRUE(pumpUntil([&] { return r.finished(VLFinishReasonUserExited); })) << r.describe();
      EXPECT_EQ(p->playbackState(), VLPlaybackStateStopped);
    } else {
      ASSERT_TRUE(pumpUntil([&] { return r.finished(VLFinishReasonPlaybackEnded); })) << r.describe();
    }
    // Taken before play(), so the wait below can only be met by a picture presented after the
    // restart, not by one left from the first run.
    const int serial = p->statsForTesting().serial;
    const size_t mark = r.events.size();
    p->play();
    ASSERT_TRUE(p->waitForTesting(
        [&](const EngineStats& s) { return s.serial > serial && s.firstPresentedPtsOfSerial >= 0; }, kHangBound));
    EXPECT_LT(p->statsForTesting().firstPresentedPtsOfSerial, 0.05);
    ASSERT_TRUE(pumpUntil([&] { return r.find("finished", mark) >= 0; })) << r.describe();
    // Searched from the mark because the first run has already recorded a finish of its own, with
    // a different reason in the stop case.
    EXPECT_EQ(r.events[r.find("finished", mark)].reason, VLFinishReasonPlaybackEnded);
    EXPECT_NEAR(p->currentPlaybackTime(), p->duration(), 0.3);
  }
}

// The seek is still pending when stop() is called. Its completion normally announces Playing or
// Paused, which here would bring a stopped player back to life.
TEST_F(VLPlayerTest, AStopDuringASeekStaysStopped) {
  auto p = makePlayer(fixture("h264_aac.mp4"));
  Recorder r(p.get());
  p->prepareToPlay();
  p->play();
  ASSERT_TRUE(p->waitForTesting([](const EngineStats& s) { return s.position > 0.2; }, kHangBound));
  const int serial = p->statsForTesting().serial;
  p->setCurrentPlaybackTime(2.0);
  p->stop();
  // The seek is carried out (its first picture shows); then every event it caused is in.
  ASSERT_TRUE(p->waitForTesting(
      [&](const EngineStats& s) { return s.serial > serial && s.firstPresentedPtsOfSerial >= 0; }, kHangBound));
  bool drained = false;
  // Relies on the main loop running tasks in the order posted: once this one has run,
  // notifications queued before it have been delivered, and a missing state event really means
  // none was sent.
  RunLoop::main().post([&] { drained = true; });
  ASSERT_TRUE(pumpUntil([&] { return drained; }));
  const int finished = r.find("finished");
  ASSERT_GE(finished, 0) << r.describe();
  EXPECT_EQ(r.events[finished].reason, VLFinishReasonUserExited);
  // A negative result is the wanted one: no state event may follow the finish.
  EXPECT_LT(r.find("state", finished + 1), 0) << r.describe();
  EXPECT_EQ(p->playbackState(), VLPlaybackStateStopped);
  // And play still starts from the beginning.
  const int stoppedSerial = p->statsForTesting().serial;
  p->play();
  // Compared with a serial read after the seek, since the seek had already raised it and the older
  // value would match at once.
  ASSERT_TRUE(p->waitForTesting(
      [&](const EngineStats& s) { return s.serial > stoppedSerial && s.firstPresentedPtsOfSerial >= 0; }, kHangBound));
  EXPECT_LT(p->statsForTesting().firstPresentedPtsOfSerial, 0.05);
}

// Notifications reach the main thread after the engine has moved on. Each must still show the
// player as it was at the moment announced, not as the engine stands now.
TEST_F(VLPlayerTest, EachNotificationCarriesTheStateItAnnounces) {
  auto p = makePlayer(fixture("h264_aac_faststart.mp4"));
  Recorder r(p.get());
  p->setPlaybackRate(8);
  p->prepareToPlay();
  p->play();
  // Let the engine play to the end while the main loop holds every notification back.
  ASSERT_TRUE(p->waitForTesting([](const EngineStats& s) { return s.completed; }, kHangBound));
  // Playback has completed on the engine's side, yet the public state is unchanged because it
  // advances only as the main loop delivers events.
  EXPECT_FALSE(p->isPreparedToPlay());
  ASSERT_TRUE(pumpUntil([&] { return r.finished(); }));

  for (const Event& e : r.events) EXPECT_TRUE(e.onMain);
  ASSERT_EQ(r.events.front().name, "prepared") << r.describe();
  EXPECT_TRUE(r.events.front().prepared);
  // Although the clip is over, the first event shows a player that is prepared but not yet playing
  // and has no load state.
  EXPECT_EQ(r.events.front().playbackState, VLPlaybackStateStopped);
  EXPECT_EQ(r.events.front().loadState, 0);
  int playing = r.find("state");
  EXPECT_EQ(r.events[playing].playbackState, VLPlaybackStatePlaying);
  int ready = r.find("load", 0, [](const Event& e) { return e.loadState == 3; });
  ASSERT_GE(ready, 0) << r.describe();
  EXPECT_EQ(r.events[ready].playbackState, VLPlaybackStatePlaying);
  const Event& last = r.events.back();
  EXPECT_EQ(last.name, "finished");
  EXPECT_EQ(last.playbackState, VLPlaybackStatePaused);
  // The event before the finish already reads Paused, so an observer of the finish finds the state
  // settled.
  EXPECT_EQ(r.events[r.events.size() - 2].playbackState, VLPlaybackStatePaused);
}

TEST_F(VLPlayerTest, UnplayableSourcesFinishWithAnError) {
  // The sources are damaged files, a missing path, a "concat:" URL and a stream on the local
  // machine with no server expected. The file behind "concat:" plays when opened directly, so the
  // prefix alone makes it fail.
  for (std::string url : {fixture("garbage.mp4"), fixture("truncated.mp4"),
                          std::string("/nonexistent/clip.mp4"), "concat:" + fixture("audio.mp3"),
                          std::string("rtmp://127.0.0.1:1/live/none")}) {
    SCOPED_TRACE(url);
    auto p = makePlayer(url);
    Recorder r(p.get());
    p->prepareToPlay();
    p->play();
    ASSERT_TRUE(pumpUntil([&] { return r.finished(); })) << r.describe();
    EXPECT_TRUE(r.finished(VLFinishReasonPlaybackError));
    // The failure arrives as a finish with no preparation before it, and the getters keep their
    // initial values.
    EXPECT_FALSE(p->isPreparedToPlay());
    EXPECT_EQ(p->playbackState(), VLPlaybackStateStopped);
    EXPECT_EQ(p->duration(), 0);
    EXPECT_EQ(p->currentPlaybackTime(), 0);
  }
  // An empty URL or null options yield no player at all, so there is nothing to post a
  // notification and the caller must check the result.
  EXPECT_FALSE(VLPlayer::playerWithContentURL("", VLPlayerOptions::optionsByDefault().get()));
  EXPECT_FALSE(VLPlayer::playerWithContentURL(fixture("audio.mp3"), nullptr));
}

TEST_F(VLPlayerTest, ShutdownMidPlayDeliversNothingAfterwards) {
  auto p = makePlayer(fixture("h264_aac.mp4"));
  Recorder r(p.get());
  p->prepareToPlay();
  p->play();
  ASSERT_TRUE(p->waitForTesting([](const EngineStats& s) { return s.position > 0.2; }, kHangBound));
  // Events already on their way to the main loop are dropped too.
  p->pause();
  // The main loop has not run since pause(), so its notification cannot be in this count and would
  // show up below if shutdown() let it through.
  const size_t before = r.events.size();
  p->shutdown();
  // Calls on a player that has been shut down must be accepted and have no visible effect.
  p->play();
  p->setCurrentPlaybackTime(1);
  // Runs whatever is still queued on the main loop; without it, a late event would go unnoticed.
  loop().runUntilIdle();
  EXPECT_EQ(r.events.size(), before) << r.describe();
}

// Stopping while the input is being read must not cut a packet short: FFmpeg's parser
// would report it as broken data ("Invalid NAL unit size", "missing picture in access
// unit"). Reading is busiest right after preparation and around the first picture, so
// the player is shut down there, many times over.
TEST_F(VLPlayerTest, ShutdownWhileReadingLeavesFFmpegSilent) {
  const std::string file = fixture("noise_h264_aac.mp4");
  ASSERT_FALSE(file.empty());
  // Whether a shutdown hits a read is a matter of chance, so each moment is repeated; one quiet
  // run proves little.
  struct Moment {
    const char* label;
    std::function<bool(const EngineStats&)> reached;
    int runs;  // a third or so land in a read (fewer on a busy machine)
  };
  const Moment moments[] = {
      // Nothing is played, so the first event is the preparation's.
      {"prepared", [](const EngineStats& s) { return s.events > 0; }, 24},
      {"first picture", [](const EngineStats& s) { return s.presentedFrames > 0; }, 8},
  };
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.label);
    // One capture spans all runs of a moment, so its line count only tells something when compared
    // with the count after the previous run.
    FFmpegLogCapture log;
    int noisy = 0;
    size_t seen = 0;
    for (int run = 0; run < m.runs; ++run) {
      // What matters is the reading; frame threads would only make each run slower.
      auto p = makePlayer(file, true, [](VLPlayerOptions& o) { o.setCodecOptionIntValue("threads", 1); });
      p->prepareToPlay();
      ASSERT_TRUE(p->waitForTesting(m.reached, kHangBound));
      p->shutdown();
      const size_t now = log.lines().size();
      // Adds one for each run that logged something, however many lines: going from 0 to 3 lines
      // counts once, and the next run is then measured from 3.
      noisy += now > seen;
      seen = now;
    }
    std::string all;
    for (const std::string& l : log.lines()) all += l;
    EXPECT_EQ(noisy, 0) << "runs out of " << m.runs << " with FFmpeg warnings:\n" << all;
  }
}

TEST_F(VLPlayerTest, TheRenderViewDrawsThePictureByScalingMode) {
  auto p = makePlayer(fixture("red.mp4"));
  p->prepareToPlay();
  // No play() is needed: preparation alone brings the first picture to the view.
  ASSERT_TRUE(pumpUntil([&] { return p->view()->currentFrame() != nullptr; }));
  VLRenderView* view = p->view().get();
  view->setFrame(CGRectMake(0, 0, 320, 120));
  view->setBackgroundColor(UIColor::blackColor());
  struct Row {
    VLScalingMode mode;
    CGRect rect;
    bool edgeBlack;
  };
  // A 160x120 picture in a 320x120 view: fit scales by 1 and centres it at x = (320 - 160) / 2 =
  // 80; aspect fill scales by 2, giving 320x240 at y = (120 - 240) / 2 = -60; plain fill stretches
  // the width only.
  const Row rows[] = {
      {VLScalingModeAspectFit, CGRectMake(80, 0, 160, 120), true},
      {VLScalingModeAspectFill, CGRectMake(0, -60, 320, 240), false},
      {VLScalingModeFill, CGRectMake(0, 0, 320, 120), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode);
    p->setScalingMode(row.mode);
    EXPECT_EQ(view->pictureRect(CGSizeMake(160, 120)), row.rect);
    auto image = renderView(view);
    ASSERT_TRUE(image);
    // Two pixels are enough: x = 5 falls in the left bar when fitting (the picture starts at 80)
    // and inside the picture otherwise, while the centre is covered in every mode.
    RGBABitmap b = image->orientedBitmap();
    // The picture is plain red.
    EXPECT_EQ(b.at(5, 60).r > 200, !row.edgeBlack);
    EXPECT_EQ(b.at(5, 60).g, 0);
    EXPECT_GT(b.at(160, 60).r, 200);
    EXPECT_LT(b.at(160, 60).g, 40);
  }
}

}  // namespace
}  // namespace vor::playback::testing

namespace vor::playback::testing {
namespace {

TEST(VLPlayerSwitches, LogLevelUsesFFmpegNumbering) {
  // FFmpeg keeps one log level for the whole process, so it is put back for the tests that follow.
  const int before = av_log_get_level();
  VLPlayer::setLogLevel(8);
  // AV_LOG_FATAL is 8 in FFmpeg, so the number must arrive unchanged rather than be mapped from a
  // scale of the player's own.
  EXPECT_EQ(av_log_get_level(), AV_LOG_FATAL);
  VLPlayer::setLogLevel(before);
}

}  // namespace
}  // namespace vor::playback::testing
