// Web views through the program: a page opens a second web view in the browser, shows
// it with an animation, hears the show's answer, and asks about the web views.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/foundation/testing/HangBound.h"
#include "tests/e2e/NextLine.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/Screenshot.h"
#include "tests/e2e/VorlandProcess.h"

using Json = nlohmann::ordered_json;

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

Json parse(const std::optional<std::string>& line) {
  EXPECT_TRUE(line.has_value()) << "no line from the program";
  return line ? Json::parse(*line, nullptr, false) : Json();
}

// The next line that is not a script echo or an answer of the start page's own calls.
Json next(VorlandProcess& p) {
  for (int i = 0; i < 200; ++i) {
    Json j = parse(p.readLine());
    if (j.is_null() || j.is_discarded()) return j;
    if (j.contains("scriptId")) continue;
    std::string cb = j.value("callback", "");
    if (cb.rfind("quib-", 0) == 0 || cb == "start-page-done") continue;
    return j;
  }
  return Json();
}

TEST(Window, APageOpensAWebViewShowsItAndHearsTheAnswer) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path(), "--engine", "browser"});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"UI","action":"execMethod","args":["UI","NWindow",["w2",["second.html",{"top":"0px"},"w2-events",null,{"id":"gone","k":"v"}]]]})");
  // The new page loads in the browser and calls a feature itself.
  p.send(R"({"id":2,"feature":"UI","action":"execMethod","args":["UI","show",["w2",["slide-in-right",300,null,"shown"]]],"await":["shown","second-page-loaded"]})");
  std::map<std::string, Json> answers;
  for (int i = 0; i < 2; ++i) {
    Json j = next(p);
    answers[j.value("callback", "")] = j;
  }
  EXPECT_EQ(answers["shown"], Json::parse(R"({"webview":"VorlandDefault","callback":"shown","status":1,"keepCallback":false})"));
  EXPECT_EQ(answers["second-page-loaded"].value("webview", ""), "w2") << p.errors();

  p.send(R"({"id":3,"feature":"UI","action":"syncExecMethod","args":["UI","enumWindow",[]],"sync":true})");
  EXPECT_EQ(Json::parse(next(p)["result"].get<std::string>()),
            Json::parse(R"([{"uuid":"VorlandDefault","id":"VorlandDefault","extras":{}},{"uuid":"w2","id":null,"extras":{"k":"v"}}])"));
  // The page's own script answers before its load has ended, and the title is the
  // load's: asked again (bounded) until the load is in.
  Json title;
  for (auto until = std::chrono::steady_clock::now() + kHangBound;
       std::chrono::steady_clock::now() < until;) {
    p.send(R"({"id":4,"feature":"UI","action":"syncExecMethod","args":["UI","getTitle",["w2"]],"sync":true})");
    title = next(p);
    if (title != Json::parse(R"({"id":4,"result":"\"\""})")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(title, Json::parse(R"({"id":4,"result":"\"Second web view\""})"));
  p.send(R"({"id":5,"feature":"UI","action":"syncExecMethod","args":["UI","isVisible",["w2"]],"sync":true})");
  EXPECT_EQ(next(p), Json::parse(R"({"id":5,"result":"true"})"));
  p.send(R"({"id":6,"feature":"UI","action":"syncExecMethod","args":["UI","getSelfWindow",["w2"]],"sync":true})");
  EXPECT_EQ(next(p), Json::parse(R"({"id":6,"result":"{'uuid':'w2', 'id':null}"})"));
  // Closed with an animation: gone from the list once it has run.
  // Called synchronously, the close has run on the main thread when it is answered.
  p.send(R"({"id":7,"feature":"UI","action":"execMethod","args":["UI","close",["w2",["fade-out",100]]],"sync":true})");
  EXPECT_EQ(next(p), Json::parse(R"({"id":7,"result":null})"));
  p.send(R"({"id":8,"feature":"UI","action":"syncExecMethod","args":["UI","currentWebview",["w2"]],"sync":true})");
  EXPECT_EQ(next(p), Json::parse(R"({"id":8,"result":"null"})"));
  // The window's actions are reached only through its dispatchers.
  p.send(R"({"id":9,"feature":"UI","action":"JSWindow_close","args":["VorlandDefault",[]]})");
  EXPECT_EQ(next(p), Json::parse(R"({"id":9,"error":"feature \"UI\" has no action \"JSWindow_close\""})"));
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
}

// One page reads a value of another web view's page synchronously: the browser runs the
// script and the waiting page thread gets its value.
TEST(Window, APageEvaluatesScriptInAnotherWebViewAndReadsItsValue) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path(), "--engine", "browser"});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"UI","action":"execMethod","args":["UI","NWindow",["w2",["second.html",{},"w2-events"]]]})");
  p.send(R"({"id":2,"feature":"UI","action":"execMethod","args":["UI","show",["w2",["none",0,null,"shown"]]],"await":["shown","second-page-loaded"]})");
  for (int i = 0; i < 2; ++i) next(p);
  p.send(R"({"id":3,"feature":"UI","action":"syncExecMethod","args":["UI","evalJSSync",["w2",["document.title + ':' + 6 * 7"]]],"sync":true})");
  EXPECT_EQ(next(p), Json::parse(R"({"id":3,"result":"\"Second web view:42\""})")) << p.errors();
  p.send(R"x({"id":4,"feature":"UI","action":"syncExecMethod","args":["UI","evalJSSync",["w2",["({n: 1, list: [true, 'x']})"]]],"sync":true})x");
  EXPECT_EQ(Json::parse(next(p)["result"].get<std::string>()), Json::parse(R"({"n":1,"list":[true,"x"]})"));
  p.send(R"({"id":5,"feature":"UI","action":"syncExecMethod","args":["UI","evalJSSync",["w2",["nosuchname.x"]]],"sync":true})");
  EXPECT_EQ(next(p), Json::parse(R"({"id":5,"result":"undefined"})"));
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
}

// The input ends while a web view's show animation is still running and one of its
// scripts is unanswered: the program lets the web view go while it still stands, not
// from a static destructor after its script table is gone (AddressSanitizer saw that
// as a use after free at exit).
TEST(Window, TheInputEndsDuringAShowAnimationWithAScriptUnanswered) {
  TempFolder sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"UI","action":"execMethod","args":["UI","NWindow",["w2",["second.html",{},"w2-events"]]]})");
  p.send(R"({"id":2,"feature":"UI","action":"execMethod","args":["UI","evalJS",["w2",["1 + 1"]]]})");
  p.send(R"({"id":3,"feature":"UI","action":"execMethod","args":["UI","show",["w2",["slide-in-right",600000,null,"shown"]]]})");
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  EXPECT_EQ(p.errors().find("Sanitizer"), std::string::npos) << p.errors();
}

// Pages of one colour each, that say they loaded (Cache's "<name>-loaded").
std::map<std::string, std::string> colouredPages() {
  auto page = [](const char* name, const char* colour) {
    return std::string("<!doctype html><body style=\"margin:0;background:") + colour +
           ";height:100vh\"><script>quib.exec('Cache', 'calculate', ['" + name + "-loaded']);</script>";
  };
  return {{"index.html", page("main", "#d00000")}, {"a.html", page("a", "#00c000")}, {"b.html", page("b", "#0000d0")}};
}

// The colour at (x, y) in points of a picture of the window (3 pixels a point).
std::string colourAt(const Picture& pic, int x, int y) {
  const unsigned char* px = pic.at(x * pic.width / 390, y * pic.height / 844);
  if (px[0] > 150 && px[1] < 60 && px[2] < 60) return "red";
  if (px[1] > 150 && px[0] < 60 && px[2] < 60) return "green";
  if (px[2] > 150 && px[0] < 60 && px[1] < 60) return "blue";
  return "other";
}

// A group appended to the page's web view shows its selected member in the group's
// frame, the others hidden; isVisible, the displayed web views and the picture agree.
TEST(Window, AGroupShowsItsSelectedMemberInItsFrame) {
  PageApp dir({{"UI", "KXUI"}, {"Cache", "KXCache"}}, colouredPages());
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", dir.app(), "--sandbox", dir.sandbox()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"Cache","action":"calculate","args":["x"],"await":"main-loaded"})");
  p.send(R"({"id":2,"feature":"UI","action":"execMethod","args":["UI","createGroup",["g",[[["ga",["a.html",{}]],["gb",["b.html",{}]]],{"top":"300px","height":"200px"},"gcb"]]]})");
  p.send(R"({"id":3,"feature":"UI","action":"execMethod","args":["UI","append",["e2e",["WebviewGroup","g"]]]})");
  const char* members[] = {"ga", "gb"};
  const char* colours[] = {"green", "blue"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(members[i]);
    std::string loaded = i == 0 ? "a-loaded" : "b-loaded";
    p.send(R"({"id":4,"feature":"UI","action":"execMethod","args":["UI","setSelectIndex",["g",[)" + std::to_string(i) +
           R"(]]],"await":")" + loaded + "\"}");
    for (int m = 0; m < 2; ++m) {
      p.send(R"({"id":5,"feature":"UI","action":"syncExecMethod","args":["UI","isVisible",[")" +
             std::string(members[m]) + R"("]],"sync":true})");
      Json visible = nextLine(p, [](const Json& j) { return j.value("id", 0) == 5; });
      EXPECT_EQ(visible["result"], m == i ? "true" : "false") << members[m] << " " << p.errors();
    }
    p.send(R"({"id":6,"feature":"UI","action":"syncExecMethod","args":["UI","getDisplayWebview",[]],"sync":true})");
    Json shown = nextLine(p, [](const Json& j) { return j.value("id", 0) == 6; });
    ASSERT_TRUE(shown.contains("result")) << p.errors();
    std::string list = shown["result"].get<std::string>();
    EXPECT_NE(list.find(members[i]), std::string::npos) << list;
    EXPECT_EQ(list.find(members[1 - i]), std::string::npos) << list;
    Picture pic = screenshot(p, dir.path() + "/group.png", 7);
    ASSERT_FALSE(pic.rgb.empty()) << p.errors();
    // The page above the group's frame, the member in it, the page again below.
    EXPECT_EQ(colourAt(pic, 195, 200), "red");
    EXPECT_EQ(colourAt(pic, 195, 420), colours[i]);
    EXPECT_EQ(colourAt(pic, 195, 700), "red");
  }
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// A new web view's styles place it in the window: its "top" and "height" leave the page
// showing above and below it.
TEST(Window, AWebViewsStylesPlaceIt) {
  PageApp dir({{"UI", "KXUI"}, {"Cache", "KXCache"}}, colouredPages());
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", dir.app(), "--sandbox", dir.sandbox()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"Cache","action":"calculate","args":["x"],"await":"main-loaded"})");
  p.send(R"({"id":2,"feature":"UI","action":"execMethod","args":["UI","NWindow",["w2",["b.html",{"top":"330px","height":"300px"}]]]})");
  p.send(R"({"id":3,"feature":"UI","action":"execMethod","args":["UI","show",["w2",["none",0,null,"shown"]]],"await":["shown","b-loaded"]})");
  Picture pic = screenshot(p, dir.path() + "/placed.png", 4);
  ASSERT_FALSE(pic.rgb.empty()) << p.errors();
  EXPECT_EQ(colourAt(pic, 195, 200), "red");
  EXPECT_EQ(colourAt(pic, 195, 480), "blue");
  EXPECT_EQ(colourAt(pic, 195, 750), "red");
  p.send(R"({"id":5,"feature":"UI","action":"execMethod","args":["UI","getMetrics",["w2",["m"]]],"await":"m"})");
  Json metrics = nextLine(p, [](const Json& j) { return j.value("callback", "") == "m"; });
  EXPECT_EQ(metrics["message"], Json::parse(R"({"left":0.0,"top":330.0,"width":390.0,"height":300.0})")) << metrics;
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

}  // namespace
