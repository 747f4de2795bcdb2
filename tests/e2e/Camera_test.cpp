// The camera through the program: a page in the browser takes a photo with the
// simulated camera and receives its path, then takes one cropped to a size through the
// crop editor; the navigator reports the camera permission the capture asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "tests/e2e/NextLine.h"
#include "tests/e2e/ProbeSize.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/Screenshot.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The sandbox file of a page path's name.
std::string find(const std::string& root, const std::string& name) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.path().filename() == name) return e.path().string();
  }
  return {};
}

TEST(Camera, APageTakesAPhotoAndACroppedOne) {
  PageApp dir({{"Camera", "KXCamera"}, {"Navigator", "KXNavigator"}, {"Cache", "KXCache"}}, {});
  std::string app = dir.app();
  std::ofstream(app + "/device.json") << R"({"camera": {"permission": "notDetermined", "prompt": "allow",
      "photo": {"width": 1200, "height": 1600, "orientation": 6}}})";
  // Every answer comes back as the callback id of a call the page makes.
  std::ofstream(app + "/www/index.html") << R"(<!doctype html><title>Camera</title>
<script>
  function report(what) { quib.exec('Cache', 'calculate', ['got ' + JSON.stringify(what)]); }
  quib.exec('Camera', 'captureImage', [function (s, m) {
    report(['photo', s, m]);
    quib.exec('Camera', 'captureImage', [function (s, m) { report(['cropped', s, m]); },
                                         {crop: {width: 300, height: 200}}]);
  }, {resolution: '640*480'}]);
  report(['ready']);
</script>)";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
  auto got = [&](const char* what) {
    std::string head = std::string("got [\"") + what + "\"";
    return nextLine(p, [&](const Json& j) { return j.value("callback", "").rfind(head, 0) == 0; });
  };
  auto payload = [](const Json& line) { return Json::parse(line["callback"].get<std::string>().substr(4)); };
  ASSERT_FALSE(got("ready").is_null()) << p.errors();

  // The user shoots (the line waits for the camera to show).
  p.send(R"({"id":1,"world":"camera","shoot":true})");
  Json photo = got("photo");
  ASSERT_FALSE(photo.is_null()) << p.errors();
  Json what = payload(photo);
  ASSERT_EQ(what[1], 1) << what;
  std::string page = what[2];
  EXPECT_EQ(page.rfind("_doc/photo_", 0), 0u) << page;
  std::string file = find(dir.path() + "/sb", fs::path(page).filename().string());
  ASSERT_FALSE(file.empty()) << page;
  EXPECT_EQ(readAll(file).substr(0, 3), "\xFF\xD8\xFF");
  EXPECT_EQ(size(file), "480x640");

  // The cropped one: shoot, then confirm the crop editor's grid (its fourth button).
  p.send(R"({"id":2,"world":"camera","shoot":true})");
  p.send(R"({"id":3,"world":"dialog","tap":3})");
  Json cropped = got("cropped");
  ASSERT_FALSE(cropped.is_null()) << p.errors();
  Json c = payload(cropped);
  ASSERT_EQ(c[1], 1) << c;
  std::string croppedFile = find(dir.path() + "/sb", fs::path(c[2].get<std::string>()).filename().string());
  ASSERT_FALSE(croppedFile.empty()) << c;
  EXPECT_EQ(size(croppedFile), "300x200");

  // The navigator asks the camera's permission by name.
  p.send(R"({"id":4,"feature":"Navigator","action":"checkPermission","args":["camera"],"sync":true})");
  Json perm = nextLine(p, [](const Json& j) { return j.value("id", 0) == 4; });
  ASSERT_FALSE(perm.is_null()) << p.errors();
  EXPECT_EQ(perm["result"], "\"authorized\"") << perm;
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// A crop pick confirmed, from the camera or from the gallery, leaves the screen: the page
// then plays a clip in a native player, and the window's pictures at its start, during
// it and at its end show the red page and the player, never the editor (black, with its
// dark bars). The camera's crop is asked in the answer of a plain shot, whose picker is
// still leaving as the cropping camera comes.
TEST(Camera, AConfirmedCropEditorLeavesTheScreen) {
  struct Flow {
    const char* name;
    const char* start;  // the page's script that ends in play()
    std::vector<std::string> lines;
  };
  const Flow flows[] = {
      {"camera",
       R"(quib.exec('Camera', 'captureImage', [function (s) {
            quib.exec('Camera', 'captureImage', [function (s, m) { report(['cropped', s]); play(); },
                                                 {crop: {width: 400, height: 300}}]);
          }, {}]);)",
       {R"({"id":1,"world":"camera","shoot":true})", R"({"id":2,"world":"camera","shoot":true})",
        R"({"id":3,"world":"dialog","tap":1})", R"({"id":4,"world":"dialog","tap":3})"}},
      {"gallery",
       R"(quib.exec('Gallery', 'pick', [function (s, m) { report(['cropped', s]); play(); },
                                        {crop: {width: 300, height: 200}}]);)",
       {R"({"id":1,"world":"photos","pick":["A"]})", R"({"id":3,"world":"dialog","tap":1})",
        R"({"id":4,"world":"dialog","tap":3})"}},
  };
  for (const Flow& f : flows) {
    SCOPED_TRACE(f.name);
    PageApp dir({{"Camera", "KXCamera"}, {"Gallery", "KXGallery"}, {"Video", "KXVideo"}, {"Cache", "KXCache"}}, {});
    std::string app = dir.app();
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=0x00c000:s=320x180:d=3:r=25 "
                      "-c:v mpeg4 -q:v 4 '" + app + "/www/clip.mp4'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ofstream(app + "/device.json")
        << R"({"camera": {"photo": {"width": 1200, "height": 1600}}, "photos": {"authorization": )"
        << R"({"readWrite": "authorized"}, "assets": [{"id": "A", "kind": "jpeg", "name": "IMG_0001.JPG", )"
        << R"("width": 2160, "height": 1440}]}})";
    std::ofstream(app + "/www/index.html") << R"(<!doctype html><title>Crop</title>
<body style="margin:0;background:#d00000;height:100vh">
<script>
  function report(what) { quib.exec('Cache', 'calculate', ['got ' + JSON.stringify(what)]); }
  function play() {
    quib.exec('Video', 'VideoPlayer', ['v1', [0, 600, 390, 200], {src: 'clip.mp4', controls: false}]);
    ['play', 'timeupdate', 'ended'].forEach(function (e) {
      quib.exec('Video', 'VideoPlayer_addEventListener', ['v1', e, function (s, m) {
        report([e, typeof m === 'string' && m ? JSON.parse(m) : m]);
      }]);
    });
    quib.exec('Video', 'VideoPlayer_play', ['v1']);
  }
)" << f.start << "\n  report(['ready']);\n</script>";
    VorlandProcess p({"--stdio", "--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
    // The page's reports, kept as they come (also while a picture is taken).
    std::vector<Json> reports;
    auto keep = [&](const Json& j) {
      std::string cb = j.is_object() ? j.value("callback", "") : "";
      if (cb.rfind("got ", 0) == 0) reports.push_back(Json::parse(cb.substr(4)));
    };
    // Each wait goes on from the report after the one the last wait found.
    size_t seen = 0;
    auto until = [&](auto pred) {
      for (;;) {
        while (seen < reports.size()) {
          if (pred(reports[seen++])) return true;
        }
        auto line = p.readLine();
        if (!line) return false;
        keep(Json::parse(*line, nullptr, false));
      }
    };
    auto is = [](const char* what) { return [what](const Json& r) { return r[0] == what; }; };
    ASSERT_TRUE(until(is("ready"))) << p.errors();
    for (const std::string& l : f.lines) p.send(l);
    ASSERT_TRUE(until(is("cropped"))) << p.errors();
    auto red = [](const unsigned char* px) { return px[0] > 150 && px[1] < 60 && px[2] < 60; };
    // The page's red is most of the window, under the player's strip.
    auto looked = [&](const char* moment, int id) {
      SCOPED_TRACE(moment);
      Picture pic = screenshot(p, dir.path() + "/" + moment + ".png", id, keep);
      ASSERT_FALSE(pic.rgb.empty()) << p.errors();
      EXPECT_GT(shareOf(pic, red), 0.5) << "the editor stays on the screen";
    };
    ASSERT_TRUE(until(is("play"))) << p.errors();
    looked("play", 10);
    ASSERT_TRUE(until([](const Json& r) {
      return r[0] == "timeupdate" && r[1].is_object() && r[1]["detail"].value("currentTime", 0.0) >= 1.5;
    })) << p.errors();
    looked("playing", 11);
    ASSERT_TRUE(until(is("ended"))) << p.errors();
    looked("ended", 12);
    EXPECT_EQ(p.finish(), 0) << p.errors();
  }
}

// A recording's encoders (x264's banner, AAC's statistics) keep their own log off
// standard error, where the program's lines are, unless the run asks for it.
TEST(Camera, TheEncodersChatterOnlyWhenAskedFor) {
  struct Run {
    const char* option;
    bool chatter;
  } runs[] = {{nullptr, false}, {"--verbose", true}};
  for (const Run& r : runs) {
    SCOPED_TRACE(r.option ? r.option : "(default)");
    PageApp dir({{"Camera", "KXCamera"}}, {{"index.html", "<title>Camera</title>"}});
    std::ofstream(dir.app() + "/device.json") << R"({"camera": {"permission": "authorized"},
        "microphone": {"permission": "authorized"}})";
    std::vector<std::string> args = {"--stdio", "--app", dir.app(), "--sandbox", dir.sandbox()};
    if (r.option) args.push_back(r.option);
    VorlandProcess p(args);
    p.send(R"({"id":1,"feature":"Camera","action":"startVideoCapture","args":["v1",{}]})");
    p.send(R"({"id":2,"world":"camera","shoot":true})");
    Json recorded = nextLine(p, [](const Json& j) { return j.value("callback", "") == "v1"; });
    ASSERT_EQ(recorded.value("status", 0), 1) << recorded << p.errors();
    EXPECT_EQ(p.finish(), 0) << p.errors();
    bool said = p.errors().find("[libx264 @") != std::string::npos || p.errors().find("[aac @") != std::string::npos;
    EXPECT_EQ(said, r.chatter) << p.errors();
  }
}

}  // namespace
