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

#include "platform/foundation/testing/HangBound.h"
#include "platform/media/testing/LoopbackServer.h"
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

// Hiding a web view pauses every player in it and showing it resumes them, by every road
// that hides or shows one: `hide` and `show`, `setVisible`, a group's tab, the delayed
// show (hidden until its page has loaded). In the web view w2: "own", w2's player, and
// "placed", made by w3 and placed in w2. The main page's own player plays on throughout;
// its time updates are the clock the others are read by. A placed player stays paused
// while its holder is hidden, whatever its maker's web view does.
TEST(Video, EveryRoadThatHidesAWebViewPausesThePlayersInItAndShowingResumesThem) {
  struct Road {
    const char* name;
    // Lines that make w2 and put it on screen, then those that hide it and show it
    // again (none for the delayed show, whose page's load shows it).
    std::vector<std::string> make, hide, show;
  };
  auto ui = [](const std::string& action, const std::string& id, Json args) {
    return Json{{"feature", "UI"}, {"action", "execMethod"}, {"args", {"UI", action, {id, std::move(args)}}}}.dump();
  };
  const std::string showW2 = ui("show", "w2", {"none", 0, nullptr, "w2-shown"});
  vor::media::testing::LoopbackServer server;
  vor::media::testing::Gate loaded;
  server.server().Get("/slow.html", [&](const httplib::Request&, httplib::Response& res) {
    loaded.wait(vor::kTestHangBound);
    res.set_content("<!doctype html><title>Slow</title>", "text/html");
  });
  ASSERT_TRUE(server.start());
  const Road roads[] = {
      {"hide and show", {ui("NWindow", "w2", {"second.html", Json::object()}), showW2},
       {ui("hide", "w2", {"none", 0})}, {ui("show", "w2", {"none", 0})}},
      {"setVisible", {ui("NWindow", "w2", {"second.html", Json::object()}), showW2},
       {ui("setVisible", "w2", {false})}, {ui("setVisible", "w2", {true})}},
      {"a group's tab",
       {ui("createGroup", "tabs", {Json::array({{"w2", {"second.html", Json::object()}}, {"w4", {"second.html", Json::object()}}}),
                                   Json::object()})},
       {ui("setSelectIndex", "tabs", {1})}, {ui("setSelectIndex", "tabs", {0})}},
      // On screen already (behind the main page), its page still loading: shown again, it
      // is hidden until the page has loaded.
      {"the delayed show",
       {ui("NWindow", "w2", {server.url("/slow.html"), {{"delay", true}}}), ui("showBehind", "w2", {nullptr, "e2e"})},
       {showW2}, {}},
  };
  PageApp dir({{"Video", "KXVideo"}, {"UI", "KXUI"}, {"Cache", "KXCache"}},
              {{"index.html", "<!doctype html><title>Main</title>"}, {"second.html", "<!doctype html><title>Second</title>"}});
  std::string app = dir.app();
  // Long enough that none ends while the test runs, however loaded the machine.
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=0x00c000:s=64x36:d=600:r=2 "
                    "-c:v mpeg4 -q:v 4 '" + app + "/www/clip.mp4'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    VorlandProcess p({"--stdio", "--app", app, "--sandbox", dir.sandbox()});
    ASSERT_TRUE(p.started());
    int id = 0;
    auto send = [&](const std::string& line, const char* webview = nullptr) {
      Json j = Json::parse(line);
      j["id"] = ++id;
      if (webview) j["webview"] = webview;
      p.send(j.dump());
    };
    for (const std::string& line : road.make) send(line);
    send(ui("NWindow", "w3", {"second.html", Json::object()}));
    send(ui("show", "w3", {"none", 0}));
    auto player = [&](const char* uid, const char* webview) {
      send(Json{{"feature", "Video"}, {"action", "VideoPlayer"},
                {"args", {uid, {0, 0, 64, 36}, {{"src", "_www/clip.mp4"}, {"left", 0}, {"top", 0}, {"width", 64}, {"height", 36}}, uid}}}
               .dump(),
           webview);
      for (const char* event : {"play", "pause", "timeupdate"}) {
        send(Json{{"feature", "Video"}, {"action", "VideoPlayer_addEventListener"},
                  {"args", {uid, event, std::string(uid) + "-" + event}}}.dump(),
             webview);
      }
    };
    player("placed", "w3");
    player("own", "w2");
    player("main", nullptr);
    send(ui("appendNativeView", "w2", {"Video", "placed"}), "w3");
    for (const char* uid : {"placed", "own", "main"}) {
      send(Json{{"feature", "Video"}, {"action", "VideoPlayer_play"}, {"args", {uid}}}.dump(),
           std::string(uid) == "placed" ? "w3" : std::string(uid) == "own" ? "w2" : nullptr);
    }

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
    // Both paused, and no update of either while the main player plays on.
    auto staysPaused = [&](const char* when) {
      SCOPED_TRACE(when);
      // An update already under way may still come.
      ASSERT_TRUE(ticks(2));
      const int placedAt = heard["placed-timeupdate"], ownAt = heard["own-timeupdate"];
      ASSERT_TRUE(ticks(6));
      EXPECT_EQ(heard["placed-timeupdate"], placedAt) << "the placed player went on playing in the hidden web view";
      EXPECT_EQ(heard["own-timeupdate"], ownAt) << "w2's own player went on playing in the hidden web view";
    };

    // Play has really started for all three before w2 hides.
    ASSERT_TRUE(readUntil(1 << 20, [&] {
      return heard["placed-timeupdate"] > 0 && heard["own-timeupdate"] > 0 && heard["main-timeupdate"] > 0;
    })) << p.errors();
    for (const std::string& line : road.hide) send(line);
    EXPECT_TRUE(readUntil(40, [&] { return heard["own-pause"] > 0 && heard["placed-pause"] > 0; }))
        << "own paused " << heard["own-pause"] << ", placed paused " << heard["placed-pause"] << "\n" << p.errors();
    staysPaused("w2 hidden");
    // Its maker's web view hidden and shown: the placed player stays paused in w2.
    send(ui("hide", "w3", {"none", 0}));
    ASSERT_TRUE(ticks(2));
    send(ui("show", "w3", {"none", 0}));
    staysPaused("w3 hidden and shown again");
    const int placedAt = heard["placed-timeupdate"], ownAt = heard["own-timeupdate"];

    if (road.show.empty()) loaded.open();  // the delayed page loads: w2 shows
    for (const std::string& line : road.show) send(line);
    EXPECT_TRUE(readUntil(40, [&] {
      return heard["placed-play"] > 1 && heard["own-play"] > 1 && heard["placed-timeupdate"] > placedAt &&
             heard["own-timeupdate"] > ownAt;
    })) << "placed " << heard["placed-play"] << " plays, own " << heard["own-play"] << "\n" << p.errors();
    EXPECT_EQ(heard["main-pause"], 0);
    EXPECT_EQ(heard["main-play"], 1);
    EXPECT_EQ(p.finish(), 0) << p.errors();
  }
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
