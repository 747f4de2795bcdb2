// The camera through the program: a page in the browser takes a photo with the
// simulated camera and receives its path, then takes one cropped to a size through the
// crop editor; the navigator reports the camera permission the capture asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/e2e/NextLine.h"
#include "tests/e2e/ProbeSize.h"
#include "tests/e2e/PageApp.h"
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

}  // namespace
