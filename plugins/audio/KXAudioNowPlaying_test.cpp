#include <gtest/gtest.h>

#include <filesystem>

#include "core/channel/LMRPageChannel.h"
#include "core/net/LMRImageLoader.h"
#include "platform/foundation/testing/HangBound.h"
#include "plugins/audio/testing/AudioPlayerFixture.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/testing/LoopbackServer.h"
#include "platform/ui/UIApplication.h"
#include "platform/foundation/testing/HeldQueue.h"

namespace fs = std::filesystem;
using vor::audio::testing::KXAudioPlayerTest;
using vor::media::testing::fixture;
using vor::media::testing::Gate;
using vor::media::testing::LoopbackServer;
using vor::media::testing::MediaFixtures;

namespace {

class KXAudioNowPlayingTest : public KXAudioPlayerTest {
 protected:
  void TearDown() override {
    LMRImageLoader::shared().setMaxBytesForTesting(0);
    LMRImageLoader::shared().setTimeoutForTesting(0);
  }
  std::optional<MPNowPlayingInfo> record() { return MPNowPlayingInfoCenter::defaultCenter().nowPlayingInfo(); }
  bool receiving() { return UIApplication::sharedApplication()->isReceivingRemoteControlEventsForTesting(); }
  std::string cover() {
    std::string png = (MediaFixtures::shared().dir() / "cover.png").string();
    if (!fs::exists(png)) { EXPECT_TRUE(MediaFixtures::ffmpeg("-f lavfi -i color=c=red:size=16x16 -frames:v 1 '" + png + "'")); }
    return png;
  }
  // A player playing the 2 s mp3, with the options given.
  void playing(const std::string& id, vor::Json options) {
    options["src"] = doc("a.mp3", fixture("audio.mp3"));
    options["autoplay"] = true;
    createListening(id, options);
    loaded(id);
    t.loop().advance(vor::seconds(0.4));
  }
  int64_t publishedRate() { return record()->values[MPNowPlayingInfoPropertyPlaybackRate].get<int64_t>(); }
};

// Without "backgroundControl" nothing is published and remote control is not asked
// for, whatever the player does.
TEST_F(KXAudioNowPlayingTest, NothingWithoutBackgroundControl) {
  UIApplication::sharedApplication()->endReceivingRemoteControlEvents();
  playing("p", {{"title", "T"}});
  const std::pair<std::string, vor::Json> steps[] = {
      {"pause", {"p"}}, {"play", {"p", "cb"}}, {"seekTo", {"p", 1}}, {"playbackRate", {"p", 2}}, {"stop", {"p"}},
      {"resume", {"p"}},
  };
  for (auto& [action, params] : steps) exec(action, params);
  t.loop().advance(vor::seconds(2));  // to the end
  EXPECT_FALSE(t.sink().answersFor("p:ended").empty());
  EXPECT_EQ(MPNowPlayingInfoCenter::defaultCenter().changeCountForTesting(), 0u);
  EXPECT_FALSE(receiving());
  EXPECT_EQ(MPRemoteCommandCenter::sharedCommandCenter().playCommand().targetCountForTesting(), 0u);
}

// The record: the text rows, the timings in single precision, the rate as a whole
// number, refreshed by every start, pause, seek and rate change.
TEST_F(KXAudioNowPlayingTest, RecordAndRate) {
  playing("p", {{"title", "Song"}, {"epname", "Album"}, {"singer", "Singer"}, {"backgroundControl", true}});
  EXPECT_TRUE(receiving());
  ASSERT_TRUE(record());
  vor::Json v = record()->values;
  EXPECT_EQ(v[MPMediaItemPropertyTitle], "Song");
  EXPECT_EQ(v[MPMediaItemPropertyAlbumTitle], "Album");
  EXPECT_EQ(v[MPMediaItemPropertyArtist], "Singer");
  EXPECT_NEAR(v[MPMediaItemPropertyPlaybackDuration].get<double>(), 2, 0.06);
  EXPECT_FALSE(record()->artwork);
  struct Step {
    std::string action;
    vor::Json param;
    int64_t rate;
  } steps[] = {
      {"playbackRate", 1.5, 1}, {"playbackRate", 0.5, 0}, {"playbackRate", 1, 1}, {"pause", nullptr, 0},
      {"resume", nullptr, 1},   {"seekTo", 0.25, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.action + s.param.dump());
    exec(s.action, s.param.is_null() ? vor::Json{"p"} : vor::Json{"p", s.param});
    t.loop().advance(vor::seconds(0.15));  // the rate follows a start by 0.1 s
    if (s.action == "resume") exec("playbackRate", {"p", 1});
    EXPECT_EQ(publishedRate(), s.rate);
    EXPECT_EQ(record()->values[MPMediaItemPropertyTitle], "Song");
    if (s.action == "pause") {
      // Paused, the record's position is where the clock left the sound.
      double at = plugin()->playerForTesting("p")->player->currentTime();
      EXPECT_GT(at, 0.5);
      EXPECT_NEAR(record()->values[MPNowPlayingInfoPropertyElapsedPlaybackTime].get<double>(), at, 1e-3);
    }
  }
  // The seek's refresh carries the new position, as a single-precision number.
  double elapsed = record()->values[MPNowPlayingInfoPropertyElapsedPlaybackTime].get<double>();
  EXPECT_NEAR(elapsed, 0.25, 0.01);
  EXPECT_EQ(elapsed, static_cast<double>(static_cast<float>(elapsed)));
  // Closing the player withdraws the record, for every player.
  exec("close", {"p"});
  EXPECT_FALSE(record());
  EXPECT_FALSE(receiving());
}

// Covers: a remote image shows with the rows only once downloaded; what is no image,
// too large, too slow or missing publishes the rows without artwork.
TEST_F(KXAudioNowPlayingTest, Covers) {
  std::string png = LoopbackServer::readFile(cover());
  auto gate = std::make_shared<Gate>();
  LoopbackServer server;
  server.server().Get("/cover.png", [png, gate](const httplib::Request&, httplib::Response& res) {
    gate->wait(std::chrono::minutes(3));
    res.set_content(png, "image/png");
  });
  // Answers only once the test is over: its load can only end by the loader's time-out.
  auto over = std::make_shared<Gate>();
  server.server().Get("/slow.png", [png, over](const httplib::Request&, httplib::Response& res) {
    over->wait(std::chrono::minutes(3));
    res.set_content(png, "image/png");
  });
  server.serveFile("/text.png", fixture("garbage.mp4"));
  ASSERT_TRUE(server.start());
  struct Open {
    std::shared_ptr<Gate> gate;
    ~Open() { gate->open(); }
  } openAtEnd{over};
  doc("cover.png", cover());
  struct Case {
    std::string name, url;
    bool artwork;
    bool held;  // waits for the gate
  } cases[] = {
      {"remote image", server.url("/cover.png"), true, true},
      {"remote text", server.url("/text.png"), false, false},
      {"too slow", server.url("/slow.png"), false, false},
      {"too large", server.url("/cover.png"), false, false},
      {"local image", "_doc/cover.png", true, false},
      {"local missing", "_doc/none.png", false, false},
      {"not an address", "httpdocs/cover.png", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MPNowPlayingInfoCenter::defaultCenter().resetForTesting();
    LMRImageLoader::shared().setMaxBytesForTesting(c.name == "too large" ? 64 : 0);
    LMRImageLoader::shared().setTimeoutForTesting(c.name == "too slow" ? 0.5 : 0);
    createListening(c.name, {{"title", "T"}, {"singer", "S"}, {"coverImgUrl", c.url}, {"backgroundControl", true}});
    t.loop().runUntilIdle();
    if (c.held) {
      // The rebuild waits for the download: nothing is published before it.
      t.loop().runUntil([] { return false; }, vor::seconds(0.3));
      EXPECT_FALSE(record());
      gate->open();
    }
    ASSERT_TRUE(t.loop().runUntil([&] { return record().has_value(); }, vor::kTestHangBound));
    EXPECT_EQ(record()->values[MPMediaItemPropertyTitle], "T");
    EXPECT_EQ(record()->values[MPMediaItemPropertyArtist], "S");
    EXPECT_FALSE(record()->values.contains(MPMediaItemPropertyAlbumTitle));
    EXPECT_EQ(static_cast<bool>(record()->artwork), c.artwork);
    if (c.artwork) { EXPECT_EQ(record()->artwork->image()->size().width, 16); }
    exec("close", {c.name});
  }
}

// A burst of covers past their queue's bound: the record is published at once without
// artwork (nothing decoded on the main thread meanwhile); once the queue has room, the
// same cover shows.
TEST_F(KXAudioNowPlayingTest, CoversPastTheirQueuesBoundShowNone) {
  doc("cover.png", cover());
  vor::HeldQueue held(KXAudio::coverQueue());
  ASSERT_EQ(held.held(), KXAudio::kMaxQueuedJobs);
  MPNowPlayingInfoCenter::defaultCenter().resetForTesting();
  createListening("full", {{"title", "T"}, {"coverImgUrl", "_doc/cover.png"}, {"backgroundControl", true}});
  ASSERT_TRUE(t.loop().runUntil([&] { return record().has_value(); }, vor::kTestHangBound));
  EXPECT_FALSE(record()->artwork);
  exec("close", {"full"});

  held.open();
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
  MPNowPlayingInfoCenter::defaultCenter().resetForTesting();
  createListening("room", {{"title", "T"}, {"coverImgUrl", "_doc/cover.png"}, {"backgroundControl", true}});
  ASSERT_TRUE(t.loop().runUntil([&] { return record().has_value(); }, vor::kTestHangBound));
  EXPECT_TRUE(record()->artwork);
}

// A cover that arrives after its player closed, or after a newer source's record,
// publishes nothing of its own.
TEST_F(KXAudioNowPlayingTest, LateCoverIsDropped) {
  std::string png = LoopbackServer::readFile(cover());
  auto gate = std::make_shared<Gate>();
  LoopbackServer server;
  server.server().Get("/cover.png", [png, gate](const httplib::Request&, httplib::Response& res) {
    gate->wait(std::chrono::minutes(3));
    res.set_content(png, "image/png");
  });
  ASSERT_TRUE(server.start());
  createListening("gone", {{"title", "Old"}, {"coverImgUrl", server.url("/cover.png")}, {"backgroundControl", true}});
  createListening("next", {{"title", "Old"}, {"coverImgUrl", server.url("/cover.png")}, {"backgroundControl", true}});
  t.loop().runUntilIdle();
  exec("close", {"gone"});
  exec("setStyles", {"next", {{"src", doc("a.mp3", fixture("audio.mp3"))}, {"title", "New"}}});
  ASSERT_TRUE(record());
  EXPECT_EQ(record()->values[MPMediaItemPropertyTitle], "New");
  uint64_t changes = MPNowPlayingInfoCenter::defaultCenter().changeCountForTesting();
  gate->open();
  // Both covers downloaded, decoded on their worker and back on the main thread.
  ASSERT_TRUE(t.loop().runUntil([] { return LMRImageLoader::shared().pendingForTesting() == 0; }, vor::kTestHangBound));
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
  t.loop().runUntilIdle();
  EXPECT_EQ(record()->values[MPMediaItemPropertyTitle], "New");
  EXPECT_EQ(MPNowPlayingInfoCenter::defaultCenter().changeCountForTesting(), changes);
}

// The five remote commands, from the command centre and from the simulated world's
// line: play and pause act and tell the page, toggle picks by the wish to play (also
// while the player still waits for data), next and previous only tell the page.
TEST_F(KXAudioNowPlayingTest, RemoteCommands) {
  std::vector<std::string> lines;
  auto channel = std::make_shared<LMRPageChannel>([&](const std::string& line) { lines.push_back(line); });
  auto gate = std::make_shared<Gate>();
  std::string mp3 = LoopbackServer::readFile(fixture("audio.mp3"));
  LoopbackServer server;
  server.server().Get("/held.mp3", [mp3, gate](const httplib::Request&, httplib::Response& res) {
    gate->wait(kHangBound);
    res.set_content(mp3, "audio/mpeg");
  });
  ASSERT_TRUE(server.start());
  struct Case {
    std::string state;  // "playing", "paused", "waiting"
    std::string command;
    std::string event;
    bool wantsToPlay;
  } cases[] = {
      {"playing", "pause", "pause", false},  {"paused", "play", "play", true},    {"playing", "toggle", "pause", false},
      {"paused", "toggle", "play", true},    {"waiting", "toggle", "pause", false}, {"playing", "next", "next", true},
      {"paused", "previous", "prev", false},
  };
  int n = 0;
  for (bool world : {false, true}) {
    for (const Case& c : cases) {
      std::string id = "r" + std::to_string(n++);
      SCOPED_TRACE(std::string(world ? "world " : "centre ") + c.state + " " + c.command);
      if (c.state == "waiting") {
        createListening(id, {{"src", server.url("/held.mp3")}, {"autoplay", true}, {"backgroundControl", true}});
      } else {
        playing(id, {{"backgroundControl", true}});
        if (c.state == "paused") exec("pause", {id});
      }
      t.loop().runUntilIdle();
      auto ctx = plugin()->playerForTesting(id);
      double before = ctx->player->currentTime();
      t.sink().clear();
      // Only this player takes the commands.
      if (world) {
        channel->feedLine(vor::Json{{"world", "remoteCommand"}, {"command", c.command}}.dump());
      } else {
        EXPECT_EQ(MPRemoteCommandCenter::sharedCommandCenter().commandNamed(c.command)->fire(),
                  MPRemoteCommandHandlerStatusSuccess);
      }
      t.loop().advance(vor::seconds(0.2));
      EXPECT_EQ(events(), (std::vector<std::string>{id + ":" + c.event}));
      EXPECT_EQ(ctx->isNeedPlay, c.wantsToPlay);
      if (c.state != "waiting") {
        EXPECT_EQ(ctx->player->rate() > 0, c.wantsToPlay);
        if (c.event == "next" || c.event == "prev") { EXPECT_NEAR(ctx->player->currentTime(), before + (c.wantsToPlay ? 0.2 : 0), 0.06); }
      }
      exec("close", {id});
    }
  }
  gate->open();
  EXPECT_TRUE(lines.empty()) << lines.front();
  // With no player taking them, the line is refused.
  channel->feedLine(R"({"id":1,"world":"remoteCommand","command":"pause"})");
  channel->feedLine(R"({"id":2,"world":"remoteCommand","command":"rewind"})");
  t.loop().runUntilIdle();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(vor::Json::parse(lines[0])["error"], "no player takes remote commands");
  EXPECT_TRUE(vor::Json::parse(lines[1])["error"].get<std::string>().find("toggle") != std::string::npos);
}

// Targets are withdrawn with the record: a player whose background control went off
// and on again is a target once (its toggle does not cancel itself), and a closed or
// replaced player is no target at all.
TEST_F(KXAudioNowPlayingTest, TargetsAreWithdrawn) {
  auto& centre = MPRemoteCommandCenter::sharedCommandCenter();
  playing("p", {{"backgroundControl", true}});
  exec("setStyles", {"p", {{"backgroundControl", false}}});
  EXPECT_FALSE(record());
  EXPECT_EQ(centre.togglePlayPauseCommand().targetCountForTesting(), 0u);
  exec("setStyles", {"p", {{"backgroundControl", true}}});
  exec("setStyles", {"p", {{"backgroundControl", 0}}});
  exec("setStyles", {"p", {{"backgroundControl", "yes"}}});
  t.loop().runUntilIdle();
  EXPECT_EQ(centre.togglePlayPauseCommand().targetCountForTesting(), 1u);
  t.sink().clear();
  centre.togglePlayPauseCommand().fire();
  EXPECT_EQ(events(), (std::vector<std::string>{"p:pause"}));
  EXPECT_FALSE(plugin()->playerForTesting("p")->isNeedPlay);

  rt::WeakRef<KXPlayerContext> closed(plugin()->playerForTesting("p").get());
  exec("close", {"p"});
  t.loop().runUntilIdle();
  EXPECT_FALSE(closed.lock());
  for (const std::string& name : MPRemoteCommandCenter::commandNames()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(centre.commandNamed(name)->targetCountForTesting(), 0u);
    EXPECT_EQ(centre.commandNamed(name)->fire(), MPRemoteCommandHandlerStatusNoActionableNowPlayingItem);
  }
  // A player replaced under its id, and one configured and closed in the same turn.
  create("q", {{"backgroundControl", true}});
  create("q", nullptr);
  create("r", {{"backgroundControl", true}});
  exec("close", {"r"});
  t.loop().runUntilIdle();
  EXPECT_EQ(centre.playCommand().targetCountForTesting(), 0u);
  EXPECT_TRUE(events().empty() || events() == std::vector<std::string>{"p:pause"});
}

}  // namespace
