#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/base/KXMethod.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/media/MPRemoteCommandCenter.h"
#include "platform/media/testing/LoopbackServer.h"
#include "plugins/audio/testing/AudioPlayerFixture.h"

namespace fs = std::filesystem;
using vor::audio::testing::KXAudioPlayerTest;
using vor::media::testing::fixture;
using vor::media::testing::Gate;
using vor::media::testing::LoopbackServer;
using vor::media::testing::MediaFixtures;

namespace {

class KXAudioActionsTest : public KXAudioPlayerTest {
 protected:
  // A player in one of the states a page meets; the mp3 lasts 2 s.
  void prepare(const std::string& state, const std::string& id) {
    if (state == "not prepared") {
      createListening(id, {{"volume", 0.5}});
      return;
    }
    createListening(id, {{"src", doc("a.mp3", fixture("audio.mp3"))}, {"autoplay", true}, {"volume", 0.5}});
    loaded(id);
    t.loop().advance(vor::seconds(0.4));
    if (state == "paused") exec("pause", {id});
    if (state == "stopped") exec("stop", {id});
    if (state == "closed") exec("close", {id});
  }
  double number(const std::optional<std::string>& text) { return text ? vor::Json::parse(*text).get<double>() : -1; }
};

// Each action over the player's states and over ids that name no player: the events
// the page hears, the play answer, the player's wish to play and where it stands.
TEST_F(KXAudioActionsTest, ActionsOverStates) {
  struct Case {
    std::string state;
    std::string action;
    vor::Json extra;  // parameters after the id
    std::vector<std::string> events;
    int answer;  // the play call's error code; 0 none
    bool sounding;
    double position;  // -1: not looked at
  } cases[] = {
      {"not prepared", "play", {"cb"}, {"waiting"}, 0, true, 0},
      {"playing", "play", {"cb"}, {}, 0, true, -1},  // a second "play" is dropped
      {"paused", "play", {"cb"}, {"play"}, 0, true, 0.4},
      {"stopped", "play", {"cb"}, {"play"}, 0, true, 0},
      {"closed", "play", {"cb"}, {}, -99, false, -1},
      {"not prepared", "pause", {}, {"pause"}, 0, false, 0},
      {"playing", "pause", {}, {"pause"}, 0, false, 0.4},
      {"paused", "pause", {}, {}, 0, false, 0.4},  // the repeated "pause" is dropped
      {"paused", "resume", {}, {"play"}, 0, true, 0.4},
      {"closed", "resume", {}, {}, 0, false, -1},
      {"playing", "stop", {}, {"stop"}, 0, false, 0},
      {"paused", "stop", {}, {"stop"}, 0, false, 0},
      {"playing", "close", {}, {}, 0, false, -1},
      {"playing", "seekTo", {1.5}, {"seeking", "seeked"}, 0, true, 1.5},
      {"paused", "seekTo", {"1.25"}, {"seeking", "seeked"}, 0, false, 1.25},
      {"not prepared", "seekTo", {1}, {}, 0, false, 0},
      {"playing", "seekTo", {vor::Json::object()}, {}, 0, true, 0.4},
      {"stopped", "seekTo", {1}, {"seeking", "seeked"}, 0, false, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "p" + std::to_string(n++);
    SCOPED_TRACE(id + " " + c.state + " " + c.action + " " + c.extra.dump());
    prepare(c.state, id);
    t.sink().clear();
    vor::Json params = vor::Json::array({id});
    for (auto& e : c.extra) params.push_back(e);
    exec(c.action, params);
    t.loop().runUntilIdle();
    std::vector<std::string> want;
    for (auto& e : c.events) want.push_back(id + ":" + e);
    std::vector<std::string> got;
    for (auto& e : events()) if (e != "cb") got.push_back(e);
    EXPECT_EQ(got, want);
    auto answers = t.sink().answersFor("cb");
    if (c.answer) {
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].status, 2);
      EXPECT_EQ(answers[0].message["code"], c.answer);
    } else {
      EXPECT_TRUE(answers.empty());
    }
    auto ctx = plugin()->playerForTesting(id);
    if (c.state == "closed" || c.action == "close") {
      EXPECT_FALSE(ctx);
      EXPECT_EQ(get("getPaused", {id}), "true");
      continue;
    }
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->isNeedPlay, c.sounding);
    EXPECT_EQ(ctx->player->rate() > 0, c.sounding);
    EXPECT_EQ(get("getPaused", {id}), c.sounding ? "false" : "true");
    if (c.position >= 0) { EXPECT_NEAR(ctx->player->currentTime(), c.position, 0.06); }
  }
}

// Ids that name no player, and parameters that are missing or of the wrong type, do
// nothing (play answers -99 when it has a callback); a pause for nobody takes nothing
// from the next real "pause".
TEST_F(KXAudioActionsTest, BadIdsAndParameters) {
  prepare("playing", "p");
  t.sink().clear();
  struct Case {
    std::string action;
    vor::Json params;
  } cases[] = {
      {"play", vor::Json::array({"nobody"})},  {"play", vor::Json::array({7, "cb"})}, {"play", nullptr},
      {"pause", vor::Json::array()},           {"pause", vor::Json::array({7})},      {"resume", vor::Json::array({"nobody"})},
      {"stop", vor::Json::array({"nobody"})},  {"close", vor::Json::array({"nobody"})},
      {"seekTo", vor::Json::array({"p"})},     {"seekTo", vor::Json::array({"nobody", 1})},
      {"playbackRate", vor::Json::array({"p"})}, {"setStyles", vor::Json::array({"p", "loop"})},
      {"setStyles", vor::Json::array({"nobody", {{"loop", 1}}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + c.params.dump());
    exec(c.action, c.params);
  }
  t.loop().runUntilIdle();
  EXPECT_TRUE(events().empty());
  auto ctx = plugin()->playerForTesting("p");
  EXPECT_TRUE(ctx->isNeedPlay);
  EXPECT_FALSE(ctx->loop);
  EXPECT_EQ(ctx->playbackRate, 1);

  exec("play", {"nobody", "cb"});
  ASSERT_EQ(t.sink().answersFor("cb").size(), 1u);
  EXPECT_EQ(t.sink().answersFor("cb")[0].message["code"], -99);

  exec("pause", {"nobody"});
  exec("pause", {"p"});
  t.loop().runUntilIdle();
  EXPECT_EQ(t.sink().answersFor("p:pause").size(), 1u);
  EXPECT_EQ(ctx->player->rate(), 0);
}

// Every getter over the states and over bad ids, as the page reads it.
TEST_F(KXAudioActionsTest, GettersOverStates) {
  struct Case {
    std::string state;
    bool paused;
    double position, duration, volume;
    bool buffered;
    bool styles;
  } cases[] = {
      {"not prepared", true, 0, 0, 0.5, false, true}, {"playing", false, 0.4, 2, 0.5, true, true},
      {"paused", true, 0.4, 2, 0.5, false, true},     {"stopped", true, 0, 2, 0.5, false, true},
      {"closed", true, 0, 0, 1, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "g" + std::to_string(n++);
    SCOPED_TRACE(c.state);
    prepare(c.state, id);
    EXPECT_EQ(get("getPaused", {id}), c.paused ? "true" : "false");
    EXPECT_NEAR(number(get("getPosition", {id})), c.position, 0.06);
    EXPECT_NEAR(number(get("getDuration", {id})), c.duration, 0.06);
    EXPECT_EQ(number(get("getVolume", {id})), c.volume);
    double buffered = number(get("getBuffered", {id}));
    if (c.buffered) {
      EXPECT_NEAR(buffered, 2, 0.1);
    } else {
      EXPECT_EQ(buffered, 0);
    }
    auto styles = get("getStyles", {id});
    ASSERT_TRUE(styles);
    if (c.styles) {
      EXPECT_EQ(vor::Json::parse(*styles)["volume"], 0.5) << *styles;
    } else {
      EXPECT_EQ(*styles, "undefined");
    }
  }
  struct Bad {
    vor::Json params;
  } bad[] = {{vor::Json::array({"nobody"})}, {vor::Json::array({7})}, {vor::Json::array()}, {nullptr}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.params.dump());
    EXPECT_EQ(get("getPaused", b.params), "true");
    EXPECT_EQ(number(get("getVolume", b.params)), 1);
    EXPECT_EQ(number(get("getPosition", b.params)), 0);
    EXPECT_EQ(number(get("getDuration", b.params)), 0);
    EXPECT_EQ(number(get("getBuffered", b.params)), 0);
    EXPECT_EQ(get("getStyles", b.params), "undefined");
    EXPECT_EQ(get("getStyles", vor::Json::array({"nobody", "volume"})), "undefined");
  }
  EXPECT_EQ(get("getLoudness", {"g1"}), std::nullopt);
}

// getStyles by name and whole, with the muted player's two readings and the start
// offset used by the first play.
TEST_F(KXAudioActionsTest, Styles) {
  createListening("s", {{"src", doc("a.mp3", fixture("audio.mp3"))},
                        {"startTime", 1},
                        {"loop", true},
                        {"volume", 0},
                        {"title", "Song"},
                        {"singer", "Singer"},
                        {"backgroundControl", 1}});
  loaded("s");
  struct Case {
    vor::Json name;
    std::string value;
  } cases[] = {
      {"src", "\"_doc/a.mp3\""}, {"startTime", "1"}, {"loop", "true"}, {"autoplay", "false"},
      {"backgroundControl", "true"}, {"volume", "0.0"}, {"title", "\"Song\""}, {"singer", "\"Singer\""},
      {"epname", "undefined"},   {"coverImgUrl", "undefined"}, {"colour", "undefined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.dump());
    EXPECT_EQ(get("getStyles", {"s", c.name}), c.value);
  }
  EXPECT_EQ(vor::Json::parse(*get("getStyles", {"s", 5})),
            (vor::Json{{"src", "_doc/a.mp3"}, {"startTime", 1}, {"loop", true}, {"autoplay", false}, {"volume", 1.0},
                       {"backgroundControl", true}, {"title", "Song"}, {"singer", "Singer"}}));
  exec("play", {"s", "cb"});
  EXPECT_EQ(get("getStyles", {"s", "startTime"}), "0");
  EXPECT_NEAR(number(get("getPosition", {"s"})), 1, 0.06);
  EXPECT_EQ(get("getVolume", {"s"}), "0.0");
}

// setStyles: what each key accepts (numbers only for autoplay, loop and volume; any
// scalar for startTime and backgroundControl; rates within the platform's range).
TEST_F(KXAudioActionsTest, SetStylesAndRateLimits) {
  createListening("s", nullptr);
  auto ctx = plugin()->playerForTesting("s");
  struct Case {
    vor::Json styles;
    std::string key;  // read back through getStyles
    std::string value;
  } cases[] = {
      {{{"autoplay", "true"}}, "autoplay", "false"},
      {{{"autoplay", true}}, "autoplay", "true"},
      {{{"autoplay", 0}}, "autoplay", "false"},
      {{{"loop", "1"}}, "loop", "false"},
      {{{"loop", 1}}, "loop", "true"},
      {{{"volume", "0.5"}}, "volume", "1.0"},
      {{{"volume", 0.3}}, "volume", "0.3"},
      {{{"startTime", "3"}}, "startTime", "3"},
      {{{"startTime", 2.7}}, "startTime", "2"},
      {{{"startTime", vor::Json::array({5})}}, "startTime", "2"},
      {{{"backgroundControl", "yes"}}, "backgroundControl", "true"},
      {{{"backgroundControl", "false"}}, "backgroundControl", "false"},
      {{{"backgroundControl", "true"}}, "backgroundControl", "true"},
      {{{"backgroundControl", vor::Json::object()}}, "backgroundControl", "true"},
      {{{"backgroundControl", 0}}, "backgroundControl", "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.styles.dump());
    exec("setStyles", {"s", c.styles});
    EXPECT_EQ(get("getStyles", {"s", c.key}), c.value);
    if (c.key == "autoplay") { EXPECT_EQ(ctx->isNeedPlay, c.value == "true"); }
  }
  // A style of the wrong type is said, named by its key.
  std::string said;
  for (const LMRPageError& e : t.sink().pageErrors()) said += e.text + "\n";
  for (const char* text : {"\"loop\" must be true or false, not text; the player keeps its setting",
                           "\"startTime\" must be a number, not a list; the player keeps its setting"}) {
    EXPECT_NE(said.find(text), std::string::npos) << text << "\n" << said;
  }

  struct Rate {
    vor::Json value;
    double rate;  // the player's after the call
  } rates[] = {
      {2, 2},     {0.5, 0.5}, {"1.5", 1.5}, {0, 1.5},  {-1, 1.5}, {64, 1.5}, {"abc", 1.5}, {vor::Json::object(), 1.5},
      {1.0 / 32, 1.0 / 32}, {32, 32}, {32.5, 32}, {nullptr, 32}, {1, 1},
  };
  for (bool styles : {false, true}) {
    for (const Rate& r : rates) {
      SCOPED_TRACE(std::string(styles ? "style " : "action ") + r.value.dump());
      if (styles) {
        exec("setStyles", {"s", {{"playbackRate", r.value}}});
      } else {
        exec("playbackRate", {"s", r.value});
      }
      EXPECT_EQ(ctx->playbackRate, r.rate);
    }
  }
  // Applied at once while the sound plays, else at the next start.
  exec("setStyles", {"s", {{"src", doc("a.mp3", fixture("audio.mp3"))}, {"autoplay", true}}});
  loaded("s");
  t.loop().advance(vor::seconds(0.2));
  exec("playbackRate", {"s", 1.5});
  EXPECT_EQ(ctx->player->rate(), 1.5);
  exec("pause", {"s"});
  exec("playbackRate", {"s", 0.75});
  EXPECT_EQ(ctx->player->rate(), 0);
  exec("resume", {"s"});
  t.loop().advance(vor::seconds(0.2));
  EXPECT_EQ(ctx->player->rate(), 0.75);
}

// A new source: the load error and readiness go, the metadata is replaced, the item is
// loaded again and plays only when the player wants to play.
// The rate follows a play a moment later; a pause (a page's, or the lock screen's) in
// that moment stays a pause.
TEST_F(KXAudioActionsTest, APauseRightAfterPlayIsNotUndoneByTheRate) {
  for (const char* how : {"pause", "remote"}) {
    SCOPED_TRACE(how);
    std::string id = std::string("r-") + how;
    createListening(id, {{"src", doc("a.mp3", fixture("audio.mp3"))}, {"backgroundControl", true}});
    loaded(id);
    exec("playbackRate", {id, 2});
    exec("play", {id, "cb"});
    t.loop().advance(vor::seconds(0.05));
    if (std::string(how) == "pause") exec("pause", {id});
    else (void)MPRemoteCommandCenter::sharedCommandCenter().commandNamed("pause")->fire();
    t.loop().advance(vor::seconds(0.3));
    auto ctx = plugin()->playerForTesting(id);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->player->rate(), 0);
    EXPECT_EQ(get("getPaused", {id}), "true");
    exec("close", {id});
  }
}

TEST_F(KXAudioActionsTest, SourceChange) {
  std::string good = doc("a.mp3", fixture("audio.mp3")), other = doc("b.mp3", fixture("audio.mp3"));
  struct Case {
    std::string name;
    vor::Json options;
    bool wantsToPlay;
  } cases[] = {
      {"from a missing file, wanting to play", {{"src", "_doc/none.mp3"}, {"autoplay", true}, {"title", "T"}}, true},
      {"from a playing source", {{"src", good}, {"autoplay", true}, {"title", "T"}}, true},
      {"from a still source", {{"src", good}, {"title", "T"}}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "c" + std::to_string(n++);
    createListening(id, c.options);
    auto ctx = plugin()->playerForTesting(id);
    if (c.options["src"] == good) loaded(id);
    t.sink().clear();
    // Called directly: the new source may load within the next turns of the loop.
    plugin()->Player_setStyles({id, {{"src", other}, {"singer", "S"}, {"startTime", 1}}});
    EXPECT_EQ(ctx->loadError, 0);
    EXPECT_FALSE(ctx->ready);
    EXPECT_EQ(ctx->buffered, 0);
    EXPECT_EQ(get("getStyles", {id, "title"}), "undefined");
    EXPECT_EQ(get("getStyles", {id, "singer"}), "\"S\"");
    EXPECT_EQ(get("getStyles", {id, "src"}), "\"" + other + "\"");
    loaded(id);
    t.loop().advance(vor::seconds(0.3));
    EXPECT_EQ(ctx->isNeedPlay, c.wantsToPlay);
    EXPECT_EQ(ctx->player->rate() > 0, c.wantsToPlay);
    // Positioned at the start offset; playing from there when wanted.
    EXPECT_NEAR(ctx->player->currentTime(), c.wantsToPlay ? 1.3 : 1, 0.11);
    EXPECT_TRUE(t.sink().answersFor(id + ":seeking").empty());
  }
  // The same source again changes nothing.
  auto ctx = plugin()->playerForTesting("c2");
  AVPlayerItem* item = ctx->player->currentItem();
  exec("setStyles", {"c2", {{"src", other}}});
  EXPECT_EQ(ctx->player->currentItem(), item);
  // A failing new source stores its error for the next play.
  exec("setStyles", {"c2", {{"src", "_doc/gone.mp3"}}});
  exec("play", {"c2", "cb"});
  ASSERT_EQ(t.sink().answersFor("cb").size(), 1u);
  EXPECT_EQ(t.sink().answersFor("cb")[0].message["code"], -4);
}

// The play call's callback: the end answer for the latest play call, and the item's
// failure; a remote source is "waiting" first.
TEST_F(KXAudioActionsTest, PlayAnswers) {
  std::string mp3 = LoopbackServer::readFile(fixture("audio.mp3"));
  auto gate = std::make_shared<Gate>();
  LoopbackServer server;
  server.server().Get("/held.mp3", [mp3, gate](const httplib::Request&, httplib::Response& res) {
    gate->wait(kHangBound);
    res.set_content(mp3, "audio/mpeg");
  });
  server.server().Get("/gone.mp3", [gate](const httplib::Request&, httplib::Response& res) {
    gate->wait(kHangBound);
    res.status = 404;
  });
  ASSERT_TRUE(server.start());
  createListening("ok", {{"src", server.url("/held.mp3")}});
  createListening("bad", {{"src", server.url("/gone.mp3")}});
  exec("play", {"ok", "first"});
  exec("play", {"ok", "second"});
  exec("play", {"bad", "third"});
  // A player's repeat is dropped; another player's event is its own.
  EXPECT_EQ(events(), (std::vector<std::string>{"ok:waiting", "bad:waiting"}));
  gate->open();
  ASSERT_TRUE(answered("third"));
  EXPECT_EQ(t.sink().answersFor("third")[0].message, (vor::Json{{"code", -6}, {"message", plugin()->errorMsgWithCode(-6)}}));
  ASSERT_TRUE(answered("bad:error"));
  loaded("ok");
  t.loop().advance(vor::seconds(2.5));
  EXPECT_TRUE(t.sink().answersFor("first").empty());
  auto second = t.sink().answersFor("second");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].status, 1);
  EXPECT_EQ(second[0].message, 0);
  std::vector<std::string> ok;
  for (auto& e : events()) if (e.rfind("ok:", 0) == 0) ok.push_back(e);
  EXPECT_EQ(ok, (std::vector<std::string>{"ok:waiting", "ok:canplay", "ok:play", "ok:ended"}));
}

// Seeking by a numeric text, once ready, far into a longer source.
TEST_F(KXAudioActionsTest, SeekByText) {
  std::string file = (MediaFixtures::shared().dir() / "long15.mp3").string();
  if (!fs::exists(file)) {
    ASSERT_TRUE(MediaFixtures::ffmpeg("-f lavfi -i sine=frequency=440:duration=15 -c:a libmp3lame -b:a 32k '" + file + "'"));
  }
  createListening("l", {{"src", doc("long.mp3", file)}});
  exec("seekTo", {"l", "12.5"});  // not ready yet: ignored
  loaded("l");
  EXPECT_TRUE(t.sink().answersFor("l:seeking").empty());
  exec("seekTo", {"l", "12.5"});
  t.loop().runUntilIdle();
  EXPECT_EQ(t.sink().answersFor("l:seeked").size(), 1u);
  EXPECT_NEAR(number(get("getPosition", {"l"})), 12.5, 0.01);
}

// The page thread asks while the main thread plays: the getters wait for the main
// thread, and see the players created before.
TEST_F(KXAudioActionsTest, GettersFromThePageThread) {
  prepare("playing", "p");
  std::atomic<bool> done{false};
  std::vector<std::string> got;
  KXAudio* audio = plugin();
  std::thread page([&] {
    for (const char* getter : {"getPaused", "getVolume", "getStyles"}) {
      auto r = audio->AudioSyncExecMethod(rt::make<KXMethod>("Audio", "AudioSyncExecMethod", vor::Json::array({getter, vor::Json::array({"p"})}), "", true).get());
      got.push_back(r ? rt::cast<NSString>(r)->utf8() : "");
    }
    done = true;
  });
  // The page thread waits for the loop: serve it until the thread is through (a slow,
  // sanitised run may take a while), so the join never waits on a stopped loop.
  EXPECT_TRUE(t.loop().runUntil([&] { return done.load(); }, vor::kTestHangBound));
  while (!done) t.loop().runUntil([&] { return done.load(); }, vor::seconds(1));
  page.join();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "false");
  EXPECT_EQ(got[1], "0.5");
  EXPECT_EQ(vor::Json::parse(got[2])["autoplay"], true);
}

}  // namespace
