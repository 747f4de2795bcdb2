// The page-to-native bridge through the page channel: a page reaches a registered class,
// holds an object by key, sets and reads a property, and implements a protocol whose
// calls from native code come back as kept answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/VorlandProcess.h"

using Json = nlohmann::ordered_json;

namespace {

// The synchronous result of a line, parsed from its text.
Json result(const std::optional<std::string>& line) {
  EXPECT_TRUE(line.has_value()) << "no line from the program";
  if (!line) return Json();
  Json out = Json::parse(*line, nullptr, false);
  if (!out.contains("result") || !out["result"].is_string()) return out;
  return Json::parse(out["result"].get<std::string>(), nullptr, false);
}

TEST(Invocation, APageHoldsNativeObjectsAndImplementsAProtocol) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"Invocation","action":"import","args":["NSMutableData"],"sync":true})");
  Json methods = result(p.readLine());
  EXPECT_NE(std::find(methods["InstanceMethod"].begin(), methods["InstanceMethod"].end(), "setLength:"),
            methods["InstanceMethod"].end())
      << methods.dump();
  p.send(R"({"id":2,"feature":"Invocation","action":"__newObject","args":["NSMutableData"],"sync":true})");
  // The first key the process hands out.
  EXPECT_EQ(result(p.readLine()), Json::parse(R"({"type":"object","className":"NSMutableData","value":"native_1"})"));
  p.send(R"({"id":3,"feature":"Invocation","action":"__quibSetAttribute","args":["native_1","length",[{"type":"number","value":16}]],"sync":true})");
  EXPECT_EQ(result(p.readLine()), Json());
  p.send(R"({"id":4,"feature":"Invocation","action":"__quibGetAttribute","args":["native_1","length"],"sync":true})");
  EXPECT_EQ(result(p.readLine()), Json::parse(R"({"type":"basic","value":16})"));

  p.send(R"({"id":5,"feature":"Invocation","action":"implements","args":["listener","NoSuchProtocol",["dataDidChange:"],"cb-listener"],"sync":true})");
  EXPECT_EQ(result(p.readLine()), Json::parse(R"({"type":"object","className":"JSImplements","value":"listener"})"));
  // Native code calls the added method (here through the runtime's invocation, with the
  // data object as its argument); the page hears it on its kept callback.
  p.send(R"({"id":6,"feature":"Invocation","action":"__exec","args":["listener","dataDidChange:",[{"type":"object","value":"native_1"}]],"sync":true})");
  Json first = Json::parse(p.readLine().value_or("{}"), nullptr, false);
  Json second = Json::parse(p.readLine().value_or("{}"), nullptr, false);
  Json answer = first.contains("callback") ? first : second;
  Json sync = first.contains("callback") ? second : first;
  EXPECT_EQ(sync, Json::parse(R"({"id":6,"result":"null"})"));
  EXPECT_EQ(answer["callback"], "cb-listener");
  EXPECT_EQ(answer["keepCallback"], true);
  EXPECT_EQ(answer["message"]["method"], "dataDidChange:");
  EXPECT_EQ(answer["message"]["arguments"][0]["className"], "NSMutableData");
  EXPECT_EQ(answer["message"]["arguments"][0]["type"], "object");

  p.send(R"({"id":7,"feature":"Invocation","action":"__release","args":["native_1"],"sync":true})");
  EXPECT_EQ(result(p.readLine()), Json());
  p.send(R"({"id":8,"feature":"Invocation","action":"__quibGetAttribute","args":["native_1","length"],"sync":true})");
  EXPECT_EQ(result(p.readLine()), Json());
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  EXPECT_TRUE(rest.empty());
}

}  // namespace
