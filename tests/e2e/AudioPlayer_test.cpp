// The audio player through the program: a page in the browser plays a generated MP3 to
// its end and hears its events; an interruption from the simulated world pauses a
// second player and the page hears that too. A page plays a lock-screen player, the
// user's remote "pause" pauses it, and the page hears it and reads it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/testing/HangBound.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

using Json = nlohmann::ordered_json;

// The next "got [...]" report of the page, as JSON.
Json nextReport(VorlandProcess& p, int limit = 400) {
  for (int i = 0; i < limit; ++i) {
    auto line = p.readLine(kHangBound);
    if (!line) break;
    Json j = Json::parse(*line, nullptr, false);
    std::string cb = j.is_object() ? j.value("callback", "") : "";
    if (cb.rfind("got ", 0) == 0) return Json::parse(cb.substr(4), nullptr, false);
  }
  return nullptr;
}

TEST(AudioPlayer, APagePlaysAnMp3ToItsEnd) {
  PageApp dir({{"Audio", "KXAudio"}, {"Cache", "KXCache"}}, {});
  std::string app = dir.app();
  for (auto [name, seconds] : {std::pair{"short.mp3", "1"}, std::pair{"long.mp3", "20"}}) {
    std::string cmd = std::string("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=") +
                      seconds + " -c:a libmp3lame -b:a 32k '" + app + "/www/" + name + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::ofstream(app + "/www/index.html") << R"(<!doctype html><title>Player</title>
<script>
  var reports = 0;
  function report(what) { quib.exec('Cache', 'calculate', ['got ' + JSON.stringify([reports++, what])]); }
  function player(id, src) {
    var made = quib.execSync('Audio', 'AudioSyncExecMethod', ['CreatePlayer', [id, {src: src, autoplay: true}]]);
    ['canplay', 'play', 'pause', 'waiting', 'ended', 'error'].forEach(function (e) {
      quib.exec('Audio', 'AudioExecMethod', ['addEventListener', [id, e, function (s, m) {
        report([id, e, s, typeof m === 'string' && m ? JSON.parse(m) : m]);
        if (id === 'short' && e === 'ended') player('long', 'long.mp3');
      }]]);
    });
    report([id, 'created', made]);
  }
  player('short', 'short.mp3');
</script>)";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
  // The page's reports travel as separate calls answered off the main thread, so they
  // may overtake one another: a player's "created" may come after its first events, and
  // the second player's first reports before the first one's "ended". The page numbers
  // them, so each player's events are checked in the order the page heard them (a local
  // file may load before the listeners exist).
  auto next = [&](long& number) {
    Json m = nextReport(p);
    if (!m.is_array() || m.size() != 2) return Json();
    number = m[0];
    return m[1];
  };
  std::vector<std::pair<long, std::string>> shortEvents;
  bool shortCreated = false, longCreated = false;
  Json ended;
  for (int i = 0; i < 24 && (ended.is_null() || !longCreated); ++i) {
    long number = 0;
    Json r = next(number);
    ASSERT_FALSE(r.is_null()) << p.errors();
    if (r[0] == "long") {
      if (r[1] == "created") longCreated = true;
      else EXPECT_TRUE(r[1] == "canplay" || r[1] == "play") << r;
      continue;
    }
    ASSERT_EQ(r[0], "short") << r;
    if (r[1] == "created") {
      EXPECT_EQ(r, Json::parse(R"(["short","created",null])"));
      shortCreated = true;
      continue;
    }
    shortEvents.emplace_back(number, r[1]);
    if (r[1] == "ended") ended = r;
  }
  EXPECT_TRUE(shortCreated);
  ASSERT_FALSE(ended.is_null());
  EXPECT_EQ(ended, Json::parse(R"(["short","ended",1,{"status":1,"message":0,"keepCallback":false}])"));
  std::vector<std::string> order = {"canplay", "play", "ended"};
  std::sort(shortEvents.begin(), shortEvents.end());
  auto at = order.begin();
  for (auto& [number, e] : shortEvents) {
    // A player the machine cannot keep fed stalls ("waiting") and plays on ("play").
    if (e == "waiting" && at != order.begin()) continue;
    at = std::find(at, order.end(), e);
    EXPECT_NE(at, order.end()) << "out of order: " << e;
  }
  // The second player exists once it reports "created"; another application then takes
  // the sound: the player pauses, and the page hears it. Every player the page holds is
  // paused, the ended one too, and their reports may overtake one another.
  ASSERT_TRUE(longCreated);
  p.send(R"({"id":1,"world":"audio","interruption":"began"})");
  Json pause;
  for (int i = 0; i < 4 && pause.is_null(); ++i) {
    long number = 0;
    Json r = next(number);
    ASSERT_FALSE(r.is_null()) << p.errors();
    if (r[0] == "long" && r[1] == "pause") pause = r;
    else if (r[0] == "short") EXPECT_EQ(r, Json::parse(R"(["short","pause",1,""])"));
    else EXPECT_TRUE(r[1] == "canplay" || r[1] == "play") << r;
  }
  EXPECT_EQ(pause, Json::parse(R"(["long","pause",1,""])"));
}

TEST(AudioPlayer, ARemotePausePausesThePagesPlayer) {
  PageApp dir({{"Audio", "KXAudio"}, {"Cache", "KXCache"}}, {});
  std::string app = dir.app();
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=440:duration=20 "
                    "-c:a libmp3lame -b:a 32k '" + app + "/www/song.mp3'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ofstream(app + "/www/index.html") << R"(<!doctype html><title>Lock screen</title>
<script>
  function report(what) { quib.exec('Cache', 'calculate', ['got ' + JSON.stringify(what)]); }
  function get(getter, name) {
    return quib.execSync('Audio', 'AudioSyncExecMethod', [getter, name ? ['song', name] : ['song']]);
  }
  quib.execSync('Audio', 'AudioSyncExecMethod', ['CreatePlayer', ['song', {src: 'song.mp3', backgroundControl: true, title: 'Song'}]]);
  ['play', 'pause'].forEach(function (e) {
    quib.exec('Audio', 'AudioExecMethod', ['addEventListener', ['song', e, function () {
      report([e, get('getPaused'), get('getStyles', 'title')]);
    }]]);
  });
  quib.exec('Audio', 'AudioExecMethod', ['play', ['song', function (s, m) { report(['answer', s, m]); }]]);
</script>)";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
  Json playing = nextReport(p);
  ASSERT_FALSE(playing.is_null()) << p.errors();
  EXPECT_EQ(playing, Json::parse(R"(["play",false,"Song"])"));
  p.send(R"({"id":1,"world":"remoteCommand","command":"pause"})");
  EXPECT_EQ(nextReport(p), Json::parse(R"(["pause",true,"Song"])")) << p.errors();
  // The play/pause button plays it again.
  p.send(R"({"id":2,"world":"remoteCommand","command":"toggle"})");
  EXPECT_EQ(nextReport(p), Json::parse(R"(["play",false,"Song"])")) << p.errors();
}

}  // namespace
