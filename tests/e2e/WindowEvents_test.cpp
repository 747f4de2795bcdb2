// Web view events through the program: a page listens to another web view's events and
// hears them as kept answers; a refresh callback is answered at each pull.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/VorlandProcess.h"

using Json = nlohmann::ordered_json;

namespace {

Json nextAnswer(VorlandProcess& p) {
  for (int i = 0; i < 200; ++i) {
    std::optional<std::string> line = p.readLine();
    EXPECT_TRUE(line.has_value()) << "no line from the program";
    if (!line) return Json();
    Json j = Json::parse(*line, nullptr, false);
    if (j.is_discarded() || j.contains("scriptId")) continue;
    return j;
  }
  return Json();
}

TEST(WindowEvents, APageHearsAnotherWebViewsTitleAndLoadAsKeptAnswers) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  // Listening before the web view exists: the listener names it by id.
  p.send(R"({"id":1,"feature":"UI","action":"execMethod","args":["UI","addEventListener",["w2",["titleUpdate"]]]})");
  p.send(R"({"id":2,"feature":"UI","action":"execMethod","args":["UI","addEventListener",["w2",["loaded"]]]})");
  p.send(R"({"id":3,"feature":"UI","action":"execMethod","args":["UI","NWindow",["w2",["second.html",{},"w2-events"]]],"await":"w2-events"})");
  EXPECT_EQ(nextAnswer(p), Json::parse(R"({"webview":"VorlandDefault","callback":"w2-events","status":1,"message":{"evt":"titleUpdate","args":{"title":"Second web view"}},"keepCallback":true})"));
  EXPECT_EQ(nextAnswer(p), Json::parse(R"({"webview":"VorlandDefault","callback":"w2-events","status":1,"message":{"evt":"loaded"},"keepCallback":true})"));

  // A refresh callback, and the same pull as an event of the web view.
  p.send(R"({"id":4,"feature":"UI","action":"execMethod","args":["UI","addEventListener",["w2",["pullToRefresh"]]]})");
  p.send(R"({"id":5,"feature":"UI","action":"execMethod","args":["UI","setPullToRefresh",["w2",[{"support":true},"w2-refresh"]]]})");
  p.send(R"({"id":6,"feature":"UI","action":"execMethod","args":["UI","beginPullToRefresh",["w2"]],"await":["w2-refresh","w2-events"]})");
  std::map<std::string, Json> answers;
  for (int i = 0; i < 2; ++i) {
    Json j = nextAnswer(p);
    answers[j.value("callback", "")] = j;
  }
  EXPECT_EQ(answers["w2-refresh"], Json::parse(R"({"webview":"VorlandDefault","callback":"w2-refresh","status":1,"keepCallback":true})"));
  EXPECT_EQ(answers["w2-events"]["message"], Json::parse(R"({"evt":"pullToRefresh"})"));
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
}

}  // namespace
