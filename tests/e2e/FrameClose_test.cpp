// Closing a web view through the program reaches every plugin that has work hanging on
// it, not only the web view's own: the main page's proximity watch ends, and the main
// page's player that the page placed into the closing web view is destroyed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/NextLine.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;

TEST(FrameClose, ClosingAnotherWebViewEndsTheWatchAndThePlayerPlacedInIt) {
  PageApp a({{"UI", "KXUI"}, {"Video", "KXVideo"}, {"Proximity", "KXProximity"}, {"Cache", "KXCache"}},
            {{"index.html", "<!doctype html><title>Main</title>"}, {"second.html", "<!doctype html><title>Second</title>"}});
  VorlandProcess p({"--stdio", "--app", a.app(), "--sandbox", a.sandbox()});
  ASSERT_TRUE(p.started());
  auto answerOf = [&](const std::string& callback) {
    return nextLine(p, [&](const Json& j) { return j.value("callback", "") == callback; });
  };
  auto resultOf = [&](int id) {
    Json j = nextLine(p, [&](const Json& j) { return j.value("id", 0) == id; });
    return j.contains("result") && j["result"].is_string() ? Json::parse(j["result"].get<std::string>()) : j;
  };

  // The main page watches the sensor and puts a named player into a second web view.
  p.send(R"({"id":1,"feature":"UI","action":"execMethod","args":["UI","addEventListener",["w2",["close"]]]})");
  p.send(R"({"id":2,"feature":"UI","action":"execMethod","args":["UI","NWindow",["w2",["second.html",{},"w2-events"]]]})");
  p.send(R"({"id":3,"feature":"Proximity","action":"start","args":["prox"]})");
  p.send(R"({"world":"proximity","near":true})");
  Json near = answerOf("prox");
  ASSERT_FALSE(near.is_null()) << p.errors();
  EXPECT_EQ(near["message"], 0);
  p.send(R"({"id":4,"feature":"Video","action":"VideoPlayer","args":["v2",[0,0,200,120],)"
         R"({"left":0,"top":0,"width":200,"height":120},"clip"]})");
  p.send(R"({"id":5,"feature":"UI","action":"execMethod","args":["UI","appendNativeView",["w2",["Video","v2"]]]})");
  // A synchronous call runs on the reading thread at once: the player must exist first.
  p.send(R"({"id":51,"feature":"Cache","action":"calculate","args":["placed"],"await":"placed"})");
  p.send(R"({"id":6,"feature":"Video","action":"getVideoPlayerById","args":["clip"],"sync":true})");
  EXPECT_EQ(resultOf(6), Json::parse(R"({"uid":"v2","name":"clip"})")) << p.errors();

  // The second web view closes, as a page closes it.
  p.send(R"({"id":7,"feature":"UI","action":"execMethod","args":["UI","close",["w2",["none",0]]],"await":"w2-events"})");
  Json closed = answerOf("w2-events");
  ASSERT_FALSE(closed.is_null()) << p.errors();
  EXPECT_EQ(closed["message"]["evt"], "close");

  // A change the watch would have heard, then the lookup and a marker.
  p.send(R"({"world":"proximity","near":false})");
  p.send(R"({"id":8,"feature":"Video","action":"getVideoPlayerById","args":["clip"],"sync":true})");
  p.send(R"({"id":9,"feature":"Cache","action":"calculate","args":["marker"],"await":"marker"})");
  bool heardAfterClose = false, marker = false;
  Json found;
  for (int i = 0; i < 100 && !marker; ++i) {
    auto line = p.readLine();
    ASSERT_TRUE(line) << p.errors();
    Json j = Json::parse(*line, nullptr, false);
    if (!j.is_object()) continue;
    heardAfterClose = heardAfterClose || j.value("callback", "") == "prox";
    if (j.value("id", 0) == 8) found = Json::parse(j["result"].get<std::string>());
    marker = j.value("callback", "") == "marker";
  }
  ASSERT_TRUE(marker) << p.errors();
  EXPECT_FALSE(heardAfterClose) << "the watch outlived the close of another web view";
  EXPECT_EQ(found, Json::parse(R"({"uid":"","name":""})")) << "the player outlived the web view it was placed in";
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

}  // namespace
