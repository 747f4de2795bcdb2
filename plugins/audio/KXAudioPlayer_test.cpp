#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/media/AVAudioSession.h"
#include "platform/media/testing/LoopbackServer.h"
#include "platform/media/testing/MediaFixtures.h"
#include "plugins/audio/KXAudio.h"
#include "plugins/audio/KXPlayerContext.h"
#include "plugins/audio/VoiceConverter.h"
#include "plugins/audio/testing/AudioPlayerFixture.h"
#include "runtime/Class.h"
#include "runtime/NSString.h"
#include "platform/foundation/testing/HeldQueue.h"

namespace fs = std::filesystem;
using vor::media::testing::fixture;
using vor::media::testing::LoopbackServer;
using vor::media::testing::MediaFixtures;
using vor::audio::testing::KXAudioPlayerTest;

namespace {


// Each kind of source plays to its end with the events in order on the virtual clock.
TEST_F(KXAudioPlayerTest, SourcesPlayToTheirEndWithTheirEvents) {
  LoopbackServer server;
  server.serveFile("/a.mp3", fixture("audio.mp3"));
  ASSERT_TRUE(server.start());
  struct Case {
    std::string name, src;
  } cases[] = {
      {"mp3", doc("a.mp3", fixture("audio.mp3"))},
      {"aac", doc("a.aac", fixture("audio.aac"))},
      {"amr", doc("Voice.AMR", amr())},
      {"http", server.url("/a.mp3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t.sink().clear();
    createListening(c.name, {{"src", c.src}, {"autoplay", true}});
    loaded(c.name);
    auto player = plugin()->playerForTesting(c.name)->player;
    EXPECT_EQ(player->status(), AVPlayerStatusReadyToPlay);
    t.loop().advance(vor::seconds(0.5));
    EXPECT_NEAR(player->currentTime(), 0.5, 0.11);
    t.loop().advance(vor::seconds(2.5));
    EXPECT_EQ(events(), (std::vector<std::string>{c.name + ":canplay", c.name + ":play", c.name + ":ended"}));
    auto ended = t.sink().answersFor(c.name + ":ended");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(vor::Json::parse(ended[0].message.get<std::string>()), (vor::Json{{"status", 1}, {"message", 0}, {"keepCallback", false}}))
        << ended[0].message;
    EXPECT_TRUE(ended[0].keepCallback);
    EXPECT_FALSE(plugin()->playerForTesting(c.name)->playing);
    EXPECT_FALSE(plugin()->playerForTesting(c.name)->isNeedPlay);
    EXPECT_EQ(player->rate(), 0);
    EXPECT_EQ(player->currentTime(), 0);
  }
  // The converted copy waits in the runtime's temporary folder.
  bool copied = false;
  for (auto& e : fs::directory_iterator(KWPathUtil::runtimeTmpPath()))
    copied |= e.path().filename().string().rfind("Voice", 0) == 0 && e.path().extension() == ".wav";
  EXPECT_TRUE(copied);
}

// Loop: each end sends "ended" then "play"; the rate scales the clock.
TEST_F(KXAudioPlayerTest, LoopAndRate) {
  createListening("p", {{"src", doc("a.mp3", fixture("audio.mp3"))}, {"autoplay", true}, {"loop", true}, {"playbackRate", 2}});
  loaded("p");
  t.loop().advance(vor::seconds(0.6));
  auto player = plugin()->playerForTesting("p")->player;
  EXPECT_NEAR(player->currentTime(), 1.0, 0.25);
  EXPECT_EQ(player->rate(), 2);
  t.loop().advance(vor::seconds(1.9));  // two ends at 2x, the third still ahead
  EXPECT_EQ(events(), (std::vector<std::string>{"p:canplay", "p:play", "p:ended", "p:play", "p:ended", "p:play"}));
  EXPECT_TRUE(plugin()->playerForTesting("p")->isNeedPlay);
  EXPECT_GT(player->rate(), 0);
}

// A slow network source: the playhead runs into the buffered end ("waiting") and plays
// on to the end when the rest arrives.
TEST_F(KXAudioPlayerTest, WaitingForTheNetwork) {
  // Long enough that probing the source (a few seconds of it) does not need the part
  // held back.
  std::string file = (MediaFixtures::shared().dir() / "long.mp3").string();
  if (!fs::exists(file)) {
    ASSERT_TRUE(MediaFixtures::ffmpeg("-f lavfi -i sine=frequency=440:duration=10 -c:a libmp3lame -b:a 32k '" + file + "'"));
  }
  LoopbackServer server;
  std::string mp3 = LoopbackServer::readFile(file);
  auto gate = std::make_shared<vor::media::testing::Gate>();
  // Chunked, so the source cannot seek: six tenths at once, the rest when the gate opens.
  server.server().Get("/slow.mp3", [mp3, gate](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("audio/mpeg", [mp3, gate](size_t offset, httplib::DataSink& sink) {
      size_t held = mp3.size() * 6 / 10;
      if (offset >= held) gate->wait(kHangBound);
      size_t end = offset < held ? held : mp3.size();
      sink.write(mp3.data() + offset, end - offset);
      if (end == mp3.size()) sink.done();
      return true;
    });
  });
  ASSERT_TRUE(server.start());
  createListening("net", {{"src", server.url("/slow.mp3")}, {"autoplay", true}});
  ASSERT_TRUE(answered("net:play"));
  auto item = plugin()->playerForTesting("net")->player->currentItem();
  // What was sent is buffered before the clock moves.
  ASSERT_TRUE(t.loop().runUntil(
      [&] {
        auto r = item->loadedTimeRanges();
        return !r.empty() && r[0].duration >= 5.5;
      },
      kHangBound));
  t.loop().advance(vor::seconds(8));
  double stall = item->currentTime();
  EXPECT_LT(stall, 7.5);
  EXPECT_TRUE(item->isPlaybackBufferEmpty());
  EXPECT_FALSE(item->isPlaybackLikelyToKeepUp());
  gate->open();
  loaded("net");
  t.loop().advance(vor::seconds(0.5));
  EXPECT_GT(item->currentTime(), stall + 0.4);
  t.loop().advance(vor::seconds(5));
  // The rest may arrive in several reads: each range that grows while the buffer is still
  // short restarts the player ("play"), and the buffer that stops being empty sends
  // "waiting" again (the handler does not read the new value), as the rules say.
  std::vector<std::string> got = events();
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 4),
            (std::vector<std::string>{"net:canplay", "net:play", "net:waiting", "net:play"}));
  EXPECT_EQ(got.back(), "net:ended");
  for (size_t i = 4; i + 1 < got.size(); ++i) EXPECT_EQ(got[i], i % 2 ? "net:play" : "net:waiting");
}

// The start offset: with autoplay playback begins there; without it the player waits
// there once loaded.
TEST_F(KXAudioPlayerTest, StartTime) {
  std::string src = doc("a.mp3", fixture("audio.mp3"));
  struct Case {
    bool autoplay;
    double at;  // position 0.5 s after loading
  } cases[] = {{true, 1.5}, {false, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.autoplay);
    std::string id = c.autoplay ? "auto" : "still";
    createListening(id, {{"src", src}, {"autoplay", c.autoplay}, {"startTime", 1}});
    loaded(id);
    t.loop().advance(vor::seconds(0.5));
    auto ctx = plugin()->playerForTesting(id);
    EXPECT_NEAR(ctx->player->currentTime(), c.at, 0.11);
    EXPECT_EQ(ctx->startTime, c.autoplay ? 0 : 1);  // the first play still seeks there
    EXPECT_TRUE(t.sink().answersFor(id + ":seeking").empty());
  }
}

// Load failures: each error code from a real fault, stored or not as the rules say.
TEST_F(KXAudioPlayerTest, LoadFailuresGiveTheirCodes) {
  LoopbackServer server;
  std::string mp3 = LoopbackServer::readFile(fixture("audio.mp3"));
  server.serveFile("/garbage.mp3", fixture("garbage.mp4"));
  server.server().Get("/cut.mp3", [mp3](const httplib::Request&, httplib::Response& res) {
    // Announces the whole file, sends a third of it, then the connection goes.
    res.set_content_provider(mp3.size(), "audio/mpeg", [mp3](size_t offset, size_t, httplib::DataSink& sink) {
      if (offset >= mp3.size() / 3) return false;
      sink.write(mp3.data() + offset, mp3.size() / 3 - offset);
      return true;
    });
  });
  ASSERT_TRUE(server.start());
  std::ofstream(sysPath("_doc/text.mp3")) << "not a sound at all, only words";
  struct Case {
    std::string name, src;
    int code;
    bool stored;
  } cases[] = {
      {"missing", "_doc/none.mp3", -4, true},
      {"scheme", "httpx://127.0.0.1/a.mp3", -3, true},
      {"not an address", "httpdocs/a.mp3", -3, true},
      {"outside", "/etc/hostname", -5, true},
      {"http404", server.url("/none.mp3"), -6, false},
      {"garbage", server.url("/garbage.mp3"), -5, false},
      {"cut", server.url("/cut.mp3"), -6, false},
      {"unsupported", "_doc/text.mp3", -5, false},
      {"video", doc("v.mp4", fixture("video_only.mp4")), -5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) {
      // A listener added afterwards hears a stored load error at once (-3 sends none of
      // its own).
      create(c.name, {{"src", c.src}, {"autoplay", true}});
      exec("addEventListener", {c.name, "error", c.name + ":error"});
    } else {
      // Item failures come from the loader, and are not kept: listen from the start.
      createListening(c.name, {{"src", c.src}, {"autoplay", true}});
    }
    ASSERT_TRUE(answered(c.name + ":error"));
    auto a = t.sink().answersFor(c.name + ":error");
    EXPECT_EQ(a[0].message["code"], c.code) << a[0].message;
    EXPECT_EQ(a[0].message["message"], plugin()->errorMsgWithCode(c.code));
    EXPECT_EQ(plugin()->playerForTesting(c.name)->loadError, c.stored ? c.code : 0);
  }
  // A broken AMR fails its conversion: -5 as an event, not stored.
  std::ofstream(sysPath("_doc/bad.amr")) << "RIFF, not the AMR magic";
  // A player that listens first, then resolves its source, hears it as an event.
  create("amr2", nullptr);
  exec("addEventListener", {"amr2", "error", "amr2:error"});
  auto ctx = plugin()->playerForTesting("amr2");
  ctx->playPath = "_doc/bad.amr";
  plugin()->getPlayURLWithPlayerContext(ctx, [](std::optional<std::string> url) { EXPECT_FALSE(url); });
  ASSERT_TRUE(answered("amr2:error"));
  EXPECT_EQ(t.sink().answersFor("amr2:error")[0].message["code"], -5);
  EXPECT_EQ(ctx->loadError, 0);

  // A conversion that failed before the page added its listener (the page adds it right
  // after creating the player, but the conversion runs on a worker) is held for it,
  // heard once, and still not a load error.
  create("amr3", {{"src", "_doc/bad.amr"}});
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
  t.loop().runUntilIdle();
  exec("addEventListener", {"amr3", "error", "amr3:error"});
  ASSERT_TRUE(answered("amr3:error"));
  EXPECT_EQ(t.sink().answersFor("amr3:error")[0].message["code"], -5);
  exec("addEventListener", {"amr3", "error", "amr3:again"});
  t.loop().runUntilIdle();
  EXPECT_TRUE(t.sink().answersFor("amr3:again").empty());
  EXPECT_EQ(plugin()->playerForTesting("amr3")->loadError, 0);
}

// An ".amr" source's decoded WAV lives as long as the item that plays it (a close, a new
// source, a replaced player take it away), and it is bounded: a small file of frames
// without data, each decoding to 320 bytes, is refused before it fills the disk.
TEST_F(KXAudioPlayerTest, AnAmrSourcesWavGoesWithItsItemAndIsBounded) {
  auto wavs = [] {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(KWPathUtil::runtimeTmpPath())) n += e.path().extension() == ".wav";
    return n;
  };
  std::string voice = doc("voice.amr", amr());
  std::string other = doc("a.mp3", fixture("audio.mp3"));
  struct Case {
    const char* name;
    std::function<void(const std::string& id)> end;
  } cases[] = {
      {"close", [&](const std::string& id) { exec("close", {id}); }},
      {"new source", [&](const std::string& id) { exec("setStyles", {id, {{"src", other}}}); }},
      {"replaced", [&](const std::string& id) { create(id, {{"src", other}}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = std::string("v-") + c.name;
    createListening(id, {{"src", voice}});
    loaded(id);
    EXPECT_EQ(wavs(), 1u);
    c.end(id);
    t.loop().runUntilIdle();
    EXPECT_EQ(wavs(), 0u);
  }

  // A WAV the sandbox's disk budget has no room for.
  {
    vor::ScopedDiskBudget room(4096);
    createListening("no-room", {{"src", voice}});
    ASSERT_TRUE(answered("no-room:error"));
    EXPECT_EQ(t.sink().answersFor("no-room:error")[0].message["code"], -5);
    ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
    EXPECT_EQ(wavs(), 0u);
  }

  // 1 MiB of frames of type 15 (no data): over 320 MiB of samples.
  std::ofstream(sysPath("_doc/silence.amr"), std::ios::binary) << "#!AMR\n" << std::string(1 << 20, '\x7c');
  createListening("nodata", {{"src", "_doc/silence.amr"}});
  ASSERT_TRUE(answered("nodata:error"));
  EXPECT_EQ(t.sink().answersFor("nodata:error")[0].message["code"], -5);
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
  EXPECT_EQ(wavs(), 0u);
}

// A burst of ".amr" sources past their queue's bound: the next is refused at once, as
// the player's error -5 with the queue's reason, and decodes nothing; once the queue has
// room, the same source plays.
TEST_F(KXAudioPlayerTest, AmrSourcesPastTheirQueuesBoundAreRefused) {
  std::string voice = doc("voice.amr", amr());
  vor::HeldQueue held(KXAudio::sourceQueue());
  ASSERT_EQ(held.held(), KXAudio::kMaxQueuedJobs);
  create("full", nullptr);
  exec("addEventListener", {"full", "error", "full:error"});
  auto ctx = plugin()->playerForTesting("full");
  ctx->playPath = voice;
  bool handled = false;
  plugin()->getPlayURLWithPlayerContext(ctx, [&](std::optional<std::string> url) {
    handled = true;
    EXPECT_FALSE(url);
  });
  EXPECT_TRUE(handled);
  ASSERT_TRUE(answered("full:error"));
  auto error = t.sink().answersFor("full:error")[0].message;
  EXPECT_EQ(error["code"], -5);
  EXPECT_EQ(error["message"], plugin()->errorMsgWithCode(-5) + ": " + KXAudio::sourceQueue().refusal());
  size_t wavs = 0;
  for (auto& e : fs::directory_iterator(KWPathUtil::runtimeTmpPath())) wavs += e.path().extension() == ".wav";
  EXPECT_EQ(wavs, 0u);

  held.open();
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
  createListening("room", {{"src", voice}});
  loaded("room");
}

// A live HLS stream plays with an unknown duration and never ends.
TEST_F(KXAudioPlayerTest, LiveStream) {
  std::string dir = (MediaFixtures::shared().dir() / "live").string();
  fs::create_directories(dir);
  ASSERT_TRUE(MediaFixtures::ffmpeg("-f lavfi -i sine=frequency=440:duration=3 -c:a aac -b:a 64k -f hls -hls_time 1 "
                                    "-hls_list_size 0 -hls_flags omit_endlist '" + dir + "/index.m3u8'"));
  LoopbackServer server;
  server.serveDir("/live", dir);
  ASSERT_TRUE(server.start());
  createListening("live", {{"src", server.url("/live/index.m3u8")}, {"autoplay", true}});
  ASSERT_TRUE(answered("live:canplay"));
  auto item = plugin()->playerForTesting("live")->player->currentItem();
  EXPECT_TRUE(std::isnan(item->duration()));
  t.loop().advance(vor::seconds(0.5));
  EXPECT_EQ(events().at(1), "live:play");
  EXPECT_TRUE(t.sink().answersFor("live:ended").empty());
}

// The player table: creation forms and replacement.
TEST_F(KXAudioPlayerTest, CreatePlayer) {
  auto r = t.call("Audio", "AudioSyncExecMethod", vor::Json::array({"CreatePlayer", vor::Json::array({"one"})}), true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), "null");
  EXPECT_EQ(plugin()->playerCountForTesting(), 0u);
  EXPECT_EQ(create("bare", nullptr), "null");
  ASSERT_TRUE(plugin()->playerForTesting("bare"));
  EXPECT_FALSE(plugin()->playerForTesting("bare")->player->currentItem());
  EXPECT_EQ(AVAudioSession::sharedInstance().category(), AVAudioSessionCategoryPlayback);

  // The replaced player says nothing more.
  create("p", {{"src", doc("a.mp3", fixture("audio.mp3"))}, {"autoplay", true}});
  listen("p");
  auto old = plugin()->playerForTesting("p");
  // A fast loader may have said "canplay" and "play" already: only what follows counts.
  t.sink().clear();
  create("p", nullptr);
  EXPECT_NE(plugin()->playerForTesting("p"), old);
  EXPECT_TRUE(old->isDiscard);
  t.loop().runUntil([] { return false; }, vor::seconds(0.3));
  t.loop().advance(vor::seconds(3));
  EXPECT_TRUE(events().empty()) << events().size();
}

// An application holds its bound of audio players: one more is not made (its play
// answers as for no player), an id in use keeps its place, a closed one frees its place.
TEST_F(KXAudioPlayerTest, AnApplicationHoldsItsBoundOfAudioPlayers) {
  const size_t max = LMRAppContext::kMaxAudioPlayers;
  for (size_t i = 0; i < max; ++i) ASSERT_EQ(create("a" + std::to_string(i), nullptr), "null") << i;
  EXPECT_EQ(t.app()->playerCount(LMRAppContext::PlayerKind::Audio), max);
  testing::internal::CaptureStderr();
  EXPECT_EQ(create("one-more", nullptr), "null");
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(plugin()->playerForTesting("one-more"));
  EXPECT_NE(said.find("the audio player \"one-more\" is not made: 32 audio players are open, the most an application "
                      "may have; close one first"),
            std::string::npos)
      << said;
  exec("play", {"one-more", "cb"});
  ASSERT_EQ(t.sink().answersFor("cb").size(), 1u);
  EXPECT_EQ(t.sink().answersFor("cb")[0].message["code"], -99);

  auto replaced = plugin()->playerForTesting("a1");
  EXPECT_EQ(create("a1", nullptr), "null");
  EXPECT_NE(plugin()->playerForTesting("a1"), replaced);
  replaced = nullptr;
  EXPECT_EQ(t.app()->playerCount(LMRAppContext::PlayerKind::Audio), max);
  exec("close", {"a0"});
  EXPECT_EQ(t.app()->playerCount(LMRAppContext::PlayerKind::Audio), max - 1);
  EXPECT_EQ(create("one-more", nullptr), "null");
  EXPECT_TRUE(plugin()->playerForTesting("one-more"));
}

// Session kinds and the route override.
TEST_F(KXAudioPlayerTest, SessionKindsAndRoute) {
  AVAudioSession& s = AVAudioSession::sharedInstance();
  create("p", nullptr);
  struct Kind {
    vor::Json params;
    std::string category;
  } kinds[] = {
      {{"p", "Ambient"}, AVAudioSessionCategoryAmbient},
      {{"p", "SOLOAMBIENT"}, AVAudioSessionCategorySoloAmbient},
      {{"p", 3}, AVAudioSessionCategoryPlayback},
      {{"p", "ambient"}, AVAudioSessionCategoryAmbient},
      {{"p"}, AVAudioSessionCategoryPlayback},
      {{"x", "nonsense"}, AVAudioSessionCategoryPlayback},
      {{"p", "PlayAndRecord"}, AVAudioSessionCategoryPlayAndRecord},
  };
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.params.dump());
    exec("setSessionCategory", k.params);
    EXPECT_EQ(s.category(), k.category);
  }
  // Without the recorder module play-and-record changes nothing, nor does a route.
  exec("setSessionCategory", {"p", "ambient"});
  rt::ClassInfo* module = rt::getClass("KXRecord");
  rt::unregisterClassForTesting("KXRecord");
  exec("setSessionCategory", {"p", "playandrecord"});
  EXPECT_EQ(s.category(), AVAudioSessionCategoryAmbient);
  exec("setRoute", {"p", 0});
  EXPECT_EQ(s.category(), AVAudioSessionCategoryAmbient);
  EXPECT_EQ(s.routeOverride(), kAudioSessionOverrideAudioRoute_Speaker);
  rt::restoreClassForTesting(module);
  exec("setRoute", {"p", 1});
  exec("setSessionCategory", {"p", "ambient"});
  create("q", nullptr);
  EXPECT_EQ(s.category(), AVAudioSessionCategoryPlayback);

  struct Route {
    vor::Json params;
    uint32_t override;
  } routes[] = {
      {{"p", 0}, kAudioSessionOverrideAudioRoute_Speaker},  {{"p", 1}, kAudioSessionOverrideAudioRoute_None},
      {{"p", 2}, kAudioSessionOverrideAudioRoute_Speaker},  {{"p", "1"}, kAudioSessionOverrideAudioRoute_None},
      {{"p", "2"}, kAudioSessionOverrideAudioRoute_Speaker}, {{"p", "1"}, kAudioSessionOverrideAudioRoute_None},
      {{"p", "abc"}, kAudioSessionOverrideAudioRoute_Speaker}, {{"p", 1}, kAudioSessionOverrideAudioRoute_None},
      {{"nobody", 2}, kAudioSessionOverrideAudioRoute_None},  {{"p", vor::Json::object()}, kAudioSessionOverrideAudioRoute_None},
  };
  for (const Route& r : routes) {
    SCOPED_TRACE(r.params.dump());
    exec("setSessionCategory", {"p", "ambient"});
    exec("setRoute", r.params);
    EXPECT_EQ(s.routeOverride(), r.override);
    // A route also puts the session into the recorder module's category.
    bool routed = r.params[0] == "p" && (r.params[1].is_number() || r.params[1].is_string());
    EXPECT_EQ(s.category(), routed ? AVAudioSessionCategoryPlayAndRecord : AVAudioSessionCategoryAmbient);
  }
}

// An interruption and a lost output device pause every player; each player's "pause"
// reaches the page once (a repeat of a player's last event is dropped); other
// notifications change nothing.
TEST_F(KXAudioPlayerTest, InterruptionsAndLostDevicesPause) {
  std::string src = doc("a.mp3", fixture("audio.mp3"));
  for (const char* id : {"a", "b", "c"}) {
    createListening(id, {{"src", src}, {"autoplay", true}});
  }
  for (const char* id : {"a", "b", "c"}) loaded(id);
  t.loop().advance(vor::seconds(0.2));
  auto post = [](const char* name, vor::Json info) {
    std::thread([&] { vor::NotificationCenter::defaultCenter().post(name, nullptr, info); }).join();
  };
  struct Step {
    const char* name;
    vor::Json info;
    bool pauses;
    int pauseEvents;  // each player's last event is "pause" after the first pausing step
  } steps[] = {
      {AVAudioSessionRouteChangeNotification, {{AVAudioSessionRouteChangeReasonKey, 1}}, false, 0},
      {AVAudioSessionInterruptionNotification, {{AVAudioSessionInterruptionTypeKey, 0}}, false, 0},
      {AVAudioSessionInterruptionNotification, {{AVAudioSessionInterruptionTypeKey, 1}}, true, 3},
      {AVAudioSessionRouteChangeNotification, {{AVAudioSessionRouteChangeReasonKey, 2}}, true, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.name) + s.info.dump());
    for (const char* id : {"a", "b", "c"}) {
      auto c = plugin()->playerForTesting(id);
      c->isNeedPlay = true;
      c->player->play();
    }
    t.sink().clear();
    post(s.name, s.info);
    t.loop().runUntilIdle();
    int pauses = 0;
    for (auto& e : events()) pauses += e.ends_with(":pause");
    for (const char* id : {"a", "b", "c"}) {
      auto c = plugin()->playerForTesting(id);
      EXPECT_EQ(c->isNeedPlay, !s.pauses);
      EXPECT_EQ(c->player->rate() == 0, s.pauses);
    }
    EXPECT_EQ(pauses, s.pauseEvents);
  }
}

// After the plugin's teardown a posted interruption reaches nothing.
TEST(KXAudioPlayerTeardown, NotificationAfterTheEnd) {
  {
    LMRTestApplication t{{{"features", {{"Audio", {{"class", "KXAudio"}}}}}}};
    ASSERT_TRUE(t.call("Audio", "AudioSyncExecMethod",
                       vor::Json::array({"CreatePlayer", vor::Json::array({"p", nullptr})}), true)
                    .ok());
  }
  std::thread([] {
    vor::NotificationCenter::defaultCenter().post(AVAudioSessionInterruptionNotification, nullptr,
                                                  {{AVAudioSessionInterruptionTypeKey, 1}});
  }).join();
  SUCCEED();
}

}  // namespace
