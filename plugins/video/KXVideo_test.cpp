/*
 * Drives the video plugin through a hosted test application as a page would: `call` sends an
 * action with JSON arguments, and the tests then read the context, the view tree and the answers
 * collected for a callback id. Players run on scripted engines that record calls such as "pause"
 * and publish a state when told to, so a test plays both the page and the media engine. Events
 * leave on a later turn of the loop, which a test must run after raising one directly. The
 * full-screen mode is global to LMRCore, so the fixture switches it off before and after each
 * test.
 */
#include "plugins/video/KXVideo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/app/LMRCore.h"
#include "core/testing/LMRTestApplication.h"
#include "core/views/KXNativeView.h"
#include "core/app/LMRAppWindow.h"
#include "platform/foundation/Dispatch.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/testing/UIFixture.h"
#include "plugins/video/testing/PlayViewFixture.h"
#include "runtime/NSString.h"
#include "runtime/Send.h"

namespace {

using vor::Json;
using vor::video::testing::ScriptedPlayer;
using vor::video::testing::ScriptedPlayers;

// The shell's side of the core's full-screen mode.
class VideoTestShell : public rt::Object {
  RT_DECLARE(VideoTestShell)
  bool getStatusBarHidden() { return hidden; }
  // Reporting back the last value asked for makes the status bar follow the core's mode.
  void wantsFullScreen(bool on) { hidden = on; }
  bool hidden = false;
};

// The shell is handed over as a plain runtime object, so these selector names are its whole
// interface to the core.
RT_DEFINE(VideoTestShell, rt::Object, [](auto& b) {
  b.template method<&VideoTestShell::getStatusBarHidden>("getStatusBarHidden")
      .template method<&VideoTestShell::wantsFullScreen>("wantsFullScreen:");
})

// A hosted application with the video feature; every player gets a scripted engine.
class KXVideoTest : public ::testing::Test, protected ScriptedPlayers {
 protected:
  KXVideoTest() {
    vor::resetUIForTesting();
    LMRCore::setFullScreen(false);
  }
  // The players are destroyed here, in the body, while the application and the scripted engines
  // still exist: members and bases go only afterwards. `plugin()` may be null if the application
  // never came up.
  ~KXVideoTest() override {
    if (auto p = plugin()) p->onDestroy();
    LMRCore::setFullScreen(false);
    vor::resetUIForTesting();
  }

  // Finds the instance serving the main frame. Null, not a failure, when there is no application
  // or no such plugin, which the destructor relies on.
  rt::Ref<KXVideo> plugin() {
    if (!t.app()) return nullptr;
    auto p = t.app()->feature()->pluginFor("Video", t.mainFrameID());
    return p ? rt::cast<KXVideo>(*p) : nullptr;
  }
  // The assertion returns from this helper only, so after a failed call the test body carries on.
  void call(const std::string& action, Json args) { ASSERT_TRUE(t.call("Video", action, std::move(args))); }
  // Reads the plugin's table directly, with no null check: it needs a running application.
  rt::Ref<H5VideoContext> context(const std::string& uid) { return plugin()->contextForUid(uid); }
  UIView* webContent() { return t.app()->mainFrame()->webEngine()->webview(); }
  std::vector<LMRPageAnswer> answers(const std::string& cb) { return t.sink().answersFor(cb); }

  // Declared before `t`, whose initializer takes the pointer; members are destroyed in reverse
  // order, so the shell also outlives the application.
  rt::Ref<VideoTestShell> shell = rt::make<VideoTestShell>();
  // The feature entry names the plugin class as text, which has to match the name KXVideo is
  // registered under.
  LMRTestApplication t{{{"features", {{"Video", {{"class", "KXVideo"}}}}}},
                       "<html><head><title>Test page</title></head></html>",
                       shell.get()};
};

TEST_F(KXVideoTest, CreationReadsTheFrameAndPlacesAnUnnamedPlayerInItsWebView) {
  struct Case {
    const char* name;
    Json frame;
    CGRect container;
  };
  // The huge case expects the cap of a square with the largest side, because both of its sides lie
  // beyond that. In the last case "1e999" reads as 0 while the 10 beside it stays, so one bad
  // number does not spoil the others.
  const Case cases[] = {
      {"four numbers", Json::array({10, 20, 320, 180}), CGRectMake(10, 20, 320, 180)},
      {"fractions as 32-bit floats", Json::array({0.5, 1.25, 100.75, 50}), CGRectMake(0.5, 1.25, 100.75, 50)},
      {"numeric texts", Json::array({"7", "8", "9", "10"}), CGRectMake(7, 8, 9, 10)},
      {"short array: missing numbers are 0", Json::array({5, 6}), CGRectMake(5, 6, 0, 0)},
      {"one number", Json::array({5}), CGRectMake(5, 0, 0, 0)},
      {"empty array", Json::array(), CGRectZero},
      {"not an array", Json("10,20,30,40"), CGRectZero},
      {"absent", Json(), CGRectZero},
      // Sized like native views and bitmaps: the player lays out its layers and danmaku
      // rows by its size.
      {"a huge size is capped", Json::array({0, 0, 1e12, 5e10}),
       CGRect{{0, 0}, KXNativeView::cappedSize({KXNativeView::kMaxSide, KXNativeView::kMaxSide})}},
      {"numbers past a float's range", Json::array({"1e999", 0, "1e999", 10}), CGRectMake(0, 0, 0, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same uid serves all cases, so from the second one on each creation also replaces the
    // player before it.
    Json args = Json::array({"v1"});
    // A null frame is left out of the arguments, which tests a missing argument and not a null
    // one.
    if (!c.frame.is_null()) args.push_back(c.frame);
    call("VideoPlayer", args);
    auto ctx = context("v1");
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->hostedView()->superview().get(), webContent());
    EXPECT_EQ(ctx->hostedView()->frame(), c.container);
    EXPECT_EQ(ctx->videoPlayView()->superview().get(), ctx->hostedView());
    // The container carries the place on the page; the player view inside it starts at 0,0 and
    // shares only the size.
    EXPECT_EQ(ctx->videoPlayView()->frame(), CGRectMake(0, 0, c.container.size.width, c.container.size.height));
    EXPECT_EQ(ctx->hostedFrame(), ctx->videoPlayView()->frame());
    EXPECT_EQ(ctx->webviewId(), t.mainFrameID());
    // No options were given, so this is the default position written in at creation.
    EXPECT_EQ(ctx->videoPlayView()->setting()->position, "static");
    EXPECT_EQ(ctx->videoPlayView()->appFrame(), t.app()->mainFrame());
  }
  // A later resize gives the zero-size player its size; a short array reads 0 again.
  call("VideoPlayer", Json::array({"v2", Json::array()}));
  call("resize", Json::array({"v2", Json::array({1, 2, 30, 40})}));
  EXPECT_EQ(context("v2")->hostedView()->frame(), CGRectMake(1, 2, 30, 40));
  EXPECT_EQ(context("v2")->videoPlayView()->frame(), CGRectMake(0, 0, 30, 40));
  // Three numbers are missing here, and the earlier 2, 30 and 40 must not survive.
  call("resize", Json::array({"v2", Json::array({3})}));
  EXPECT_EQ(context("v2")->hostedView()->frame(), CGRectMake(3, 0, 0, 0));
  // Without a uid nothing is made.
  call("VideoPlayer", Json::array({Json(), Json::array({0, 0, 10, 10})}));
  // A null uid came first; this call has no arguments at all.
  call("VideoPlayer", Json::array());
  // A missing uid must not be entered under the empty text either.
  EXPECT_FALSE(context(""));
}

TEST_F(KXVideoTest, AReusedUidClosesTheEarlierPlayer) {
  call("VideoPlayer", Json::array({"v1", Json::array({0, 0, 320, 180}), {{"src", "http://h.test/a.mp4"}}}));
  call("VideoPlayer_play", Json::array({"v1"}));
  // Holding the reference keeps the replaced context alive, so its teardown can be examined below.
  auto first = context("v1");
  ASSERT_TRUE(first);
  // Taken before the second creation, while the last engine made is still the first player's.
  rt::Ref<ScriptedPlayer> firstEngine = engines.back();
  call("VideoPlayer", Json::array({"v1", Json::array({0, 0, 100, 100}), {{"src", "http://h.test/b.mp4"}}}));
  auto second = context("v1");
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  // Three signs of a full close: the container has left the page, the view has let go of its
  // engine, and that engine was told to shut down.
  EXPECT_FALSE(first->hostedView()->superview());
  EXPECT_FALSE(first->videoPlayView()->videoPlayer());
  const auto& calls = firstEngine->calls;
  EXPECT_NE(std::find(calls.begin(), calls.end(), "shutdown"), calls.end());
  EXPECT_EQ(second->hostedView()->superview().get(), webContent());
  EXPECT_EQ(second->videoPlayView()->setting()->url, "http://h.test/b.mp4");
}

TEST_F(KXVideoTest, AnApplicationHoldsItsBoundOfVideoPlayersAndNoMore) {
  const size_t max = LMRAppContext::kMaxVideoPlayers;
  for (size_t i = 0; i < max; ++i) {
    call("VideoPlayer", Json::array({"p" + std::to_string(i), Json::array({0, 0, 10, 10})}));
    ASSERT_TRUE(context("p" + std::to_string(i))) << i;
  }
  EXPECT_EQ(t.app()->playerCount(LMRAppContext::PlayerKind::Video), max);
  // The refusal is no answer to the page; it goes to the system log, which is read here from the
  // error stream.
  testing::internal::CaptureStderr();
  call("VideoPlayer", Json::array({"one-more", Json::array({0, 0, 10, 10})}));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(context("one-more"));
  // The text spells out 16 while the loop above uses the constant, so a changed bound needs this
  // text changed too.
  EXPECT_NE(said.find("the video player \"one-more\" is not made: 16 video players are open, the most an "
                      "application may have; close one first"),
            std::string::npos)
      << said;
  // A uid in use takes its own place again; a closed player frees one.
  call("VideoPlayer", Json::array({"p1", Json::array({0, 0, 20, 20})}));
  // The table is full at this point, so the new size proves that the old "p1" gave up its place
  // before the new one asked for it.
  EXPECT_EQ(context("p1")->hostedView()->frame(), CGRectMake(0, 0, 20, 20));
  call("VideoPlayer_close", Json::array({"p0"}));
  // The count drops as soon as the call returns, so the refused uid can be tried again straight
  // away.
  EXPECT_EQ(t.app()->playerCount(LMRAppContext::PlayerKind::Video), max - 1);
  call("VideoPlayer", Json::array({"one-more", Json::array({0, 0, 10, 10})}));
  EXPECT_TRUE(context("one-more"));
}

TEST_F(KXVideoTest, ListenersOnePerLowerCaseNameAndEventsLeaveOnALaterTurn) {
  call("VideoPlayer", Json::array({"v1", Json::array({0, 0, 320, 180}), {{"src", "http://h.test/a.mp4"}}}));
  struct Reg {
    Json event;
    Json callback;
  };
  // Registrations in order; the last valid one for "timeupdate" wins.
  const Reg regs[] = {
      {"timeupdate", "cb-first"},
      {"TimeUpdate", "cb-second"},
      {"timeupdate", Json()},          // no callback id: ignored
      {"timeupdate", ""},              // empty callback id: ignored
      {"", "cb-empty"},                // empty name: ignored
      {42, "cb-number"},               // not a text: ignored
      {"PLAY", "cb-play"},
  };
  for (const Reg& r : regs) {
    Json args = Json::array({"v1", r.event});
    // A null callback is left out, so the call arrives with two arguments only.
    if (!r.callback.is_null()) args.push_back(r.callback);
    call("VideoPlayer_addEventListener", args);
  }
  auto ctx = context("v1");
  // A listener is the callback id together with the web view that registered it.
  EXPECT_EQ(ctx->listener("timeupdate"), std::make_pair(std::string("cb-second"), t.mainFrameID()));
  EXPECT_FALSE(ctx->listener(""));
  // The number must not have been turned into the text "42".
  EXPECT_FALSE(ctx->listener("42"));

  // Nothing leaves inside the raising call; it arrives after the loop runs.
  ctx->playerViewTimeUpdateTotal(ctx->videoPlayView(), 3, 10);
  EXPECT_TRUE(answers("cb-second").empty());
  t.loop().runUntilIdle();
  ASSERT_EQ(answers("cb-second").size(), 1u);
  EXPECT_TRUE(answers("cb-first").empty());
  const LMRPageAnswer a = answers("cb-second")[0];
  EXPECT_EQ(a.status, 1);
  // Without the keep flag the page would drop its callback after the first event.
  EXPECT_TRUE(a.keepCallback);
  EXPECT_EQ(a.webview, t.mainFrameID());
  EXPECT_EQ(a.message, (Json{{"detail", {{"currentTime", 3.0}, {"duration", 10.0}}}}));

  // play through the page: an event with {} on the next turn; pause has no listener.
  call("VideoPlayer_play", Json::array({"v1"}));
  call("VideoPlayer_pause", Json::array({"v1"}));
  // The loop is not run explicitly here: the page calls above have already let it turn.
  ASSERT_EQ(answers("cb-play").size(), 1u);
  EXPECT_EQ(answers("cb-play")[0].message, Json::object());

  // An event raised just before the player ends still leaves.
  ctx->sendPlayEvt();
  plugin()->onAppFrameWillClose(t.app()->mainFrame().get());
  EXPECT_FALSE(context("v1"));
  EXPECT_EQ(answers("cb-play").size(), 1u);
  t.loop().runUntilIdle();
  EXPECT_EQ(answers("cb-play").size(), 2u);
}

TEST_F(KXVideoTest, EventPayloads) {
  call("VideoPlayer", Json::array({"v1", Json::array({0, 0, 320, 180})}));
  // Each event gets a callback id of its own, "cb-" and the name, so an event sent under the wrong
  // name shows up as a missing answer.
  for (const char* e : {"timeupdate", "fullscreenchange", "controlstoggle", "fullscreenclick", "ended", "error",
                        "waiting"})
    call("VideoPlayer_addEventListener", Json::array({"v1", e, std::string("cb-") + e}));
  auto ctx = context("v1");
  H5VideoPlayView* v = ctx->videoPlayView();
  struct Case {
    std::function<void()> raise;
    const char* callback;
    Json payload;
  };
  // A time past the end is held to the duration (12.7 of 10 gives 10), but a duration of 0 sets no
  // limit, so 12.5 stays. Orientations 1 and 2 report "vertical", 3 and 0 "horizontal", and
  // leaving reports "vertical". 12.5 is exact as a float, so it can be compared for equality.
  const Case cases[] = {
      {[&] { ctx->playerViewTimeUpdateTotal(v, 12.7f, 10); }, "cb-timeupdate",
       {{"detail", {{"currentTime", 10.0}, {"duration", 10.0}}}}},
      {[&] { ctx->playerViewTimeUpdateTotal(v, 12.5f, 0); }, "cb-timeupdate",
       {{"detail", {{"currentTime", 12.5}, {"duration", 0.0}}}}},
      {[&] { ctx->sendFullscreenchangeEvtWithStatus(true, 1); }, "cb-fullscreenchange",
       {{"detail", {{"fullScreen", true}, {"direction", "vertical"}}}}},
      {[&] { ctx->sendFullscreenchangeEvtWithStatus(true, 2); }, "cb-fullscreenchange",
       {{"detail", {{"fullScreen", true}, {"direction", "vertical"}}}}},
      {[&] { ctx->sendFullscreenchangeEvtWithStatus(true, 3); }, "cb-fullscreenchange",
       {{"detail", {{"fullScreen", true}, {"direction", "horizontal"}}}}},
      {[&] { ctx->sendFullscreenchangeEvtWithStatus(true, 0); }, "cb-fullscreenchange",
       {{"detail", {{"fullScreen", true}, {"direction", "horizontal"}}}}},
      {[&] { ctx->playerViewExitFullScreen(v); }, "cb-fullscreenchange",
       {{"detail", {{"fullScreen", false}, {"direction", "vertical"}}}}},
      {[&] { ctx->controlstoggleEvent({{"detail", {{"show", true}}}}); }, "cb-controlstoggle",
       {{"detail", {{"show", true}}}}},
      {[&] { ctx->clickFullScreenEvent({{"detail", {{"screenX", 1.5}}}}); }, "cb-fullscreenclick",
       {{"detail", {{"screenX", 1.5}}}}},
      {[&] { ctx->playerViewEnded(v); }, "cb-ended", Json::object()},
      {[&] { ctx->playerViewPlayerError(v, nullptr); }, "cb-error", Json::object()},
      {[&] { ctx->playerViewBuffering(v); }, "cb-waiting", Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    // Several cases share a callback id; without the clear, the count of one below would include
    // earlier answers.
    t.sink().clear();
    c.raise();
    t.loop().runUntilIdle();
    ASSERT_EQ(answers(c.callback).size(), 1u);
    EXPECT_EQ(answers(c.callback)[0].message, c.payload);
  }
}

TEST_F(KXVideoTest, FullScreenModeIsGivenBackOnlyByThePlayerThatTookIt) {
  call("VideoPlayer", Json::array({"v1", Json::array({0, 0, 320, 180})}));
  call("VideoPlayer_addEventListener", Json::array({"v1", "fullscreenchange", "cb"}));
  auto ctx = context("v1");
  H5VideoPlayView* v = ctx->videoPlayView();

  // The core was off: the player takes the mode, and the page may toggle it meanwhile.
  ctx->playerViewEnterFullScreen(v, 3);
  EXPECT_TRUE(LMRCore::isFullScreen());
  // `fullScreen()` says that this player took the mode, which is a different question from whether
  // the mode is on.
  EXPECT_TRUE(ctx->fullScreen());
  call("VideoPlayer_showStatusBar", Json::array({"v1"}));
  EXPECT_FALSE(LMRCore::isFullScreen());
  call("VideoPlayer_hideStatusBar", Json::array({"v1"}));
  EXPECT_TRUE(LMRCore::isFullScreen());
  // The mode was switched off and on again in between, and the player still gives it back, since
  // it was the one to take it.
  ctx->playerViewExitFullScreen(v);
  EXPECT_FALSE(LMRCore::isFullScreen());
  EXPECT_FALSE(ctx->fullScreen());
  // Leaving also puts the view back into its container, filling it.
  EXPECT_EQ(v->superview().get(), ctx->hostedView());
  EXPECT_EQ(v->frame(), ctx->hostedView()->bounds());

  // The core was already on: it stays on, and the status-bar calls do nothing.
  LMRCore::setFullScreen(true);
  ctx->playerViewEnterFullScreen(v, 4);
  // The player found the mode on and took nothing, so the exit below has nothing to give back.
  EXPECT_FALSE(ctx->fullScreen());
  call("VideoPlayer_showStatusBar", Json::array({"v1"}));
  EXPECT_TRUE(LMRCore::isFullScreen());
  ctx->playerViewExitFullScreen(v);
  EXPECT_TRUE(LMRCore::isFullScreen());
  LMRCore::setFullScreen(false);
  // The player is out of full screen now, so the page cannot turn the mode on through it.
  call("VideoPlayer_hideStatusBar", Json::array({"v1"}));
  EXPECT_FALSE(LMRCore::isFullScreen());

  // Closed while in full screen: the mode goes back and the page hears it left.
  ctx->playerViewEnterFullScreen(v, 3);
  // The delegate call above informs the context only; the view has to be marked too for the close
  // to count as leaving full screen.
  v->setFullScreenForTesting(true);
  // Delivers the event for entering, which the next line then discards, so the single answer
  // checked below can only be the leaving one.
  t.loop().runUntilIdle();
  t.sink().clear();
  call("VideoPlayer_close", Json::array({"v1"}));
  EXPECT_FALSE(LMRCore::isFullScreen());
  EXPECT_FALSE(ctx->fullScreen());
  ASSERT_EQ(answers("cb").size(), 1u);
  EXPECT_EQ(answers("cb")[0].message, (Json{{"detail", {{"fullScreen", false}, {"direction", "vertical"}}}}));
}

TEST_F(KXVideoTest, LookupByNameIgnoresCaseAndRunsBesideChanges) {
  // The last argument makes the call synchronous. The answer is JSON text that may be absent at
  // two levels; a missing one is reported and compared as null.
  auto lookup = [&](const Json& name) {
    auto r = t.call("Video", "getVideoPlayerById", Json::array({name}), true);
    EXPECT_TRUE(r && *r);
    return r && *r ? Json::parse(**r) : Json();
  };
  call("VideoPlayer", Json::array({"u1", Json::array({0, 0, 10, 10})}));
  // "u1" has no name, so it must not match any lookup.
  EXPECT_EQ(lookup("anything"), (Json{{"uid", ""}, {"name", ""}}));
  call("VideoPlayer", Json::array({"u2", Json::array({0, 0, 10, 10}), Json::object(), "Lecture"}));
  const struct {
    Json name;
    Json answer;
  } cases[] = {
      {"lecture", {{"uid", "u2"}, {"name", "Lecture"}}},
      {"LECTURE", {{"uid", "u2"}, {"name", "Lecture"}}},
      {"Lecture ", {{"uid", ""}, {"name", ""}}},
      {"", {{"uid", ""}, {"name", ""}}},
      {Json(), {{"uid", ""}, {"name", ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup(c.name), c.answer) << c.name;

  // The page thread reads the table while the main thread changes it.
  rt::Ref<KXVideo> p = plugin();
  // Both are atomic because the reader thread and this one share them.
  std::atomic<bool> done{false};
  std::atomic<int> found{0};
  // Searches for "lecture" throughout, a player that stays in the table while others come and go
  // around it.
  std::thread reader([&] {
    while (!done) found += p->__getVideoContextByName("lecture") ? 1 : 0;
  });
  // Each round inserts an entry and erases it, so the map changes under the reader while the
  // number of open players stays far below the bound. The name "n" keeps these players out of the
  // search.
  for (int i = 0; i < 30; ++i) {
    call("VideoPlayer", Json::array({"t" + std::to_string(i), Json::array(), Json::object(), "n"}));
    call("VideoPlayer_close", Json::array({"t" + std::to_string(i)}));
  }
  // Set before the join, or the reader would never leave its loop.
  done = true;
  reader.join();
  EXPECT_GT(found.load(), 0);
}

TEST_F(KXVideoTest, OptionChanges) {
  // Only the folder is made, not the clip: a path to a file that does not exist is still
  // converted.
  std::filesystem::create_directories(t.appDir() + "/www/media");
  call("VideoPlayer",
       Json::array({"v1", Json::array({0, 0, 320, 180}), {{"src", "media/clip.mp4"}, {"enable-danmu", true}}}));
  auto ctx = context("v1");
  H5VideoPlayView* v = ctx->videoPlayView();
  // The expected path comes from the `_www/` form, so a path relative to the page must end up at
  // the same place as one written from the root.
  const auto www = [&](const std::string& rest) { return KWPathUtil::h5Path2SysPath("_www/" + rest, {}); };
  EXPECT_EQ(v->setting()->url, www("media/clip.mp4"));

  struct Case {
    Json options;
    std::function<void()> check;
  };
  // The cases run in order on one player, and values carry over. "objectFit" is no known key and
  // leaves the fit at 0, "cover" then sets 2, and "fill" sets 1, which the end of the test still
  // expects.
  const Case cases[] = {
      {{{"objectFit", "cover"}}, [&] { EXPECT_EQ(v->setting()->objectFit, 0); }},
      {{{"object-fit", "cover"}}, [&] { EXPECT_EQ(v->setting()->objectFit, 2); }},
      {{{"Object-Fit", "fill"}}, [&] { EXPECT_EQ(v->setting()->objectFit, 1); }},
      {{{"direction", 90}}, [&] { EXPECT_EQ(v->setting()->direction, 1); }},
      {{{"direction", ""}}, [&] { EXPECT_EQ(v->setting()->direction, 2); }},
      {{{"src", "_www/media/b.mp4"}}, [&] { EXPECT_EQ(v->setting()->url, www("media/b.mp4")); }},
      {{{"src", "https://h.test/live.m3u8"}}, [&] { EXPECT_EQ(v->setting()->url, "https://h.test/live.m3u8"); }},
      {{{"src", "rtmp://h.test/live"}}, [&] { EXPECT_EQ(v->setting()->url, "rtmp://h.test/live"); }},
      // Outside the application's roots, or a scheme no player opens: no source.
      {{{"src", "/etc/passwd"}}, [&] { EXPECT_EQ(v->setting()->url.value_or(""), ""); }},
      {{{"src", "concat:/etc/passwd"}}, [&] { EXPECT_EQ(v->setting()->url.value_or(""), ""); }},
      // The poster is converted like the source.
      {{{"poster", "media/p.png"}}, [&] { EXPECT_EQ(v->setting()->poster, www("media/p.png")); }},
      {{{"poster", "http://h.test/p.png"}}, [&] { EXPECT_EQ(v->setting()->poster, "http://h.test/p.png"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    call("VideoPlayer_setOptions", Json::array({"v1", c.options}));
    c.check();
  }

  // Danmaku: the list drops what is queued and sends each item; a non-list only clears.
  call("VideoPlayer_sendDanmu", Json::array({"v1", {{"text", "queued"}, {"time", 0}}}));
  // The item waits in the queue, as the player is not playing.
  EXPECT_EQ(v->dumaCount(), 1u);
  call("VideoPlayer_setOptions",
       Json::array({"v1", {{"danmu-list", Json::array({{{"text", "a"}, {"time", 1}}, {{"text", "b"}, {"time", 2}}})}}}));
  // 2 and not 3: the item queued earlier is gone.
  EXPECT_EQ(v->dumaCount(), 2u);
  call("VideoPlayer_setOptions", Json::array({"v1", {{"danmu-list", "a"}}}));
  EXPECT_EQ(v->dumaCount(), 0u);

  // Ignored: not a dictionary, an empty one, an unknown uid.
  call("VideoPlayer_setOptions", Json::array({"v1", Json::array({1})}));
  call("VideoPlayer_setOptions", Json::array({"v1", Json::object()}));
  // "contain" is a valid value, so only the unknown uid can keep it from having an effect.
  call("VideoPlayer_setOptions", Json::array({"nobody", {{"object-fit", "contain"}}}));
  // Still 1 from the "fill" case above.
  EXPECT_EQ(v->setting()->objectFit, 1);
}

TEST_F(KXVideoTest, PositionMovesTheContainerBetweenPageContentAndFrame) {
  rt::Ref<LMRCoreAppFrame> frame = t.app()->mainFrame();
  call("VideoPlayer", Json::array({"v1", Json::array({5, 6, 100, 50}), {{"position", "absolute"}}}));
  auto ctx = context("v1");
  UIView* container = ctx->hostedView();
  // The steps build on one another: each starts from the parent and the position the one before it
  // left.
  const struct {
    Json position;
    UIView* parent;
    const char* setting;
  } steps[] = {
      {"absolute", webContent(), "absolute"},  // created absolute: still in the content
      {"static", webContent(), "static"},
      {"absolute", frame.get(), "absolute"},
      {"absolute", frame.get(), "absolute"},
      {"Static", frame.get(), "absolute"},  // compared as written
      {7, frame.get(), "absolute"},
      {"static", webContent(), "static"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.position.dump());
    call("VideoPlayer_setOptions", Json::array({"v1", {{"position", s.position}}}));
    // A value that is ignored must leave both the parent and the recorded position alone, so the
    // two never disagree.
    EXPECT_EQ(container->superview().get(), s.parent);
    EXPECT_EQ(ctx->videoPlayView()->setting()->position, s.setting);
    // Moving changes the parent only; the rectangle stays the same in either one.
    EXPECT_EQ(container->frame(), CGRectMake(5, 6, 100, 50));
  }
  call("VideoPlayer_setOptions", Json::array({"v1", {{"position", "absolute"}}}));
  // The last subview is drawn on top, so the container came to the front of the page's frame.
  EXPECT_EQ(frame->subviews().back().get(), container);

  // A named player the page has not placed yet stays unplaced.
  call("VideoPlayer", Json::array({"n1", Json::array({0, 0, 10, 10}), Json::object(), "n1"}));
  call("VideoPlayer_setOptions", Json::array({"n1", {{"position", "static"}}}));
  call("VideoPlayer_setOptions", Json::array({"n1", {{"position", "absolute"}}}));
  // With no parent the move is given up before the setting changes, so the position below is still
  // the default.
  EXPECT_FALSE(context("n1")->hostedView()->superview());
  EXPECT_EQ(context("n1")->videoPlayView()->setting()->position, "static");
}

TEST_F(KXVideoTest, ANamedPlayerIsPlacedByTheCoreAndWrappedAtItsFirstLayout) {
  rt::Ref<LMRCoreAppFrame> frame = t.app()->mainFrame();
  // The array says 200x100 and the styles say 160x90 at 30,40, so the layout further down shows
  // which of the two wins.
  call("VideoPlayer", Json::array({"v1", Json::array({0, 0, 200, 100}),
                                   {{"left", 30}, {"top", 40}, {"width", 160}, {"height", 90}}, "clip"}));
  auto ctx = context("v1");
  H5VideoPlayView* v = ctx->videoPlayView();
  // Because of the name, neither the view nor its container has a parent yet.
  EXPECT_FALSE(v->superview());
  EXPECT_FALSE(ctx->hostedView()->superview());

  // The window plugin's lookup by uid, by name through the runtime.
  rt::Ref<KXVideo> p = plugin();
  auto ask = [&](const char* uid) {
    // Sent by selector name with no compile-time tie to the plugin's method, so this also covers
    // the registration and the conversion from NSString.
    return rt::send<rt::Ref<rt::Object>>(p.get(), rt::sel("__getNativeViewById:"), rt::str(uid).get());
  };
  EXPECT_EQ(ask("v1").get(), v);
  // "clip" is this player's name; the lookup takes uids only.
  EXPECT_FALSE(ask("clip"));
  EXPECT_FALSE(ask("nobody"));

  // What appendNativeView then does: the frame holds it and lays it out by its styles.
  auto sibling = rt::make<UIView>();
  // Added first, so that the order check below has something for the container to be above.
  frame->addSubview(sibling.get());
  frame->appendNView(v, "v1");
  EXPECT_TRUE(ctx->isfist());
  ASSERT_EQ(ctx->hostedView()->superview().get(), frame.get());
  EXPECT_EQ(v->superview().get(), ctx->hostedView());
  // The styles win over the creation rectangle. The container takes the place and the view inside
  // it keeps only the size.
  EXPECT_EQ(ctx->hostedView()->frame(), CGRectMake(30, 40, 160, 90));
  EXPECT_EQ(v->frame(), CGRectMake(0, 0, 160, 90));
  // The parent is recorded as the frame although the container now stands between the two; the
  // frame hooks find the player by it.
  EXPECT_EQ(v->parent(), frame->frameID());
  // The container took the player's place: above the sibling, last.
  EXPECT_EQ(frame->subviews().back().get(), ctx->hostedView());

  // Geometry options lay it out again through the frame; other sides stay.
  call("VideoPlayer_setOptions", Json::array({"v1", {{"width", 80}}}));
  // Only the width was sent; the other three sides come from the options kept since creation.
  EXPECT_EQ(ctx->hostedView()->frame(), CGRectMake(30, 40, 80, 90));
  EXPECT_EQ(v->frame(), CGRectMake(0, 0, 80, 90));
  // Top is 0, which has to count as a given value and not as a missing one. The width of 80
  // remains from the call before.
  call("VideoPlayer_setOptions", Json::array({"v1", {{"top", 0}, {"left", 1}}}));
  EXPECT_EQ(ctx->hostedView()->frame(), CGRectMake(1, 0, 80, 90));
}

TEST_F(KXVideoTest, FrameHooksReachExactlyThatFramesPlayers) {
  rt::Ref<LMRCoreAppFrame> main = t.app()->mainFrame();
  rt::Ref<LMRCoreAppFrame> other = t.app()->appWindow()->createFrame("other", "other");
  // Three relations to the frames: made and shown in the main one, made there but held by the
  // other, and made there but never placed.
  call("VideoPlayer", Json::array({"mine", Json::array({0, 0, 10, 10}), {{"src", "http://h.test/a.mp4"}}}));
  call("VideoPlayer", Json::array({"placed", Json::array({0, 0, 10, 10}), Json::object(), "placed"}));
  call("VideoPlayer", Json::array({"loose", Json::array({0, 0, 10, 10}), Json::object(), "loose"}));
  other->appendNView(context("placed")->videoPlayView(), "placed");
  rt::Ref<KXVideo> p = plugin();

  // Hiding the frame pauses its playing player; showing resumes it.
  call("VideoPlayer_play", Json::array({"mine"}));
  ScriptedPlayer* engine = static_cast<ScriptedPlayer*>(context("mine")->videoPlayView()->videoPlayer().get());
  // Prepared and then playing: hiding can only pause a player that plays.
  engine->publishPrepared(10);
  engine->publishState(VLPlaybackStatePlaying);
  t.loop().runUntilIdle();
  // Empties the record, so the comparisons below see only what the hooks cause.
  engine->takeCalls();
  p->onAppFrameDidHidden(main.get());
  EXPECT_TRUE(context("mine")->videoPlayView()->isHidden());
  EXPECT_EQ(engine->takeCalls(), std::vector<std::string>{"pause"});
  // The engine confirms the pause, as a real one would, before the player is shown again.
  engine->publishState(VLPlaybackStatePaused);
  p->onAppFrameDidShow(main.get());
  EXPECT_FALSE(context("mine")->videoPlayView()->isHidden());
  EXPECT_EQ(engine->takeCalls(), std::vector<std::string>{"play"});

  // The other frame hidden and shown through the window, as a page's hide and show go:
  // the player placed there from this page follows it, this page's own do not.
  LMRAppWindow* window = t.app()->appWindow();
  // Goes through the window this time, which tests that the hook is reached and not just what it
  // does.
  window->hideFrame(other.get(), "none", 0);
  t.loop().runUntilIdle();
  EXPECT_TRUE(context("placed")->videoPlayView()->isHidden());
  EXPECT_FALSE(context("mine")->videoPlayView()->isHidden());
  // "loose" is held by no frame, so only the frame that made it can hide it.
  EXPECT_FALSE(context("loose")->videoPlayView()->isHidden());
  window->showFrame(other.get());
  EXPECT_FALSE(context("placed")->videoPlayView()->isHidden());

  // Closing the other frame, through the window as a page's close goes, ends only the
  // player placed in it.
  auto placed = context("placed");
  ASSERT_TRUE(t.app()->appWindow()->closeFrame("other"));
  EXPECT_FALSE(context("placed"));
  EXPECT_FALSE(placed->hostedView()->superview());
  EXPECT_EQ(placed->videoPlayView()->videoPlayer(), nullptr) << "its engine was let go";
  // These were made in the main frame and are not held by the closed one.
  EXPECT_TRUE(context("mine"));
  EXPECT_TRUE(context("loose"));
  // Closing the creating frame ends the rest.
  p->onAppFrameWillClose(main.get());
  EXPECT_FALSE(context("mine"));
  EXPECT_FALSE(context("loose"));
}

// The page's setContentVisible hides its web view's content alone, through the window's
// door: the player in the content pauses and resumes with it; one placed on the frame
// (a native child view, which stays) plays on.
TEST_F(KXVideoTest, HiddenContentPausesThePlayersInItOnly) {
  rt::Ref<LMRCoreAppFrame> main = t.app()->mainFrame();
  call("VideoPlayer", Json::array({"inside", Json::array({0, 0, 10, 10}), {{"src", "http://h.test/a.mp4"}}}));
  call("VideoPlayer", Json::array({"placed", Json::array({0, 0, 10, 10}), {{"src", "http://h.test/b.mp4"}}, "placed"}));
  // Placed on the frame itself, beside the web content and not inside it; the test turns on this
  // difference.
  main->appendNView(context("placed")->videoPlayView(), "placed");
  ASSERT_EQ(context("inside")->hostedView()->superview().get(), webContent());
  // Brings a player to the playing state and clears its record. The returned pointer is not
  // counted, so it is valid only while the player keeps its engine.
  auto playing = [&](const char* uid) {
    call("VideoPlayer_play", Json::array({uid}));
    auto* engine = static_cast<ScriptedPlayer*>(context(uid)->videoPlayView()->videoPlayer().get());
    engine->publishPrepared(10);
    engine->publishState(VLPlaybackStatePlaying);
    t.loop().runUntilIdle();
    engine->takeCalls();
    return engine;
  };
  ScriptedPlayer* inside = playing("inside");
  ScriptedPlayer* placed = playing("placed");
  LMRAppWindow* window = t.app()->appWindow();

  window->setFrameContentHidden(main.get(), true);
  EXPECT_TRUE(webContent()->isHidden());
  // The frame itself stays visible, so any pause below comes from the content alone.
  EXPECT_FALSE(main->isHidden());
  EXPECT_TRUE(context("inside")->videoPlayView()->isHidden());
  EXPECT_EQ(inside->takeCalls(), std::vector<std::string>{"pause"});
  inside->publishState(VLPlaybackStatePaused);
  // Its container has no web content view above it, so hidden content does not concern it.
  EXPECT_FALSE(context("placed")->videoPlayView()->isHidden());
  EXPECT_EQ(placed->takeCalls(), std::vector<std::string>{});

  // The frame shown again while its content stays hidden: the inside player stays paused.
  window->setFrameHidden(main.get(), true);
  // Showing the frame must not resume the inside player, since the content above it is still
  // hidden.
  window->setFrameHidden(main.get(), false);
  EXPECT_TRUE(context("inside")->videoPlayView()->isHidden());
  EXPECT_EQ(inside->takeCalls(), std::vector<std::string>{});
  // The frame's own hide and show do reach this player; whatever they caused is dropped, so the
  // last check covers the content alone.
  placed->takeCalls();

  window->setFrameContentHidden(main.get(), false);
  EXPECT_FALSE(context("inside")->videoPlayView()->isHidden());
  // Exactly one "play", now that nothing above the player is hidden any more.
  EXPECT_EQ(inside->takeCalls(), std::vector<std::string>{"play"});
  EXPECT_EQ(placed->takeCalls(), std::vector<std::string>{});
}

}  // namespace
