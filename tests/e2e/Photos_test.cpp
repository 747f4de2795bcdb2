// The simulated photo library through the built program: the device's default
// contents and the "photos" world lines.
#include <gtest/gtest.h>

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

}  // namespace
