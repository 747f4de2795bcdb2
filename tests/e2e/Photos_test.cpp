// The simulated photo library through the built program: the device's default
// contents and the "photos" world lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/e2e/VorlandProcess.h"

using Json = nlohmann::ordered_json;

namespace {

Json nextLine(VorlandProcess& p) { return Json::parse(p.readLine().value_or("null")); }

TEST(Photos, DefaultContentsAndWorldLinesChangeThem) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"world":"photos","list":true})");
  Json listed = nextLine(p);
  EXPECT_EQ(listed["notice"], "photos");
  EXPECT_EQ(listed["id"], 1);
  EXPECT_EQ(listed["authorization"], Json::parse(R"({"readWrite":"notDetermined","addOnly":"notDetermined"})"));
  std::vector<std::string> kinds;
  for (auto& a : listed["assets"]) kinds.push_back(a["kind"]);
  EXPECT_EQ(kinds, (std::vector<std::string>{"jpeg", "jpeg", "heic", "gif", "video"}));

  p.send(R"({"world":"photos","add":{"id":"IMG_0100","kind":"heic","width":1200,"height":900,"album":"Trips","cloud":{"progress":[0.5,1]}}})");
  p.send(R"({"world":"photos","remove":"IMG_0004"})");
  p.send(R"({"world":"photos","authorization":"limited"})");
  p.send(R"({"world":"photos","select":["IMG_0100"]})");
  p.send(R"({"id":2,"world":"photos","remove":"IMG_0999"})");
  EXPECT_EQ(nextLine(p), Json::parse(R"({"id":2,"error":"no asset IMG_0999"})"));
  p.send(R"({"id":3,"world":"photos","list":true})");
  listed = nextLine(p);
  EXPECT_EQ(listed["authorization"]["readWrite"], "limited");
  EXPECT_EQ(listed["limitedSelection"], Json::parse(R"(["IMG_0100"])"));
  ASSERT_EQ(listed["assets"].size(), 5u);
  Json added = listed["assets"][4];
  EXPECT_EQ(added["id"], "IMG_0100");
  EXPECT_EQ(added["kind"], "heic");
  EXPECT_EQ(added["width"], 1200);
  EXPECT_EQ(added["cloud"], true);
  EXPECT_EQ(added["albums"], Json::parse(R"(["Trips"])"));
  p.send(R"({"id":4,"world":"photos","add":{"kind":"raw"}})");
  EXPECT_EQ(nextLine(p)["error"], "an asset's \"kind\" is jpeg, heic, png, gif, video or edited");
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// A prompt answer sent before the page asks waits for the prompt, as the other prompt
// lines do; an answer that is none is refused at once.
TEST(Photos, APromptAnswerWaitsForThePrompt) {
  TempFolder dir;
  std::filesystem::create_directories(dir.path() + "/app/www");
  std::ofstream(dir.path() + "/app/manifest.json")
      << R"({"id":"e2e","name":"E2E","launch_path":"index.html",)"
      << R"("features":{"Gallery":{"class":"KXGallery"},"Cache":{"class":"KXCache"}}})";
  // The device's user answers the prompt only through the line (the default answers it
  // at once).
  std::ofstream(dir.path() + "/app/device.json") << R"({"photos": {"prompt": "none"}})";
  // The page asks a while after it loaded: the line is there first.
  std::ofstream(dir.path() + "/app/www/index.html")
      << "<script>setTimeout(function () { quib.exec('Gallery', 'pick', [function (s, m) {"
         " quib.exec('Cache', 'calculate', ['picked ' + s + ' ' + m.code]); }, {}]); }, 500);</script>";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", dir.path() + "/app", "--sandbox", dir.path() + "/sb"});
  p.send(R"({"id":1,"world":"photos","prompt":"maybe"})");
  EXPECT_EQ(nextLine(p), Json::parse(R"({"id":1,"error":"\"prompt\" must be \"allow\", \"limited\" or \"deny\""})"));
  p.send(R"({"id":2,"world":"photos","prompt":"deny"})");
  Json picked = nextLine(p);
  // The page's own answer comes first, then what the page reports of it.
  while (picked.is_object() && picked.value("callback", "").rfind("quib-", 0) == 0) picked = nextLine(p);
  EXPECT_EQ(picked.value("callback", ""), "picked 2 8") << picked << "\n" << p.errors();
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

}  // namespace
