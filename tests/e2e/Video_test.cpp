// The video player through the program: a page in the browser creates a named player
// on a generated clip, places it into its own web view through the window plugin, plays
// it at four times the speed to its end and hears play, timeupdate and ended; the
// window's picture then shows the player over the page. A natively rendered page embeds
// the video element through the channel's lines and hears the events it listens to.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;

struct Picture {
  int width = 0, height = 0;
  std::string rgb;
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgb.data()) + (static_cast<size_t>(y) * width + x) * 3;
  }
};

Picture readPNG(const std::string& file) {
  Picture p;
  std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 '" + file + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return p;
  if (std::fscanf(f, "%d,%d", &p.width, &p.height) != 2) p.width = p.height = 0;
  ::pclose(f);
  f = ::popen(("ffmpeg -v error -i '" + file + "' -f rawvideo -pix_fmt rgb24 -").c_str(), "r");
  if (!f) return p;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) p.rgb.append(buf, n);
  ::pclose(f);
  if (p.rgb.size() != static_cast<size_t>(p.width) * p.height * 3) p.rgb.clear();
  return p;
}

TEST(Video, APagePlaysAClipToItsEndInsideItsWebView) {
  TempFolder dir;
  std::string app = dir.path() + "/app";
  std::filesystem::create_directories(app + "/www");
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=0x00c000:s=320x180:d=2:r=25 "
                    "-c:v mpeg4 -q:v 4 '" + app + "/www/clip.mp4'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Json manifest = {{"id", "e2e"},
                   {"name", "E2E"},
                   {"launch_path", "index.html"},
                   {"features",
                    {{"Video", {{"class", "KXVideo"}}}, {"UI", {{"class", "KXUI"}}}, {"Cache", {{"class", "KXCache"}}}}}};
  std::ofstream(app + "/manifest.json") << manifest.dump();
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
  quib.exec('Video', 'VideoPlayer_playbackRate', ['v1', 4]);
  quib.exec('Video', 'VideoPlayer_play', ['v1']);
</script>)";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
  ASSERT_TRUE(p.started());

  // Reports travel as separate calls, so their order is not the events' order; the
  // events of one kind arrive in order.
  Json found, play, ended;
  std::vector<double> times;
  for (int i = 0; i < 400 && (ended.is_null() || found.is_null()); ++i) {
    auto line = p.readLine(std::chrono::seconds(60));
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

TEST(Video, ANativePageEmbedsTheElementAndHearsWhatItListensTo) {
  TempFolder dir;
  std::string app = dir.path() + "/app";
  std::filesystem::create_directories(app + "/www");
  // A space in the file's name: the element's file address is escaped once.
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=0x00c000:s=320x180:d=2:r=25 "
                    "-c:v mpeg4 -q:v 4 '" + app + "/www/clip one.mp4'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Json manifest = {{"id", "e2e"}, {"name", "E2E"}, {"launch_path", "index.html"}, {"components", {"video"}}};
  std::ofstream(app + "/manifest.json") << manifest.dump();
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
    auto line = p.readLine(std::chrono::seconds(60));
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

}  // namespace
