// Native views and bitmaps through the page channel.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/e2e/VorlandProcess.h"

using Json = nlohmann::ordered_json;

namespace {

const char kRedPNG[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";

Json parse(const std::optional<std::string>& line) {
  EXPECT_TRUE(line.has_value()) << "no line from the program";
  return line ? Json::parse(*line, nullptr, false) : Json();
}

TEST(NativeObj, ABitmapFromADataURLIsSavedIntoTheDocuments) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"NativeObj","action":"Bitmap","args":["red","second"]})");
  p.send(std::string(R"({"id":2,"feature":"NativeObj","action":"loadBase64Data","args":["RED","data:image/png;base64,)") +
         kRedPNG + R"(","l"],"await":"l"})");
  // The image library starts with the first bitmap: slow under ThreadSanitizer.
  EXPECT_EQ(parse(p.readLine())["message"], 0);
  p.send(R"({"id":3,"feature":"NativeObj","action":"save","args":["red","_doc/red.png",{},"s"],"await":"s"})");
  Json saved = parse(p.readLine());
  EXPECT_EQ(saved["status"], 1) << saved.dump();
  EXPECT_EQ(saved["message"]["w"], 2);
  EXPECT_EQ(saved["message"]["h"], 2);
  p.send(R"({"id":4,"feature":"NativeObj","action":"save","args":["red","_www/red.png",{},"w"],"await":"w"})");
  EXPECT_EQ(parse(p.readLine())["message"]["code"], -5);
  p.send(R"({"id":5,"feature":"NativeObj","action":"getBitmapById","args":["SECOND"],"sync":true})");
  EXPECT_EQ(parse(p.readLine()), Json::parse(R"({"id":5,"result":"{\"__id__\":\"red\",\"id\":\"second\"}"})"));
  p.send(R"({"id":6,"feature":"NativeObj","action":"View","args":["page","n1",{"height":44}]})");
  p.send(R"({"id":7,"feature":"NativeObj","action":"show","args":[null,"n1"]})");
  p.send(R"({"id":8,"feature":"NativeObj","action":"isVisible","args":[null,"n1"],"sync":true})");
  EXPECT_EQ(parse(p.readLine()), Json::parse(R"({"id":8,"result":"true"})"));
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  EXPECT_TRUE(rest.empty());

  std::ifstream in(sb.path() + "/doc/red.png", std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  EXPECT_EQ(data.str().substr(1, 3), "PNG");
}

}  // namespace
