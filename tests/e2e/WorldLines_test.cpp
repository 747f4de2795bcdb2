// The simulated user's and world's lines through the built program: every kind reaches
// what it drives, a malformed one is refused with its reason, a line waits for what it
// drives to appear, and the run's failures show on standard error and in the exit status.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "tests/e2e/QuickRouteApp.h"
#include "tests/e2e/PNGPicture.h"
#include "tests/e2e/VorlandProcess.h"

using Json = nlohmann::ordered_json;

namespace {

// The next line that `match` accepts within `lines` lines.
Json lineWhere(VorlandProcess& p, const std::function<bool(const Json&)>& match, int lines = 30) {
  for (int i = 0; i < lines; ++i) {
    auto line = p.readLine();
    if (!line) break;
    Json j = Json::parse(*line, nullptr, false);
    if (match(j)) return j;
  }
  return nullptr;
}

struct Case {
  const char* name;
  std::vector<std::string> setup;  // page calls that put up what the line drives
  std::string line;                // the world line (id 100)
  const char* callback;            // the answer it leads to ("" for the line's own output)
  Json expected;                   // that answer's message (or the line's own output)
  std::string malformed;           // a broken line of the kind (id 101)
  const char* why;                 // its refusal
};

TEST(WorldLines, EveryKindReachesItsFeatureAndAMalformedOneIsRefused) {
  QuickRouteApp app(0);
  VorlandProcess p({"--stdio", "--app", app.app(), "--sandbox", app.sandbox()});
  ASSERT_TRUE(p.started());
  const Case cases[] = {
      {"dialog",
       {R"({"feature":"NativeUI","action":"confirm","args":[null,["Keep?","c1","Edit",["Keep","Discard"]]]})"},
       R"({"id":100,"world":"dialog","tap":1})", "c1", 1,
       R"({"id":101,"world":"dialog","tap":"first"})", "\"tap\" must be a button index (an integer)"},
      {"picker backdrop",
       {R"({"feature":"NativeUI","action":"showPicker","args":[{"range":[["S","M"]]},"pc","po","pch"]})"},
       R"({"id":100,"world":"dialog","backdrop":true})", "pc", 0,
       R"({"id":101,"world":"dialog","backdrop":1})", "\"backdrop\" must be true"},
      {"touch",
       {R"({"feature":"NativeUI","action":"showPicker","args":[{"range":[["S","M"]]},"tc","to","tch"]})"},
       R"({"id":100,"world":"touch","tap":[20,100]})", "tc", 0,
       R"({"id":101,"world":"touch","tap":[20]})", "a touch needs a point [x, y] in the window (points)"},
      {"menu",
       {R"({"feature":"NativeUI","action":"showMenu","args":[null,[{"title":"More"},[{"title":"One"},{"title":"Two"}],"item"]]})"},
       R"({"id":100,"world":"menu","choose":1})", "item", {{"index", 1}},
       R"({"id":101,"world":"menu","choose":"Two"})", "\"choose\" must be an item index (an integer)"},
      {"image preview",
       {R"({"feature":"NativeUI","action":"previewImage","args":[null,[["a.png","b.png"],null,"press"]]})"},
       R"({"id":100,"world":"preview","longPress":1})", "press", {{"index", 1}, {"url", "b.png"}},
       R"({"id":101,"world":"preview","longPress":true})", "\"longPress\" must be an image index (an integer)"},
      {"waiting view",
       {R"({"feature":"NativeUI","action":"WaitingView","args":["w",["Loading",null,"wcb"]]})"},
       R"({"id":100,"world":"waiting","dismiss":true})", "wcb", 0,
       R"({"id":101,"world":"waiting","dismiss":false})", "a waiting line needs \"dismiss\": true"},
      {"fixes",
       {R"({"feature":"Geolocation","action":"watchPosition","args":["fw","W1",false,null,null,false],"await":"fw"})"},
       R"({"id":100,"world":"fixes","fixes":[{"lat":10,"lon":20},{"lat":11,"lon":21}]})", "fw", {{"latitude", 11}},
       R"({"id":101,"world":"fixes","fixes":{}})", "\"fixes\" must be a list of fixes"},
      {"one-fix service", {}, R"({"id":100,"world":"oneFix"})", "", nullptr,
       R"({"id":101,"world":"oneFix","test":"yes"})", "\"test\" must be true or false"},
      {"location error",
       {},
       R"({"id":100,"world":"location","error":"network"})", "fw", {{"code", -1502}},
       R"({"id":101,"world":"location","error":"lost"})", "\"error\" must be \"unknown\", \"denied\" or \"network\""},
      {"location authorization",
       {R"({"feature":"Geolocation","action":"clearWatch","args":["W1"]})"},
       R"({"id":100,"world":"location","authorization":"denied"})", "", nullptr,
       R"({"id":101,"world":"location","authorization":"sometimes"})", "unknown authorization \"sometimes\""},
      {"location prompt", {}, "", "", nullptr,
       R"({"id":101,"world":"location","prompt":"maybe"})", "\"prompt\" must be \"allow\" or \"deny\""},
      {"fix",
       {},
       "", "", nullptr, R"({"id":101,"world":"fix","lat":"north","lon":1})",
       "a fix needs numbers \"lat\" (-90..90) and \"lon\" (-180..180)"},
      {"acceleration", {}, "", "", nullptr, R"({"id":101,"world":"acceleration","x":0,"y":0})",
       "an acceleration needs numbers \"x\", \"y\" and \"z\" (in g)"},
      {"proximity", {}, R"({"id":100,"world":"proximity","near":false})", "", nullptr,
       R"({"id":101,"world":"proximity","near":"yes"})", "a proximity event needs \"near\": true or false"},
      {"documents", {}, "", "", nullptr, R"({"id":101,"world":"documents","cancel":false})", "\"cancel\" must be true"},
      {"unknown kind", {}, "", "", nullptr, R"({"id":101,"world":"weather"})", "unknown world event \"weather\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& s : c.setup) {
      p.send(s);
      // Its own answer is not what the world line leads to.
      std::string awaited = Json::parse(s).value("await", "");
      if (!awaited.empty()) lineWhere(p, [&](const Json& j) { return j.value("callback", "") == awaited; });
    }
    if (!c.line.empty()) {
      p.send(c.line);
      if (std::string(c.callback).empty()) {
        // A line whose effect has no answer of its own: nothing refused it.
        p.send(R"({"id":102,"feature":"Cache","action":"calculate","args":["mark"],"await":"mark"})");
        Json out = lineWhere(p, [](const Json& j) { return j.value("callback", "") == "mark" || j.contains("id"); });
        if (std::string(c.name) == "one-fix service") {
          ASSERT_EQ(out.value("notice", ""), "oneFix") << out.dump();
          EXPECT_EQ(out["id"], 100);
          EXPECT_TRUE(out["result"].is_object()) << out.dump();
          EXPECT_EQ(out["result"]["type"], "wgs84") << out.dump();
          out = lineWhere(p, [](const Json& j) { return j.value("callback", "") == "mark"; });
        }
        EXPECT_EQ(out.value("callback", ""), "mark") << out.dump();
      } else {
        Json answer = lineWhere(p, [&](const Json& j) { return j.value("callback", "") == c.callback || j.contains("id"); });
        ASSERT_EQ(answer.value("callback", ""), c.callback) << answer.dump();
        EXPECT_EQ(answer["status"], std::string(c.name) == "location error" ? 2 : 1) << answer.dump();
        // A whole message, or (an object) the fields that say it reached its feature.
        if (c.expected.is_object() && answer["message"].is_object()) {
          for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(answer["message"][key], value) << key;
        } else {
          EXPECT_EQ(answer["message"], c.expected);
        }
      }
    }
    p.send(c.malformed);
    Json refused = lineWhere(p, [](const Json& j) { return j.value("id", 0) == 101; });
    EXPECT_EQ(refused, (Json{{"id", 101}, {"error", c.why}}));
  }
  // The denied authorization reached the plugin: a position request is refused.
  p.send(R"({"feature":"Geolocation","action":"getCurrentPosition","args":["after",false],"await":"after"})");
  Json after = lineWhere(p, [](const Json& j) { return j.value("callback", "") == "after"; });
  EXPECT_EQ(after["message"]["code"], 1) << after.dump();
  // With nothing shown and the input at its end, a line does not wait.
  p.send(R"({"id":103,"world":"dialog","tap":0})");
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  ASSERT_FALSE(rest.empty());
  // (The last picker may still be leaving the screen.)
  Json last = Json::parse(rest.back());
  EXPECT_EQ(last["id"], 103);
  EXPECT_TRUE(last["error"] == "no dialog is shown" || last["error"] == "the picker shown last was answered already")
      << last.dump();
}

// An application of its own in a temporary folder: `files` by path, text.
class AppFolder : public TempFolder {
 public:
  explicit AppFolder(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [name, text] : files) {
      std::filesystem::path file = std::filesystem::path(app()) / name;
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << text;
    }
  }
  std::string app() const { return path() + "/app"; }
  std::string sandbox() const { return path() + "/sandbox"; }
};

const char* kManifest = R"({"id": "notes", "name": "Notes", "launch_path": "index.html",
  "start_script": "start.jsonl", "features": {"NativeUI": {"class": "KXNativeUI"}, "Cache": {"class": "KXCache"},
  "Geolocation": {"class": "KXGeolocation"}}})";

TEST(WorldLines, APromptLeftToTheUserWaitsForTheAnswerLine) {
  AppFolder a({{"manifest.json", kManifest},
               {"www/index.html", "<p>notes</p>"},
               {"start.jsonl", ""},
               {"device.json", R"({"location": {"prompt": "none"}})"}});
  VorlandProcess p({"--stdio", "--app", a.app(), "--sandbox", a.sandbox()});
  p.send(R"({"feature":"Geolocation","action":"getCurrentPosition","args":["pos",false]})");
  p.send(R"({"id":1,"world":"location","prompt":"allow"})");
  Json pos = lineWhere(p, [](const Json& j) { return j.value("callback", "") == "pos" || j.contains("id"); });
  EXPECT_EQ(pos.value("callback", ""), "pos") << pos.dump();
  EXPECT_EQ(pos["status"], 1);
  EXPECT_EQ(p.finish(), 0) << p.errors();
  EXPECT_NE(p.errors().find("the location prompt waits for the user"), std::string::npos) << p.errors();
}

TEST(WorldLines, WithoutADeviceProfileThePromptIsAllowed) {
  AppFolder a({{"manifest.json", kManifest}, {"www/index.html", "<p>notes</p>"}, {"start.jsonl", ""}});
  VorlandProcess p({"--stdio", "--app", a.app(), "--sandbox", a.sandbox()});
  p.send(R"({"feature":"Geolocation","action":"getCurrentPosition","args":["pos",false],"await":"pos"})");
  Json pos = lineWhere(p, [](const Json& j) { return j.value("callback", "") == "pos" || j.contains("notice"); });
  EXPECT_EQ(pos.value("callback", ""), "pos") << pos.dump();
  EXPECT_EQ(pos["status"], 1) << pos.dump();
  EXPECT_EQ(p.finish(), 0) << p.errors();
}

// The page shows the alert a moment after it loaded; the script taps it without asking
// whether it is there yet.
TEST(WorldLines, AScriptTapsADialogThePageOpensLater) {
  AppFolder a({{"manifest.json", kManifest},
               {"www/index.html",
                "<script>setTimeout(function () {\n"
                "  quib.exec('NativeUI', 'alert', [null, ['Saved', 'shown', 'Notes', 'OK']]);\n"
                "}, 700);</script>"},
               {"start.jsonl", R"({"id":1,"world":"dialog","tap":0})"
                               "\n"}});
  VorlandProcess p({"--engine", "browser", "--app", a.app(), "--sandbox", a.sandbox()});
  ASSERT_TRUE(p.started());
  std::vector<std::string> out;
  EXPECT_EQ(p.finish(&out), 0) << p.errors();
  bool answered = false;
  for (const std::string& line : out) {
    Json j = Json::parse(line, nullptr, false);
    EXPECT_FALSE(j.contains("error") || j.contains("notice")) << "the tap waited for the alert: " << line;
    answered = answered || (j.value("callback", "") == "shown" && j["message"] == Json{{"index", 0}});
  }
  EXPECT_TRUE(answered) << "the page heard the tap";
}

struct StartCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> stderrHas;
};

TEST(WorldLines, TheExitStatusSaysHowTheRunWent) {
  const std::string manifestMain =
      R"({"id": "notes", "launch_path": "main.html", "features": {"Cache": {"class": "KXCache"}}})";
  const StartCase cases[] = {
      {"missing launch page",
       {{"manifest.json", manifestMain}, {"www/index.html", "<p>notes</p>"}},
       {},
       1,
       {"the launch page \"main.html\" does not exist", "set \"launch_path\" in", "manifest.json"}},
      {"missing start script",
       {{"manifest.json", kManifest}, {"www/index.html", "<p>notes</p>"}},
       {},
       1,
       {"cannot read the start script", "start.jsonl"}},
      {"an await that times out",
       {{"manifest.json", kManifest},
        {"www/index.html", "<p>notes</p>"},
        {"start.jsonl", R"({"id":1,"feature":"NativeUI","action":"confirm","args":[null,["Sure?","never"]],"await":"never"})"
                        "\n"}},
       {"--await-limit", "2"},
       3,
       {}},
      {"a manifest that is not JSON", {{"manifest.json", "{"}, {"www/index.html", "<p>notes</p>"}}, {}, 1, {"manifest"}},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    AppFolder a(c.files);
    std::vector<std::string> args = {"--app", a.app(), "--sandbox", a.sandbox()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    VorlandProcess p(args);
    std::vector<std::string> out;
    EXPECT_EQ(p.finish(&out), c.status) << p.errors();
    for (const std::string& text : c.stderrHas) EXPECT_NE(p.errors().find(text), std::string::npos) << p.errors();
  }
}

TEST(WorldLines, APagesUncaughtExceptionShowsOnStandardErrorWithItsLine) {
  AppFolder a({{"manifest.json", kManifest},
               {"www/index.html",
                "<script>\n"
                "console.warn('low on paper');\n"
                "window.notThere.call();\n"
                "</script>\n"
                "<script>setTimeout(function () { quib.exec('Cache', 'calculate', ['page-ran']); }, 200);</script>"},
               {"start.jsonl", R"({"id":1,"feature":"Cache","action":"calculate","args":["mine"],"await":["mine","page-ran"]})"
                               "\n"}});
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "--quiet" : "default");
    std::vector<std::string> args = {"--engine", "browser", "--app", a.app(), "--sandbox", a.sandbox()};
    if (quiet) args.push_back("--quiet");
    VorlandProcess p(args);
    // A page error: the exit status says so, quiet or not.
    EXPECT_EQ(p.finish(), 4) << p.errors();
    bool shown = p.errors().find("[notes] page error: Uncaught") != std::string::npos &&
                 p.errors().find("index.html:3)") != std::string::npos &&
                 p.errors().find("[notes] console.warn: low on paper") != std::string::npos;
    EXPECT_EQ(shown, !quiet) << p.errors();
  }
}

}  // namespace

namespace {

// A red page with an alert over it, at the end of the run (--screenshot) and by a
// channel line. The picture is kept beside this test (window-with-alert.png).
TEST(WorldLines, AWindowScreenshotShowsTheWebViewWithAnAlertOverIt) {
  AppFolder a({{"manifest.json", kManifest},
               {"www/index.html",
                "<!doctype html><body style=\"margin:0;background:#d00000;height:100vh\"><h1>Notes</h1>\n"
                "<script>quib.exec('NativeUI', 'alert', [null, ['Saved to your notes', 'a1', 'Notes', 'OK']]);\n"
                "setTimeout(function () { quib.exec('Cache', 'calculate', ['later']); }, 800);</script>"},
               {"start.jsonl", R"({"id":1,"feature":"Cache","action":"calculate","args":["mine"],"await":["mine","later"]})"
                               "\n"}});
  std::string shot = a.path() + "/window.png";
  std::ofstream(a.app() + "/start.jsonl")
      << R"({"id":1,"feature":"Cache","action":"calculate","args":["mine"],"await":["mine","later"]})" << "\n"
      << R"({"id":2,"system":"screenshot","file":")" << a.path() << R"(/line.png"})" << "\n"
      << R"({"id":3,"system":"screenshot","file":"/nonexistent-folder/x.png"})" << "\n";
  VorlandProcess p({"--engine", "browser", "--app", a.app(), "--sandbox", a.sandbox(), "--screenshot", shot});
  ASSERT_TRUE(p.started());
  std::vector<std::string> out;
  // The script's refused line (the file that cannot be written) fails the run.
  EXPECT_EQ(p.finish(&out), 5) << p.errors();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(Json::parse(out.back())["id"], 3) << "a file that cannot be written is refused: " << out.back();
  EXPECT_FALSE(readPNG(a.path() + "/line.png").rgb.empty()) << "the channel's screenshot line";
  Picture pic = readPNG(shot);
  ASSERT_FALSE(pic.rgb.empty()) << "no readable PNG at " << shot << "\n" << p.errors();
  if (const char* keep = std::getenv("VORLAND_KEEP_SCREENSHOT")) std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
  auto red = [](const unsigned char* px) { return px[0] > 90 && px[1] < 60 && px[2] < 60; };
  auto light = [](const unsigned char* px) { return px[0] > 200 && px[1] > 200 && px[2] > 200; };
  // The page (dimmed behind the alert) fills the window below the title bar.
  EXPECT_TRUE(red(pic.at(pic.width / 20, pic.height * 9 / 10)));
  EXPECT_TRUE(red(pic.at(pic.width * 19 / 20, pic.height * 9 / 10)));
  // The alert's panel is over the middle.
  int lightInMiddle = 0;
  for (int x = 0; x < pic.width; ++x) lightInMiddle += light(pic.at(x, pic.height / 2)) ? 1 : 0;
  EXPECT_GT(lightInMiddle, pic.width / 3) << "the alert's panel crosses the middle of the window";
}


// A picture asked before the launch page's document has come (a script's first line; a
// run that ends without waiting for its page) is not left to the browser, which never
// answers one asked then: only its 60 s limit would end the wait. The picture at the
// end of the run shows the page, which the run waits for. Several runs: the moment the
// browser misses is a short one.
TEST(WorldLines, AScreenshotBeforeThePageHasLoadedIsNotLeftWaiting) {
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    AppFolder a({{"manifest.json", kManifest},
                 {"www/index.html", "<!doctype html><body style=\"margin:0;background:#d00000;height:100vh\">"}});
    std::string shot = a.path() + "/end.png";
    std::ofstream(a.app() + "/start.jsonl")
        << R"({"id":1,"system":"screenshot","file":")" << a.path() << R"(/early.png"})" << "\n"
        << R"({"id":2,"feature":"Cache","action":"calculate","args":["after"]})" << "\n";
    VorlandProcess p({"--engine", "browser", "--app", a.app(), "--sandbox", a.sandbox(), "--screenshot", shot});
    ASSERT_TRUE(p.started());
    // Well inside the browser's own limit for a picture, which a hung one runs into.
    Json after = Json();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (after.is_null() && std::chrono::steady_clock::now() < until) {
      auto line = p.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!line) break;
      Json j = Json::parse(*line, nullptr, false);
      if (j.is_object() && j.value("callback", "") == "after") after = j;
    }
    EXPECT_FALSE(after.is_null()) << "the line after the picture waited for it\n" << p.errors();
    EXPECT_EQ(p.finish(), 0) << p.errors();
    EXPECT_FALSE(readPNG(a.path() + "/early.png").rgb.empty());
    Picture pic = readPNG(shot);
    ASSERT_FALSE(pic.rgb.empty()) << p.errors();
    const unsigned char* px = pic.at(pic.width / 2, pic.height * 9 / 10);
    EXPECT_TRUE(px[0] > 150 && px[1] < 60 && px[2] < 60) << "the page at the end of the run";
  }
}

}  // namespace
