// The push feature through the program: a page in the browser listens through
// `quib.push`, a world event brings a message, and the page's frame runs the delivery
// script, whose message the page hands back through a call of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/e2e/NextLine.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;

TEST(Push, APageListeningThroughQuibPushReceivesAWorldPush) {
  TempFolder dir;
  std::string app = dir.path() + "/app";
  std::filesystem::create_directories(app + "/www");
  std::filesystem::copy_file(std::filesystem::path(VOR_SOURCE_DIR) / "apps/default/www/push.js", app + "/www/push.js");
  Json manifest = {{"id", "e2e"},
                   {"name", "E2E"},
                   {"launch_path", "index.html"},
                   {"features", {{"Push", {{"class", "KXPush"}}}, {"Cache", {{"class", "KXCache"}}}}}};
  std::ofstream(app + "/manifest.json") << manifest.dump();
  // Each message comes back as the callback id of a call the page makes.
  std::ofstream(app + "/www/index.html") << R"(<!doctype html><title>Push</title>
<script src="push.js"></script>
<script>
  quib.push.addEventListener('receive', function (message, type) {
    quib.exec('Cache', 'calculate', ['got ' + JSON.stringify([type, message.content, message.payload])]);
  });
  quib.exec('Cache', 'calculate', ['listening']);
</script>)";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
  Json listening = nextLine(p, [](const Json& j) { return j.value("callback", "") == "listening"; });
  ASSERT_FALSE(listening.is_null()) << p.errors();

  const std::string hostile = "</script>'\");x('\u2028";
  Json push = {{"world", "push"},
               {"userInfo", {{"aps", {{"alert", {{"body", "hello " + hostile}}}}}, {"payload", {{"k", hostile}}}}}};
  p.send(push.dump());
  Json script = nextLine(p, [](const Json& j) { return j.value("script", "").find("execCallback_Push") != std::string::npos; });
  ASSERT_FALSE(script.is_null()) << p.errors();
  EXPECT_EQ(script["webview"], "e2e");
  Json got = nextLine(p, [](const Json& j) { return j.value("callback", "").rfind("got ", 0) == 0; });
  ASSERT_FALSE(got.is_null()) << p.errors();
  EXPECT_EQ(Json::parse(got["callback"].get<std::string>().substr(4)),
            Json::array({"receive", "hello " + hostile, {{"k", hostile}}}));

  // A refused push says why.
  p.send(R"({"id":7,"world":"push","userInfo":"text"})");
  Json refused = nextLine(p, [](const Json& j) { return j.value("id", 0) == 7; });
  EXPECT_EQ(refused, Json::parse(R"({"id":7,"error":"a push needs a JSON object \"userInfo\""})"));
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

TEST(Push, ThePushServerRegistersHandsOverPassThroughMessagesAndDeliversAPagesLocalMessage) {
  TempFolder dir;
  std::string app = dir.path() + "/app";
  std::filesystem::create_directories(app + "/www");
  std::filesystem::copy_file(std::filesystem::path(VOR_SOURCE_DIR) / "apps/default/www/push.js", app + "/www/push.js");
  const std::string secret = "e2e-app-secret-never-shown";
  Json manifest = {{"id", "e2e"},
                   {"name", "E2E"},
                   {"launch_path", "index.html"},
                   {"servers", {"KXPushServerAct"}},
                   {"features", {{"Push", {{"class", "KXPushActualize"}}}, {"Cache", {{"class", "KXCache"}}}}}};
  std::ofstream(app + "/manifest.json") << manifest.dump();
  std::ofstream(app + "/Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>getui</key><dict>
<key>appid</key><string>e2e-app-id</string><key>appkey</key><string>e2e-app-key</string>
<key>appsecret</key><string>)" + secret + R"(</string></dict></dict></plist>)";
  // Each event comes back as the callback id of a call the page makes.
  std::ofstream(app + "/www/index.html") << R"(<!doctype html><title>Push</title>
<script src="push.js"></script>
<script>
  function report(text) { quib.exec('Cache', 'calculate', [text]); }
  ['receive', 'click'].forEach(function (type) {
    quib.push.addEventListener(type, function (message) {
      report('got ' + JSON.stringify([type, message.title, message.content, message.payload]));
    });
  });
  quib.push.getClientInfoAsync(function (status, info) { report('info ' + JSON.stringify([status, info])); });
  report('listening');
</script>)";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
  auto callback = [&](const std::string& prefix) {
    Json j = nextLine(p, [&](const Json& j) { return j.value("callback", "").rfind(prefix, 0) == 0; });
    return j.is_null() ? Json() : Json::parse(j["callback"].get<std::string>().substr(prefix.size()));
  };
  ASSERT_FALSE(nextLine(p, [](const Json& j) { return j.value("callback", "") == "listening"; }).is_null())
      << p.errors();

  // The registration is answered with a token, the service registers this installation.
  const std::string token = "0a1b2c3d4e5f60718293a4b5c6d7e8f9";
  p.send(R"({"system":"deviceToken","token":")" + token + R"("})");
  p.send(R"({"world":"push","clientId":"cid-e2e"})");
  Json info = callback("info ");
  ASSERT_FALSE(info.is_null()) << p.errors();
  EXPECT_EQ(info, Json::array({1, {{"token", token},
                                   {"appid", "e2e-app-id"},
                                   {"appkey", "e2e-app-key"},
                                   {"clientid", "cid-e2e"},
                                   {"id", "yonpush"}}}));

  Json pass = {{"world", "push"}, {"passThrough", R"({"title":"T","content":"through","payload":{"n":1}})"}};
  p.send(pass.dump());
  EXPECT_EQ(callback("got "), Json::array({"receive", "T", "through", {{"n", 1}}})) << p.errors();

  // A local message: scheduled, then it fires and the user opens it.
  p.send(R"({"id":5,"feature":"Push","action":"createMessage","args":["Shipped",{"order":17},{"title":"Orders"}]})");
  p.send(R"({"id":6,"world":"push","deliver":"QXPushID2321","tap":true})");
  EXPECT_EQ(callback("got "), Json::array({"click", "Orders", "Shipped", {{"order", 17}}})) << p.errors();
  p.send(R"({"id":7,"world":"push","deliver":"QXPushID2321"})");
  Json refused = nextLine(p, [](const Json& j) { return j.value("id", 0) == 7; });
  EXPECT_EQ(refused, Json::parse(R"({"id":7,"error":"no local notification \"QXPushID2321\" is scheduled"})"));

  EXPECT_EQ(p.finish(), 0) << p.errors();
  EXPECT_EQ(p.errors().find(token), std::string::npos) << p.errors();
  EXPECT_EQ(p.errors().find(secret), std::string::npos) << p.errors();
  EXPECT_NE(p.errors().find("push: device token"), std::string::npos) << p.errors();
}

}  // namespace
