// The navigator feature through the built program's page channel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;

Json parse(const std::optional<std::string>& line) {
  EXPECT_TRUE(line.has_value()) << "no line from the program";
  return line ? Json::parse(*line, nullptr, false) : Json();
}

TEST(Navigator, SafeAreaAndACookieThroughTheChannel) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  // The default phone: portrait, a notch (47 points on top, 34 for the home indicator).
  p.send(R"({"id":1,"feature":"Navigator","action":"getSafeAreaInsets","args":[],"sync":true})");
  Json insets = parse(p.readLine());
  ASSERT_EQ(insets["id"], 1) << insets;
  EXPECT_EQ(Json::parse(insets["result"].get<std::string>()),
            Json::parse(R"({"top":47,"left":0,"bottom":34,"right":0,)"
                        R"("deviceTop":47,"deviceLeft":0,"deviceBottom":34,"deviceRight":0})"));

  p.send(R"({"id":2,"feature":"Navigator","action":"setCookie","args":["https://example.com/a","sid=42; Path=/"],"sync":true})");
  EXPECT_EQ(parse(p.readLine()), Json::parse(R"({"id":2,"result":null})"));
  p.send(R"({"id":3,"feature":"Navigator","action":"setCookie","args":["https://example.com/a","tok=x; HttpOnly; Path=/"],"sync":true})");
  EXPECT_EQ(parse(p.readLine()), Json::parse(R"({"id":3,"result":null})"));
  p.send(R"({"id":4,"feature":"Navigator","action":"getCookie","args":["https://example.com/b"],"sync":true})");
  EXPECT_EQ(parse(p.readLine()), Json::parse(R"({"id":4,"result":"sid=42"})"));
  p.send(R"({"id":5,"feature":"Navigator","action":"getCookie","args":["https://other.example/"],"sync":true})");
  EXPECT_EQ(parse(p.readLine()), Json::parse(R"({"id":5,"result":"null"})"));
  p.send(R"({"id":6,"feature":"Navigator","action":"checkPermission","args":["RECORD"],"sync":true})");
  // The recorder module answers: the device has not been asked yet.
  EXPECT_EQ(parse(p.readLine()), Json::parse(R"({"id":6,"result":"\"undetermined\""})"));
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  EXPECT_TRUE(rest.empty());
}

}  // namespace
