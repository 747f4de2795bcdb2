// The push feature through the program: a page in the browser listens through
// `quib.push`, a world event brings a message, and the page's frame runs the delivery
// script, whose message the page hands back through a call of its own.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

#include "platform/foundation/testing/HangBound.h"
#include "platform/media/testing/LoopbackServer.h"
#include "tests/e2e/NextLine.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/VorlandProcess.h"
#include "VorBuildPaths.h"

namespace {

using Json = nlohmann::ordered_json;

TEST(Push, APageListeningThroughQuibPushReceivesAWorldPush) {
  PageApp dir({{"Push", "KXPush"}, {"Cache", "KXCache"}}, {});
  std::string app = dir.app();
  std::filesystem::copy_file(std::filesystem::path(VOR_SOURCE_DIR) / "apps/default/www/push.js", app + "/www/push.js");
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
  PageApp dir({{"Push", "KXPushActualize"}, {"Cache", "KXCache"}}, {}, {{"servers", {"KXPushServerAct"}}});
  std::string app = dir.app();
  std::filesystem::copy_file(std::filesystem::path(VOR_SOURCE_DIR) / "apps/default/www/push.js", app + "/www/push.js");
  const std::string secret = "e2e-app-secret-never-shown";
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

// An application with the push server and no page that has used Push yet; the channel
// stands in for the page (its deliveries come out as scripts).
struct ServerApp : PageApp {
  ServerApp()
      : PageApp({{"Push", "KXPushActualize"}, {"Cache", "KXCache"}}, {{"index.html", "<!doctype html><title>Push</title>"}},
                {{"servers", {"KXPushServerAct"}}}) {}
};

// The message of a delivery script: execCallback_Push('<cb>','<type>', <json> ).
Json deliveredMessage(const Json& line) {
  std::string script = line.value("script", "");
  size_t at = script.find(", {");
  size_t end = script.rfind(" )},0);");
  if (at == std::string::npos || end == std::string::npos || end < at) return nullptr;
  return Json::parse(script.substr(at + 2, end - at - 2), nullptr, false);
}

TEST(Push, WhatCameBeforeAPageUsedPushReachesItsFirstCalls) {
  ServerApp a;
  VorlandProcess p({"--stdio", "--app", a.app(), "--sandbox", a.sandbox()});
  ASSERT_TRUE(p.started());
  p.send(R"({"system":"deviceToken","token":"c0ffee00d15ea5e0"})");
  p.send(R"({"world":"push","clientId":"cid-7"})");
  p.send(R"({"world":"push","passThrough":"{\"title\":\"T\",\"content\":\"early\",\"payload\":{\"n\":1}}"})");
  p.send(R"({"world":"push","userInfo":{"aps":{"alert":"also early"}}})");
  p.send(R"({"id":1,"feature":"Push","action":"getClientInfoAsync","args":["ci"],"await":"ci"})");
  Json info = nextLine(p, [](const Json& j) { return j.value("callback", "") == "ci"; });
  ASSERT_FALSE(info.is_null()) << p.errors();
  EXPECT_EQ(info["status"], 1);
  EXPECT_EQ(info["message"]["token"], "c0ffee00d15ea5e0");
  EXPECT_EQ(info["message"]["clientid"], "cid-7");

  p.send(R"({"id":2,"feature":"Push","action":"addEventListener","args":[null,"rcv","receive"]})");
  std::vector<Json> got;
  for (int i = 0; i < 2; ++i) {
    Json line = nextLine(p, [](const Json& j) { return j.value("script", "").find("execCallback_Push('rcv'") != std::string::npos; });
    ASSERT_FALSE(line.is_null()) << p.errors();
    got.push_back(deliveredMessage(line));
  }
  EXPECT_EQ(got[0]["content"], "early");
  EXPECT_EQ(got[0]["payload"], Json({{"n", 1}}));
  EXPECT_EQ(got[1]["content"], "also early");
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// Real time: the message is shown two seconds after it was made, with no world line;
// the user then opens it and the page hears the click.
TEST(Push, ALocalMessageFiresOnItsOwnOnceItsDelayHasPassed) {
  ServerApp a;
  VorlandProcess p({"--stdio", "--app", a.app(), "--sandbox", a.sandbox()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"Push","action":"addEventListener","args":[null,"clk","click"]})");
  p.send(R"({"id":2,"feature":"Push","action":"createMessage","args":["Shipped",{"order":17},{"title":"Orders","delay":2}]})");
  Json shown = nextLine(p, [](const Json& j) { return j.value("notice", "") == "notification"; });
  ASSERT_FALSE(shown.is_null()) << p.errors();
  EXPECT_EQ(shown, Json::parse(R"({"notice":"notification","identifier":"QXPushID2321","title":"Orders","subtitle":"","body":"Shipped"})"));
  p.send(R"({"id":3,"world":"push","deliver":"QXPushID2321","tap":true})");
  Json click = nextLine(p, [](const Json& j) { return j.value("script", "").find("execCallback_Push('clk'") != std::string::npos; });
  ASSERT_FALSE(click.is_null()) << p.errors();
  EXPECT_EQ(deliveredMessage(click)["content"], "Shipped");
  EXPECT_EQ(deliveredMessage(click)["payload"], Json({{"order", 17}}));
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// An opened advertising notification whose click action is "url" shows the core's
// in-app browser, which loads that address.
TEST(Push, AnAdvertisingUrlClickOpensTheInAppBrowserOnItsAddress) {
  vor::media::testing::LoopbackServer server;
  std::mutex mutex;
  std::condition_variable fetched;
  int fetches = 0;
  server.server().Get("/ad", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Sale</title>", "text/html");
    std::lock_guard g(mutex);
    ++fetches;
    fetched.notify_all();
  });
  ASSERT_TRUE(server.start());
  ServerApp a;
  VorlandProcess p({"--stdio", "--app", a.app(), "--sandbox", a.sandbox()});
  ASSERT_TRUE(p.started());
  Json payload = {{"click_action", "url"}, {"url", server.url("/ad")}, {"tid", 3}};
  Json notification = {{"body", "Sale"}, {"category", "adpushaction"}, {"userInfo", {{"payload", payload}}}};
  p.send(R"({"id":1,"feature":"Push","action":"addEventListener","args":[null,"clk","click"]})");
  p.send(R"({"system":"state","value":"inactive"})");
  p.send(Json({{"system", "localNotification"}, {"notification", notification}}).dump());
  p.send(R"({"system":"state","value":"active"})");
  p.send(R"({"id":2,"feature":"Cache","action":"calculate","args":["marker"],"await":"marker"})");
  ASSERT_FALSE(nextLine(p, [](const Json& j) { return j.value("callback", "") == "marker"; }).is_null()) << p.errors();
  // The browser's page is fetched on a worker: a bounded wait for the request.
  {
    std::unique_lock l(mutex);
    fetched.wait_for(l, vor::kTestHangBound, [&] { return fetches > 0; });
    EXPECT_EQ(fetches, 1) << p.errors();
  }
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// The advertising page is not the application's: its failure to load (typical in CI,
// where the advertiser cannot be reached) is said on standard error, and the run still
// went as asked.
TEST(Push, AnAdvertisingPageThatFailsToLoadIsSaidAndLeavesTheExitStatus) {
  ServerApp a;
  VorlandProcess p({"--stdio", "--app", a.app(), "--sandbox", a.sandbox()});
  ASSERT_TRUE(p.started());
  // Nothing listens on port 1: the connection is refused.
  const std::string url = "http://127.0.0.1:1/gone";
  Json payload = {{"click_action", "url"}, {"url", url}, {"tid", 3}};
  Json notification = {{"body", "Sale"}, {"category", "adpushaction"}, {"userInfo", {{"payload", payload}}}};
  p.send(R"({"id":1,"feature":"Push","action":"addEventListener","args":[null,"clk","click"]})");
  p.send(R"({"system":"state","value":"inactive"})");
  p.send(Json({{"system", "localNotification"}, {"notification", notification}}).dump());
  p.send(R"({"system":"state","value":"active"})");
  // The page is loaded on a worker: asked again until its failure has been said.
  bool said = false;
  for (int i = 0; i < 400 && !said; ++i) {
    std::string marker = "marker-" + std::to_string(i);
    p.send(Json{{"id", 10 + i}, {"feature", "Cache"}, {"action", "calculate"}, {"args", {marker}}, {"await", marker}}.dump());
    if (nextLine(p, [&](const Json& j) { return j.value("callback", "") == marker; }).is_null()) break;
    said = p.errors().find("the page " + url) != std::string::npos;
    if (!said) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(said) << p.errors();
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

}  // namespace
