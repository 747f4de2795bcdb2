// The video player through the program: a page in the browser creates a named player
// on a generated clip, places it into its own web view through the window plugin, plays
// it at four times the speed to its end and hears play, timeupdate and ended; the
// window's picture then shows the player over the page. A natively rendered page embeds
// the video element through the channel's lines and hears the events it listens to.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "tests/e2e/PageApp.h"
#include "tests/e2e/PNGPicture.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;

TEST(Video, APagePlaysAClipToItsEndInsideItsWebView) {
  PageApp dir({{"Video", "KXVideo"}, {"UI", "KXUI"}, {"Cache", "KXCache"}}, {});
  std::string app = dir.app();
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=0x00c000:s=320x180:d=2:r=25 "
                    "-c:v mpeg4 -q:v 4 '" + app + "/www/clip.mp4'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ofstream(app + "/www/index.html") << R"(<!doctype html><title>Video</title>
<body style="margin:0;background:#d00000;height:100vh">
<script>
  function report(what) { quib.exec('Cache', 'calculate', ['got ' + JSON.stringify(what)]); }
  quib.exec('Video', 'VideoPlayer', ['v1', [40, 200, 200, 120],
      {src: 'clip.mp4', left: 40, top: 200, width: 200, height: 120, controls: false}, 'clip']);
  ['play', 'timeupdate', 'ended'].forEach(function (e) {
    quib.exec('Video', 'VideoPlayer_addEventListener', ['v1', e, function (s, m) {
      report([e, s, typeof m === 'string' && m ? JSON.parse(m) : m]);
      // The page thread's lookup, once the player surely exists.
      if (e === 'play') report(['found', quib.execSync('Video', 'getVideoPlayerById', ['CLIP'])]);
    }]);
  });
  quib.exec('UI', 'execMethod', ['UI', 'appendNativeView', ['e2e', ['Video', 'v1']]]);
  // Time updates come four times a second of the main loop's clock: at the clip's own
  // rate its two seconds give a loaded machine room for some (at 4x it played through
  // between two of them at load 50).
  quib.exec('Video', 'VideoPlayer_playbackRate', ['v1', 1]);
  quib.exec('Video', 'VideoPlayer_play', ['v1']);
</script>)";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
  ASSERT_TRUE(p.started());

  // Reports travel as separate calls, so their order is not the events' order; the
  // events of one kind arrive in order.
  Json found, play, ended;
  std::vector<double> times;
  for (int i = 0; i < 400 && (ended.is_null() || found.is_null()); ++i) {
    auto line = p.readLine();
    ASSERT_TRUE(line) << p.errors();
    Json j = Json::parse(*line, nullptr, false);
    std::string cb = j.is_object() ? j.value("callback", "") : "";
    if (cb.rfind("got ", 0) != 0) continue;
    Json r = Json::parse(cb.substr(4), nullptr, false);
    if (r[0] == "found") found = r;
    if (r[0] == "play") play = r;
    if (r[0] == "timeupdate") {
      EXPECT_EQ(r[1], 1) << r;
      times.push_back(r[2]["detail"]["currentTime"].get<double>());
      EXPECT_EQ(r[2]["detail"]["duration"], 2) << r;
    }
    if (r[0] == "ended") ended = r;
  }
  ASSERT_FALSE(ended.is_null()) << p.errors();
  EXPECT_EQ(ended, Json::parse(R"(["ended",1,{}])"));
  EXPECT_EQ(play, Json::parse(R"(["play",1,{}])"));
  // The synchronous lookup ignores case.
  ASSERT_FALSE(found.is_null());
  Json answer = found[1].is_string() ? Json::parse(found[1].get<std::string>(), nullptr, false) : found[1];
  EXPECT_EQ(answer, Json::parse(R"({"uid":"v1","name":"clip"})"));
  ASSERT_FALSE(times.empty()) << "no timeupdate before the end";
  for (double t : times) EXPECT_TRUE(t >= 0 && t <= 2) << t;

  // The window's picture: the player (the clip's green, or the player's black once it
  // ended) over the red page, where the page placed it.
  std::string shot = dir.path() + "/window.png";
  p.send(R"({"id":9,"system":"screenshot","file":")" + shot + R"("})");
  // The line is answered only when it fails; the file is written whole, under its name
  // at the end.
  Picture pic;
  for (int i = 0; i < 300 && pic.rgb.empty(); ++i) {
    if (auto line = p.readLine(std::chrono::milliseconds(100))) {
      Json j = Json::parse(*line, nullptr, false);
      ASSERT_FALSE(j.is_object() && j.value("id", 0) == 9) << *line;
    }
    if (std::filesystem::exists(shot)) pic = readPNG(shot);
  }
  ASSERT_FALSE(pic.rgb.empty()) << p.errors();
  if (const char* keep = std::getenv("VORLAND_KEEP_SCREENSHOT"))
    std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
  auto red = [](const unsigned char* px) { return px[0] > 150 && px[1] < 60 && px[2] < 60; };
  // The bounding box of what is not the page, in rows where the page shows.
  int left = pic.width, right = -1, top = pic.height, bottom = -1;
  for (int y = 0; y < pic.height; ++y) {
    bool pageRow = false;
    for (int x = 0; x < pic.width && !pageRow; ++x) pageRow = red(pic.at(x, y));
    if (!pageRow) continue;
    for (int x = 0; x < pic.width; ++x) {
      if (red(pic.at(x, y))) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  }
  ASSERT_GE(right, 0) << "nothing over the page";
  const double scale = pic.width / 390.0;  // the simulated phone is 390 points wide
  EXPECT_NEAR(left / scale, 40, 2);
  EXPECT_NEAR((right + 1) / scale, 240, 2);
  EXPECT_NEAR((bottom - top + 1) / scale, 120, 2);
}

// Hiding a web view pauses every player in it and showing it resumes them: the one the
// web view made and the one the main page made and placed there. The main page's own
// player plays on throughout; its time updates are the clock the others are read by.
TEST(Video, HidingAWebViewPausesEveryPlayerInItAndShowingResumesThem) {
  PageApp dir({{"Video", "KXVideo"}, {"UI", "KXUI"}, {"Cache", "KXCache"}},
              {{"index.html", "<!doctype html><title>Main</title>"}, {"second.html", "<!doctype html><title>Second</title>"}});
  std::string app = dir.app();
  // Long enough that none ends while the test runs, however loaded the machine.
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=0x00c000:s=64x36:d=600:r=2 "
                    "-c:v mpeg4 -q:v 4 '" + app + "/www/clip.mp4'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  VorlandProcess p({"--stdio", "--app", app, "--sandbox", dir.sandbox()});
  ASSERT_TRUE(p.started());

  p.send(R"({"id":1,"feature":"UI","action":"execMethod","args":["UI","NWindow",["w2",["second.html",{}]]]})");
  p.send(R"({"id":2,"feature":"UI","action":"execMethod","args":["UI","show",["w2",["none",0,null,"shown"]]],"await":"shown"})");
  // "placed": the main page's, put into w2; "own": w2's; "main": the main page's, in it.
  p.send(R"({"id":3,"feature":"Video","action":"VideoPlayer","args":["placed",[0,0,64,36],)"
         R"({"src":"_www/clip.mp4","left":0,"top":0,"width":64,"height":36},"placed"]})");
  p.send(R"({"id":4,"webview":"w2","feature":"Video","action":"VideoPlayer","args":["own",[0,40,64,36],{"src":"_www/clip.mp4"}]})");
  p.send(R"({"id":5,"feature":"Video","action":"VideoPlayer","args":["main",[0,0,64,36],{"src":"_www/clip.mp4"}]})");
  // A call of the web view that made the player (no "webview": the main page).
  auto call = [&, id = 10](const std::string& player, const std::string& action, Json args) mutable {
    Json line = {{"id", id++}, {"feature", "Video"}, {"action", action}, {"args", std::move(args)}};
    if (player == "own") line["webview"] = "w2";
    p.send(line.dump());
  };
  for (const char* player : {"placed", "own", "main"}) {
    for (const char* event : {"play", "pause", "timeupdate"}) {
      call(player, "VideoPlayer_addEventListener", {player, event, std::string(player) + "-" + event});
    }
  }
  p.send(R"({"id":20,"feature":"UI","action":"execMethod","args":["UI","appendNativeView",["w2",["Video","placed"]]]})");
  for (const char* player : {"placed", "own", "main"}) call(player, "VideoPlayer_play", {player});

  // How often each callback was answered; reads until `done` holds, or until the main
  // player has ticked `ticks` more times without it (a bound on a hang, on the
  // playback's own clock).
  std::map<std::string, int> heard;
  auto readUntil = [&](int ticks, auto done) {
    const int until = heard["main-timeupdate"] + ticks;
    while (!done()) {
      if (heard["main-timeupdate"] > until) return false;
      auto line = p.readLine();
      if (!line) return false;
      Json j = Json::parse(*line, nullptr, false);
      if (j.is_object() && j.contains("callback")) ++heard[j["callback"].get<std::string>()];
    }
    return true;
  };
  auto ticks = [&](int n) {
    const int until = heard["main-timeupdate"] + n;
    return readUntil(n + 1, [&] { return heard["main-timeupdate"] >= until; });
  };

  // Play has really started for all three before w2 hides.
  ASSERT_TRUE(readUntil(1 << 20, [&] {
    return heard["placed-timeupdate"] > 0 && heard["own-timeupdate"] > 0 && heard["main-timeupdate"] > 0;
  })) << p.errors();
  p.send(R"({"id":30,"feature":"UI","action":"execMethod","args":["UI","hide",["w2",["none",0]]]})");
  EXPECT_TRUE(readUntil(40, [&] { return heard["own-pause"] > 0 && heard["placed-pause"] > 0; }))
      << "own paused " << heard["own-pause"] << ", placed paused " << heard["placed-pause"] << "\n" << p.errors();
  // An update already under way may still come; then nothing while the main player plays on.
  ASSERT_TRUE(ticks(2));
  const int placedAt = heard["placed-timeupdate"], ownAt = heard["own-timeupdate"];
  ASSERT_TRUE(ticks(8));
  EXPECT_EQ(heard["placed-timeupdate"], placedAt) << "the placed player went on playing in the hidden web view";
  EXPECT_EQ(heard["own-timeupdate"], ownAt) << "w2's own player went on playing in the hidden web view";
  EXPECT_EQ(heard["main-pause"], 0);

  p.send(R"({"id":31,"feature":"UI","action":"execMethod","args":["UI","show",["w2",["none",0]]]})");
  EXPECT_TRUE(readUntil(40, [&] {
    return heard["placed-play"] > 1 && heard["own-play"] > 1 && heard["placed-timeupdate"] > placedAt &&
           heard["own-timeupdate"] > ownAt;
  })) << "placed " << heard["placed-play"] << " plays, own " << heard["own-play"] << "\n" << p.errors();
  EXPECT_EQ(heard["main-pause"], 0);
  EXPECT_EQ(heard["main-play"], 1);
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

TEST(Video, ANativePageEmbedsTheElementAndHearsWhatItListensTo) {
  PageApp dir({}, {}, {{"components", {"video"}}});
  std::string app = dir.app();
  // A space in the file's name: the element's file address is escaped once.
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=0x00c000:s=320x180:d=2:r=25 "
                    "-c:v mpeg4 -q:v 4 '" + app + "/www/clip one.mp4'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ofstream(app + "/www/index.html") << "<!doctype html><title>Native</title>";
  VorlandProcess p({"--stdio", "--app", app, "--sandbox", dir.path() + "/sb"});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"page":"clip","element":"video","ref":"v1","attributes":{"src":"./clip one.mp4","controls":"false"},)"
         R"("styles":{"left":0,"top":40,"width":320,"height":180},"events":["play","timeupdate","ended"]})");
  p.send(R"({"id":2,"page":"clip","element":"video","ref":"v1","method":"playbackRate","args":[4]})");
  p.send(R"({"id":3,"page":"clip","element":"video","ref":"v1","method":"fly"})");
  p.send(R"({"id":4,"page":"clip","element":"video","ref":"v1","method":"play"})");
  std::vector<std::string> events;
  Json refused;
  for (int i = 0; i < 400 && (events.empty() || events.back() != "ended"); ++i) {
    auto line = p.readLine();
    ASSERT_TRUE(line) << p.errors();
    Json j = Json::parse(*line, nullptr, false);
    if (!j.is_object()) continue;
    if (j.value("id", 0) == 3) refused = j;
    if (!j.contains("event")) continue;
    EXPECT_EQ(j["webview"], "clip") << j;
    EXPECT_EQ(j["element"], "video") << j;
    EXPECT_EQ(j["ref"], "v1") << j;
    events.push_back(j["event"].get<std::string>());
    if (events.back() == "timeupdate") {
      EXPECT_EQ(j["params"]["detail"]["duration"], 2) << j;
      const double t = j["params"]["detail"]["currentTime"].get<double>();
      EXPECT_TRUE(t >= 0 && t <= 2) << j;
    } else {
      EXPECT_EQ(j["params"], Json::object()) << j;
    }
  }
  ASSERT_FALSE(events.empty()) << p.errors();
  EXPECT_EQ(events.front(), "play");
  EXPECT_EQ(events.back(), "ended") << p.errors();
  EXPECT_NE(std::find(events.begin(), events.end(), "timeupdate"), events.end());
  EXPECT_EQ(refused, Json::parse(R"({"id":3,"error":"the element video has no method fly"})"));
}

// What a natively rendered page's element names outside the sandbox is not played: an
// absolute path, a way up out of the application, a file address, a FIFO (which held
// the player and the program's exit). A clip inside plays to its end meanwhile.
TEST(Video, TheElementPlaysNothingFromOutsideTheSandbox) {
  PageApp dir({}, {}, {{"components", {"video"}}});
  std::string app = dir.app();
  std::filesystem::create_directories(dir.path() + "/outside");
  const std::string outside = dir.path() + "/outside/clip.mp4";
  for (const std::string& file : {app + "/www/clip.mp4", outside}) {
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=0x00c000:s=160x90:d=1:r=25 "
                      "-c:v mpeg4 -q:v 4 '" + file + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  const std::string fifo = dir.path() + "/outside/pipe.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(app + "/www/index.html") << "<!doctype html><title>Native</title>";
  VorlandProcess p({"--stdio", "--app", app, "--sandbox", dir.path() + "/sb"});
  ASSERT_TRUE(p.started());
  const std::pair<std::string, std::string> sources[] = {
      {"inside", "./clip.mp4"},
      {"absolute", outside},
      {"upwards", "../../../../../../../../../../.." + outside},
      {"file-url", "file://" + outside},
      {"fifo", fifo},
  };
  for (const auto& [ref, src] : sources) {
    Json element = {{"page", "clip"},
                    {"element", "video"},
                    {"ref", ref},
                    {"attributes", {{"src", src}, {"controls", "false"}}},
                    {"styles", {{"width", 160}, {"height", 90}}},
                    {"events", {"play", "timeupdate", "ended", "error"}}};
    p.send(element.dump());
    p.send(Json({{"page", "clip"}, {"element", "video"}, {"ref", ref}, {"method", "playbackRate"}, {"args", {4}}}).dump());
    p.send(Json({{"page", "clip"}, {"element", "video"}, {"ref", ref}, {"method", "play"}}).dump());
  }
  std::map<std::string, std::vector<std::string>> heard;
  for (int i = 0; i < 400 && (heard["inside"].empty() || heard["inside"].back() != "ended"); ++i) {
    auto line = p.readLine();
    ASSERT_TRUE(line) << p.errors();
    Json j = Json::parse(*line, nullptr, false);
    if (j.is_object() && j.contains("event")) heard[j["ref"].get<std::string>()].push_back(j["event"].get<std::string>());
  }
  ASSERT_FALSE(heard["inside"].empty()) << p.errors();
  EXPECT_EQ(heard["inside"].back(), "ended") << p.errors();
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  for (const auto& l : rest) {
    Json j = Json::parse(l, nullptr, false);
    if (j.is_object() && j.contains("event")) heard[j["ref"].get<std::string>()].push_back(j["event"].get<std::string>());
  }
  for (const char* ref : {"absolute", "upwards", "file-url", "fifo"}) {
    for (const auto& e : heard[ref]) EXPECT_NE(e, "play") << ref;
    for (const auto& e : heard[ref]) EXPECT_NE(e, "ended") << ref;
  }
  // Nothing waited on the FIFO: the exit cut no work.
  EXPECT_EQ(p.errors().find("is cut"), std::string::npos) << p.errors();
  EXPECT_EQ(p.errors().find("Sanitizer"), std::string::npos) << p.errors();
}

// Web pages' players and natively rendered pages' video elements share the
// application's bound; past it the element line answers why, the page's player is not
// made and the system log says so, and the channel goes on answering.
TEST(Video, PlayersOfEveryKindShareTheApplicationsBound) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  std::vector<Json> refused;
  // The line answering `id`; refusals met on the way are kept.
  auto answerOf = [&](int id) {
    for (int i = 0; i < 1000; ++i) {
      auto line = p.readLine();
      if (!line) break;
      Json j = Json::parse(*line, nullptr, false);
      if (!j.is_object()) continue;
      if (j.contains("error")) refused.push_back(j);
      if (j.value("id", -1) == id) return j;
    }
    return Json();
  };
  for (int i = 0; i < 10; ++i) {
    p.send(Json({{"id", i},
                 {"feature", "Video"},
                 {"action", "VideoPlayer"},
                 {"args", {"w" + std::to_string(i), {0, 0, 100, 60}, Json::object()}},
                 {"sync", true}})
               .dump());
  }
  for (int i = 0; i < 10; ++i) {
    p.send(Json({{"id", 100 + i},
                 {"page", "p"},
                 {"element", "video"},
                 {"ref", "e" + std::to_string(i)},
                 {"styles", {{"width", 100}, {"height", 60}}}})
               .dump());
  }
  for (int i = 0; i < 40; ++i) {
    p.send(Json({{"id", 200 + i},
                 {"feature", "Audio"},
                 {"action", "AudioSyncExecMethod"},
                 {"args", {"CreatePlayer", {"a" + std::to_string(i), nullptr}}},
                 {"sync", true}})
               .dump());
  }
  EXPECT_EQ(answerOf(239), Json::parse(R"({"id":239,"result":"null"})")) << p.errors();
  // Run on the main thread after the element lines: the channel goes on, and a closed
  // player frees a place for an element.
  p.send(R"({"id":300,"feature":"Video","action":"VideoPlayer_close","args":["w0"],"sync":true})");
  EXPECT_EQ(answerOf(300), Json::parse(R"({"id":300,"result":null})"));
  ASSERT_EQ(refused.size(), 4u) << p.errors();
  EXPECT_EQ(refused[0], Json::parse(R"({"id":106,"error":"the video element e6 is not made: 16 video players are open, )"
                                    R"(the most an application may have; close one first"})"));
  p.send(R"({"id":301,"page":"p","element":"video","ref":"e6","styles":{"width":100,"height":60}})");
  p.send(R"({"id":302,"feature":"Video","action":"getVideoPlayerById","args":["none"],"sync":true})");
  EXPECT_EQ(answerOf(302), Json::parse(R"({"id":302,"result":"{\"uid\":\"\",\"name\":\"\"}"})"));
  EXPECT_EQ(refused.size(), 4u);
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  size_t audioRefusals = 0;
  for (size_t at = p.errors().find("audio players are open"); at != std::string::npos;
       at = p.errors().find("audio players are open", at + 1)) {
    ++audioRefusals;
  }
  EXPECT_EQ(audioRefusals, 8u) << p.errors();
}

}  // namespace
