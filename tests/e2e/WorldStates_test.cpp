// States of the simulated world a script sets while the program runs, through the built
// program: permissions the user changes in the settings, the notification prompt the
// user answers, WeChat refusing what it is sent, a location update with no fix. Each
// reaches what it drives.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/foundation/testing/HangBound.h"
#include "tests/e2e/QuickRouteApp.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;

// The next line `match` accepts; null when the output ends or stalls first.
Json next(VorlandProcess& p, const std::function<bool(const Json&)>& match) {
  while (auto line = p.readLine()) {
    Json j = Json::parse(*line, nullptr, false);
    if (match(j)) return j;
  }
  return nullptr;
}

Json answer(VorlandProcess& p, const std::string& callback) {
  return next(p, [&](const Json& j) { return j.value("callback", "") == callback || j.contains("error"); });
}

std::string permission(VorlandProcess& p, const std::string& name) {
  static int id = 1000;
  ++id;
  p.send(R"({"id":)" + std::to_string(id) + R"(,"feature":"Navigator","action":"checkPermission","args":[")" + name +
         R"("],"sync":true})");
  Json r = next(p, [&](const Json& j) { return j.value("id", 0) == id; });
  return r.contains("result") && r["result"].is_string() ? Json::parse(r["result"].get<std::string>()).get<std::string>()
                                                         : r.dump();
}

// The permission `name` once it reads `want`, or what it reads when the hang bound ends:
// an answer that reaches the feature through a queue changes it shortly after its line.
std::string permissionOnce(VorlandProcess& p, const std::string& name, const std::string& want) {
  auto until = std::chrono::steady_clock::now() + vor::kTestHangBound;
  std::string got = permission(p, name);
  while (got != want && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    got = permission(p, name);
  }
  return got;
}

TEST(WorldStates, EachLineReachesWhatItDrives) {
  QuickRouteApp app(0);
  {
    std::ifstream in(app.app() + "/device.json");
    Json profile = Json::parse(in);
    profile["notifications"] = {{"prompt", "none"}};
    std::ofstream(app.app() + "/device.json") << profile.dump();
  }
  VorlandProcess p({"--stdio", "--app", app.app(), "--sandbox", app.sandbox()});
  ASSERT_TRUE(p.started());

  // The push server asked at start; the prompt waits for the user, and the line for it.
  // The answer reaches the push feature through the notification center's queue.
  p.send(R"({"id":1,"world":"push","prompt":"deny"})");
  EXPECT_EQ(permissionOnce(p, "NOTIFITION", "denied"), "denied") << p.errors();

  // Permissions changed in the settings while the program runs.
  EXPECT_EQ(permission(p, "CAMERA"), "undetermined");
  p.send(R"({"id":2,"world":"camera","permission":"denied"})");
  EXPECT_EQ(permission(p, "CAMERA"), "denied");
  p.send(R"({"feature":"Camera","action":"captureImage","args":["shot",{}]})");
  Json shot = answer(p, "shot");
  EXPECT_EQ(shot["status"], 2) << shot.dump();
  EXPECT_EQ(shot["message"]["message"], "No filming permission") << shot.dump();
  p.send(R"({"id":3,"world":"microphone","permission":"authorized"})");
  EXPECT_EQ(permission(p, "RECORD"), "authorized");
  p.send(R"({"id":4,"world":"photos","authorization":"denied"})");
  EXPECT_EQ(permission(p, "GALLERY"), "denied");

  // WeChat refuses what it is sent: the payment fails at once; taken again, it opens.
  const std::string order =
      R"({"appid":"wxd0c0a1b2c3d4e5f6","partnerid":"1000000001","prepayid":"p-1","package":"Sign=WXPay",)"
      R"("noncestr":"n","timestamp":"1797260529","sign":"s"})";
  // A page asks for the channels before it pays.
  p.send(R"({"feature":"Payment","action":"getChannels","args":["channels"]})");
  EXPECT_EQ(answer(p, "channels")["status"], 1);
  p.send(R"({"id":5,"world":"wechat","refuse":true})");
  p.send(R"({"feature":"Payment","action":"request","args":["WXPay",)" + order + R"(,"pay1"]})");
  Json refused = answer(p, "pay1");
  EXPECT_EQ(refused["status"], 2) << refused.dump();
  EXPECT_EQ(refused["message"]["code"], -1) << refused.dump();
  p.send(R"({"id":6,"world":"wechat","refuse":false})");
  p.send(R"({"feature":"Payment","action":"request","args":["WXPay",)" + order + R"(,"pay2"]})");
  p.send(R"({"id":7,"world":"wechat","pay":"success"})");
  EXPECT_EQ(answer(p, "pay2")["status"], 1);

  // An update with no fix answers no watch; the next fix does.
  p.send(R"({"feature":"Geolocation","action":"watchPosition","args":["watch","w1",false,null,null,false],"await":"watch"})");
  ASSERT_EQ(answer(p, "watch")["status"], 1);
  p.send(R"({"id":8,"world":"fixes","fixes":[]})");
  p.send(R"({"id":9,"world":"fix","lat":10,"lon":20})");
  Json fix = answer(p, "watch");
  EXPECT_EQ(fix["message"]["latitude"], 10) << fix.dump();

  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  for (const std::string& line : rest) EXPECT_EQ(line.find("\"error\""), std::string::npos) << line;
}

}  // namespace
