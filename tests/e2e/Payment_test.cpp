// The payment feature through the program: a page in the browser lists the channels and
// pays with WeChat Pay; the simulated WeChat returns into the application through its
// return URL (the world line, then an `openURL` system line as the shell would bring
// one), and the page gets each outcome through its own callback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/e2e/NextLine.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;

Json reported(VorlandProcess& p, const std::string& what) {
  Json j = nextLine(p, [&](const Json& j) { return j.value("callback", "").rfind("got " + what + " ", 0) == 0; });
  if (j.is_null()) return j;
  return Json::parse(j["callback"].get<std::string>().substr(5 + what.size()));
}

TEST(Payment, APagePaysWithWeChatAndHearsHowItEnded) {
  PageApp dir({{"Cache", "KXCache"}, {"UI", "KXUI"}}, {},
              {{"features", {{"Payment", {{"class", "KXPlatbyManager"}, {"extends", {{"wxpay", "KXWXPay"}}}}}}}});
  std::string app = dir.app();
  std::ofstream(app + "/Info.plist") << R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>weixin</key><dict><key>appid</key><string>wxe2e</string><key>appSecret</key><string>not-for-pages</string></dict>
</dict></plist>)";
  // Each outcome comes back as the callback id of a call the page makes.
  std::ofstream(app + "/www/index.html") << R"(<!doctype html><title>Pay</title>
<script>
  function report(what, value) { quib.exec('Cache', 'calculate', ['got ' + what + ' ' + JSON.stringify(value)]); }
  var order = {appid: 'wxe2e', partnerid: '1000000001', prepayid: 'prepay-e2e', package: 'Sign=WXPay',
               noncestr: 'nonce', timestamp: '1797260529', sign: 'signature'};
  function pay(name) {
    quib.exec('Payment', 'request', ['WXPay', order, function (status, result) { report(name, [status, result]); }]);
  }
  quib.exec('Payment', 'getChannels', [function (status, list) { report('channels', [status, list]); pay('first'); }]);
  window.payAgain = function () { pay('second'); report('asked', 1); };
</script>)";
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", app, "--sandbox", dir.path() + "/sb"});
  EXPECT_EQ(reported(p, "channels"),
            Json::parse(R"([1,[{"description":"WeChat","id":"wxpay","serviceReady":true}]])"))
      << p.errors();

  // The user pays in WeChat (the line waits for WeChat to have the request).
  p.send(R"({"id":1,"world":"wechat","pay":"success","returnKey":"ok-1"})");
  EXPECT_EQ(reported(p, "first"), Json::parse(R"([1,{"channel":"wxpay","rawdata":"ok-1"}])")) << p.errors();

  // A second payment, which the user cancels; WeChat's return URL reaches the shell as the
  // system's "open URL" event.
  p.send(R"x({"id":2,"feature":"UI","action":"execMethod","args":["UI","evalJS",["e2e",["payAgain()"]]]})x");
  EXPECT_EQ(reported(p, "asked"), 1) << p.errors();
  p.send(R"({"system":"openURL","url":"wxe2e://pay/?ret=-2","options":{}})");
  Json second = reported(p, "second");
  EXPECT_EQ(second[0], 2) << p.errors();
  EXPECT_EQ(second[1]["code"], -2);
  EXPECT_EQ(second[1]["message"], "User cancelled");
  // Another application's URL is not WeChat's: no page hears of it.
  p.send(R"({"system":"openURL","url":"otherapp://pay/?ret=0"})");
  // A malformed WeChat line is refused at once, with why.
  p.send(R"({"id":9,"world":"wechat","pay":"maybe"})");
  Json refused = nextLine(p, [](const Json& j) { return j.value("id", 0) == 9; });
  EXPECT_EQ(refused, Json::parse(R"({"id":9,"error":"\"pay\" must be success, cancel or fail"})"));
  EXPECT_EQ(p.errors().find("not-for-pages"), std::string::npos) << "the app secret is never shown";
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

}  // namespace
