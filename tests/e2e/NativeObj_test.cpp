// Native views and bitmaps through the page channel.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/foundation/testing/HangBound.h"
#include "platform/media/testing/LoopbackServer.h"
#include "tests/e2e/NextLine.h"
#include "tests/e2e/PNGPicture.h"
#include "tests/e2e/PageApp.h"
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

// A picture of a web view is its page's, or fails: after a load the browser aborts (an
// answer of HTTP 204) the page stays up and is pictured; while a load's document has not
// come, there is nothing to picture and the call fails rather than answer a blank one.
TEST(NativeObj, APictureOfAWebViewShowsItsPageOrFails) {
  vor::media::testing::LoopbackServer server;
  vor::media::testing::Gate held;
  server.server().Get("/none", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server.server().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
    held.wait(vor::kTestHangBound);
    res.set_content("<!doctype html><body style=\"margin:0;background:#0000ff;height:100vh\">", "text/html");
  });
  ASSERT_TRUE(server.start());
  PageApp dir({{"UI", "KXUI"}, {"NativeObj", "KXNativeObj"}},
              {{"index.html", "<!doctype html><body style=\"margin:0;background:#d00000;height:100vh\">"
                              "<script>quib.exec('NativeObj', 'Bitmap', ['shot'])</script>"}});
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", dir.app(), "--sandbox", dir.sandbox()});
  int id = 0;
  auto answer = [&](Json line, const std::string& cb) {
    line["id"] = ++id;
    p.send(line.dump());
    return nextLine(p, [&](const Json& j) { return j.value("callback", "") == cb; });
  };
  auto ui = [](const char* action, Json args) {
    return Json{{"feature", "UI"}, {"action", "execMethod"}, {"args", {"UI", action, {"e2e", std::move(args)}}}};
  };
  // The colour at the middle of the web view's picture, or the capture's error answer.
  auto picture = [&](const std::string& tag) -> Json {
    Json captured = answer(Json{{"feature", "NativeObj"}, {"action", "captureWebview"}, {"args", {"shot", "e2e", "c" + tag}}},
                           "c" + tag);
    if (captured.value("status", 0) != 1) return captured;
    Json saved = answer(Json{{"feature", "NativeObj"}, {"action", "save"},
                             {"args", {"shot", "_doc/" + tag + ".png", {{"format", "png"}, {"overwrite", true}}, "s" + tag}}},
                        "s" + tag);
    Picture pic = readPNG(saved["message"].value("path", "").substr(std::string("file://").size()));
    if (pic.rgb.empty()) return saved;
    const unsigned char* px = pic.at(pic.width / 2, pic.height / 2);
    return Json::array({px[0], px[1], px[2]});
  };
  auto red = [](const Json& c) { return c.is_array() && c[0] > 150 && c[1] < 60 && c[2] < 60; };
  // The launch page first: its picture is red.
  Json first;
  for (int i = 0; i < 100 && !red(first); ++i) {
    first = picture("first" + std::to_string(i));
    if (!red(first)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ASSERT_TRUE(red(first)) << first << "\n" << p.errors();

  // A load the browser aborts: the page stays, and so does its picture (while the load is
  // on its way, a picture fails).
  Json load = ui("load", {server.url("/none")});
  load["id"] = ++id;
  p.send(load.dump());
  Json after;
  for (int i = 0; i < 50 && !red(after); ++i) {
    after = picture("after" + std::to_string(i));
    if (!red(after)) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(red(after)) << after << "\n" << p.errors();
  EXPECT_FALSE(server.requestsFor("/none").empty());

  // A load whose document has not come: no picture, an error answer.
  load = ui("load", {server.url("/held")});
  load["id"] = ++id;
  p.send(load.dump());
  auto asked = std::chrono::steady_clock::now() + vor::kTestHangBound;
  while (server.requestsFor("/held").empty() && std::chrono::steady_clock::now() < asked) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(server.requestsFor("/held").empty()) << p.errors();
  Json none = picture("held");
  EXPECT_EQ(none.value("status", 0), 2) << none;
  held.open();
  // The aborted load is said, as a load that failed.
  EXPECT_EQ(p.finish(), 4) << p.errors();
  EXPECT_NE(p.errors().find("the page " + server.url("/none") + " could not be loaded"), std::string::npos) << p.errors();
}

}  // namespace
