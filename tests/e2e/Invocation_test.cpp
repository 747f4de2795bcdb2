// The page-to-native bridge through the page channel: a page reaches a registered class,
// holds an object by key, sets and reads a property, and implements a protocol whose
// calls from native code come back as kept answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/VorlandProcess.h"

using Json = nlohmann::ordered_json;

namespace {

// The next line with `key` equal to `value` (the start page's own answers come between).
Json lineWith(VorlandProcess& p, const char* key, const Json& value) {
  for (int i = 0; i < 50; ++i) {
    auto line = p.readLine();
    if (!line) break;
    Json j = Json::parse(*line, nullptr, false);
    if (j.is_object() && j.contains(key) && j[key] == value) return j;
  }
  ADD_FAILURE() << "no line with " << key << " " << value.dump();
  return Json();
}

// The synchronous result of the line with `id`, parsed from its text.
Json resultOf(VorlandProcess& p, int id) {
  Json out = lineWith(p, "id", id);
  if (!out.contains("result") || !out["result"].is_string()) return out;
  return Json::parse(out["result"].get<std::string>(), nullptr, false);
}

TEST(Invocation, APageHoldsNativeObjectsAndImplementsAProtocol) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"Invocation","action":"import","args":["NSMutableData"],"sync":true})");
  Json methods = resultOf(p, 1);
  EXPECT_NE(std::find(methods["InstanceMethod"].begin(), methods["InstanceMethod"].end(), "setLength:"),
            methods["InstanceMethod"].end())
      << methods.dump();
  p.send(R"({"id":2,"feature":"Invocation","action":"__newObject","args":["NSMutableData"],"sync":true})");
  // The first key the process hands out.
  EXPECT_EQ(resultOf(p, 2), Json::parse(R"({"type":"object","className":"NSMutableData","value":"native_1"})"));
  p.send(R"({"id":3,"feature":"Invocation","action":"__quibSetAttribute","args":["native_1","length",[{"type":"number","value":16}]],"sync":true})");
  EXPECT_EQ(resultOf(p, 3), Json());
  p.send(R"({"id":4,"feature":"Invocation","action":"__quibGetAttribute","args":["native_1","length"],"sync":true})");
  EXPECT_EQ(resultOf(p, 4), Json::parse(R"({"type":"basic","value":16})"));

  p.send(R"({"id":5,"feature":"Invocation","action":"implements","args":["listener","NoSuchProtocol",["dataDidChange:"],"cb-listener"],"sync":true})");
  EXPECT_EQ(resultOf(p, 5), Json::parse(R"({"type":"object","className":"JSImplements","value":"listener"})"));
  // Native code calls the added method (here through the runtime's invocation, with the
  // data object as its argument); the page hears it on its kept callback.
  p.send(R"({"id":6,"feature":"Invocation","action":"__exec","args":["listener","dataDidChange:",[{"type":"object","value":"native_1"}]],"sync":true})");
  Json answer = lineWith(p, "callback", "cb-listener");
  EXPECT_EQ(resultOf(p, 6), Json());
  EXPECT_EQ(answer["callback"], "cb-listener");
  EXPECT_EQ(answer["keepCallback"], true);
  EXPECT_EQ(answer["message"]["method"], "dataDidChange:");
  EXPECT_EQ(answer["message"]["arguments"][0]["className"], "NSMutableData");
  EXPECT_EQ(answer["message"]["arguments"][0]["type"], "object");

  p.send(R"({"id":7,"feature":"Invocation","action":"__release","args":["native_1"],"sync":true})");
  EXPECT_EQ(resultOf(p, 7), Json());
  p.send(R"({"id":8,"feature":"Invocation","action":"__quibGetAttribute","args":["native_1","length"],"sync":true})");
  EXPECT_EQ(resultOf(p, 8), Json());
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// What a hostile page tried through the bridge: tearing the engine down under a running
// watch, calling a plugin action without its call, running the core's main-thread code
// on the page thread. Each is refused by name; the program carries on.
TEST(Invocation, TheCoreAndPluginsAreOutOfAPagesReach) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"Geolocation","action":"watchPosition","args":["w","id",false,null,null,false],"await":"w"})");
  ASSERT_EQ(lineWith(p, "callback", "w")["status"], 1);
  struct Case {
    const char* line;
    const char* named;
  };
  const Case cases[] = {
      {R"({"id":2,"feature":"Invocation","action":"invoke","args":["LMRCore","destoryEngine",[]],"sync":true})", "LMRCore"},
      {R"({"id":3,"feature":"Invocation","action":"__newObject","args":["KXCache"],"sync":true})", "KXCache"},
      {R"({"id":4,"feature":"Invocation","action":"invoke","args":["LMRCore","Instance",[]],"sync":true})", "LMRCore"},
      {R"({"id":5,"feature":"Invocation","action":"__Instance","args":["c","LMRCore"],"sync":true})", "LMRCore"},
  };
  int id = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    p.send(c.line);
    Json got = resultOf(p, id++);
    EXPECT_EQ(got["type"], "error") << got.dump();
    EXPECT_NE(got.value("value", std::string()).find(c.named), std::string::npos) << got.dump();
  }
  p.send(R"({"id":6,"feature":"Invocation","action":"__exec","args":["c","showLoadingPage",[]],"sync":true})");
  EXPECT_EQ(resultOf(p, 6), Json());
  // The engine still runs: the watch hears the next fix.
  p.send(R"({"world":"fix","lat":-33.8568,"lon":151.2153})");
  EXPECT_EQ(lineWith(p, "callback", "w")["message"]["latitude"], -33.8568);
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

}  // namespace
