// Mistakes a developer makes, planted one at a time into a small application run through
// the program: each is said on standard error with what it belongs to (the web view and
// the call), and the exit status says how the run went.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/media/testing/LoopbackServer.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

using Json = nlohmann::ordered_json;

struct Mistake {
  const char* name;
  // The start page's script (run in the browser), or none: the start script alone,
  // in the recording engine.
  std::string script;
  std::vector<std::string> lines;
  // What standard error says (each a part of it), and the exit status.
  std::vector<std::string> said;
  int status;
  // Features of the manifest over the usual ones.
  Json features = Json::object();
  std::vector<std::string> options = {};
};

// The page's last call; the start script waits for it.
const char* kPageDone = "quib.exec('Cache', 'calculate', ['page-done']);";
const char* kAwaitPage = R"({"id":1,"feature":"Cache","action":"calculate","args":["mark"],"await":"page-done"})";

int run(const Mistake& m, std::string& errors) {
  TempFolder dir;
  const std::string app = dir.path() + "/app";
  std::filesystem::create_directories(app + "/www");
  Json features = {{"Cache", {{"class", "KXCache"}}},
                   {"Zip", {{"class", "KXZip"}}},
                   {"UI", {{"class", "KXUI"}}},
                   {"Video", {{"class", "KXVideo"}}}};
  for (const auto& [k, v] : m.features.items()) features[k] = v;
  Json manifest = {{"id", "e2e"}, {"name", "E2E"}, {"launch_path", "index.html"}, {"start_script", "start.jsonl"},
                   {"features", features}};
  std::ofstream(app + "/manifest.json") << manifest.dump();
  std::ofstream(app + "/www/index.html") << "<!doctype html><title>planted</title><script>" << m.script << "</script>";
  std::ofstream script(app + "/start.jsonl");
  for (const std::string& l : m.lines) script << l << "\n";
  script.close();
  std::vector<std::string> args = {"--app", app, "--sandbox", dir.path() + "/sb", "--await-limit", "120", "--engine",
                                   m.script.empty() ? "recording" : "browser"};
  args.insert(args.end(), m.options.begin(), m.options.end());
  bool stdio = std::find(m.options.begin(), m.options.end(), "--stdio") != m.options.end();
  VorlandProcess p(args);
  // On --stdio the lines are the peer's, not a script's.
  if (stdio) {
    for (const std::string& l : m.lines) p.send(l);
  }
  int status = p.finish();
  errors = p.errors();
  return status;
}

TEST(PlantedMistakes, EachIsSaidWithWhatItBelongsToAndTheExitStatusSaysSo) {
  const std::string unreadableZip = R"({"code":-4,"message":"File not found"})";
  const Mistake mistakes[] = {
      {"a web view shown on a page that does not exist",
       {},
       {R"({"feature":"UI","action":"execMethod","args":["UI","NWindow",["reports",["reports.html",{}]]]})",
        R"({"id":2,"feature":"UI","action":"execMethod","args":["UI","show",["reports",["none",0,null,"shown"]]],"await":"shown"})"},
       {"vorland: [reports] the page ", "/www/reports.html could not be loaded"},
       4},
      {"a video frame of the wrong type",
       {},
       {R"({"id":3,"feature":"Video","action":"VideoPlayer","args":["v1",{"x":0,"y":0,"w":320,"h":180},{}]})"},
       {"vorland: [e2e] Video.VideoPlayer (line 1, id 3): argument 2 must be a list [x, y, width, height], not an "
        "object; 0x0 is used"},
       4},
      {"a zip call of the wrong shape from a page",
       "quib.exec('Zip', 'compress', [{src: '_doc/a', dst: '_doc/a.zip'}, function () {}]);" + std::string(kPageDone),
       {kAwaitPage},
       {"vorland: [e2e] Zip.compress (file://", "/www/index.html): its error answer " + unreadableZip +
                                                    " has no callback id to go to"},
       4},
      {"a zip call of the wrong shape from the channel",
       {},
       {"# the callback where the archive's path belongs",
        R"({"feature":"Zip","action":"compress","args":[{"src":"_doc/a","dst":"_doc/a.zip"},"z1"]})"},
       {"vorland: [e2e] Zip.compress (line 2): its error answer " + unreadableZip + " has no callback id to go to"},
       4},
      // Its source is looked at in its queue, off the call: the answer found there is
      // still the call's.
      {"a video compression with no callback id",
       {},
       {R"({"feature":"Zip","action":"compressVideo","args":[{"src":"_doc/none.mp4"}]})"},
       {"vorland: [e2e] Zip.compressVideo (line 1): its error answer " + unreadableZip + " has no callback id to go to"},
       4},
      {"a video compression option of the wrong type",
       {},
       {R"({"id":1,"feature":"Zip","action":"compressVideo","args":[{"src":"_doc/none.mp4","fps":[30]},"v1"]})"},
       {"vorland: [e2e] Zip.compressVideo (line 1, id 1): \"fps\" of argument 1 must be a number, not a list"},
       4},
      {"a plugin class that does not exist",
       {},
       {R"({"id":1,"feature":"Cache","action":"calculate","args":["c1"]})"},
       {"the feature \"Zip\" names the class \"KXZipp\", which is no plugin of this program", "/manifest.json"},
       1,
       {{"Zip", {{"class", "KXZipp"}}}}},
      {"an uncaught exception",
       "setTimeout(function () {" + std::string(kPageDone) + "}, 0); null.f();",
       {kAwaitPage},
       {"vorland: [e2e] page error: Uncaught TypeError", "/www/index.html:1)"},
       4},
      {"an unhandled rejection",
       // The page is done once its rejection has been reported, not as it rejects: the
       // report comes after the script, and the run ends with the page's last call.
       "addEventListener('unhandledrejection', function () { setTimeout(function () {" + std::string(kPageDone) +
           "}, 0); }); Promise.reject(new Error('lost'));",
       {kAwaitPage},
       {"vorland: [e2e] page error: Uncaught (in promise) Error: lost"},
       4},
      // Quiet keeps the page's own lines off standard error, not why the run failed.
      {"an uncaught exception, quiet",
       "setTimeout(function () {" + std::string(kPageDone) + "}, 0); null.f();",
       {kAwaitPage},
       {"vorland: exit status 4: the application's pages went wrong (1 page error; the first: [e2e] page error: "
        "Uncaught TypeError"},
       4,
       Json::object(),
       {"--quiet"}},
      {"a launch page that throws at its top level, with a script that does not wait for it",
       "throw new Error('boom');",
       {R"({"id":1,"feature":"Cache","action":"calculate","args":["c1"]})"},
       {"vorland: [e2e] page error: Uncaught Error: boom", "/www/index.html:1)"},
       4},
      {"a page call of a feature that does not exist",
       "quib.exec('Geolocaton', 'getCurrentPosition', [function () {}]);" + std::string(kPageDone),
       {kAwaitPage},
       {"vorland: [e2e] quib.exec(\"Geolocaton\", \"getCurrentPosition\"): feature \"Geolocaton\" is not configured (file://",
        "/www/index.html)"},
       4},
      {"a page call of an action that does not exist, quiet",
       "quib.exec('Cache', 'calculat', ['c2']);" + std::string(kPageDone),
       {kAwaitPage},
       {"vorland: exit status 4: the application's pages went wrong (1 page error; the first: [e2e] "
        "quib.exec(\"Cache\", \"calculat\")"},
       4,
       Json::object(),
       {"--quiet"}},
      {"a page call of a feature that does not exist, quiet",
       "quib.exec('Geolocaton', 'getCurrentPosition', [function () {}]);" + std::string(kPageDone),
       {kAwaitPage},
       {"vorland: exit status 4: the application's pages went wrong (1 page error; the first: [e2e] "
        "quib.exec(\"Geolocaton\", \"getCurrentPosition\"): feature \"Geolocaton\" is not configured"},
       4,
       Json::object(),
       {"--quiet"}},
      {"an await that runs out",
       {},
       {R"({"id":7,"feature":"Cache","action":"calculate","args":["c1"],"await":"never"})"},
       {"vorland: exit status 3: 1 wait ran out at the await limit (2 s); the first: the line of id 7's await for "
        "\"never\""},
       3,
       Json::object(),
       {"--await-limit", "2"}},
      {"a world line whose dialog never comes, quiet",
       {},
       {R"({"world":"dialog","tap":0})"},
       {"vorland: exit status 3: 1 wait ran out at the await limit (2 s); the first: line 1 (a \"dialog\" line) "
        "waited for a dialog"},
       3,
       Json::object(),
       {"--await-limit", "2", "--quiet"}},
      {"a start-script line that is not JSON",
       {},
       {R"({"id":1,"feature":"Cache","action":"calculate","args":["c1"])"},
       {"the start script had 1 line refused"},
       5},
      {"a world line of a kind that does not exist",
       {},
       {R"({"world":"gps","lat":38.71,"lon":-9.14})"},
       {"the start script had 1 line refused"},
       5},
      {"a fix whose latitude is text",
       {},
       {R"({"world":"fix","lat":"38.71","lon":-9.14})"},
       {"the start script had 1 line refused"},
       5},
      {"a refused line on the page channel, whose peer reads the refusal",
       {},
       {R"({"world":"gps"})"},
       {},
       0,
       Json::object(),
       {"--stdio"}},
      {"no mistake", kPageDone, {kAwaitPage}, {}, 0},
      {"no mistake, with a script that does not wait for its page",
       kPageDone,
       {R"({"id":1,"feature":"Cache","action":"calculate","args":["c1"]})"},
       {},
       0},
  };
  for (const Mistake& m : mistakes) {
    SCOPED_TRACE(m.name);
    std::string errors;
    EXPECT_EQ(run(m, errors), m.status) << errors;
    for (const std::string& part : m.said) EXPECT_NE(errors.find(part), std::string::npos) << part << "\n" << errors;
    // Nothing else of a page's is said where nothing went wrong, or where it should be quiet.
    if (m.said.empty()) {
      EXPECT_EQ(errors.find("vorland: [e2e]"), std::string::npos) << errors;
    }
  }
}

// A remote launch page the server answers with an error fails the run, also when the
// script never waits for the page.
TEST(PlantedMistakes, ARemoteLaunchPageAnsweredAnHttpErrorFailsTheRun) {
  vor::media::testing::LoopbackServer server;
  server.server().Get("/start", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<!doctype html><title>Not here</title>", "text/html");
  });
  ASSERT_TRUE(server.start());
  PageApp dir({{"Cache", "KXCache"}}, {}, {{"launch_path", server.url("/start")}, {"start_script", "start.jsonl"}});
  std::ofstream(dir.app() + "/start.jsonl") << R"({"id":1,"feature":"Cache","action":"calculate","args":["c1"]})" << "\n";
  VorlandProcess p({"--engine", "browser", "--app", dir.app(), "--sandbox", dir.sandbox()});
  EXPECT_EQ(p.finish(), 4) << p.errors();
  EXPECT_NE(p.errors().find("the page " + server.url("/start") + " was answered HTTP 404"), std::string::npos)
      << p.errors();
}

// A page error breaks the flow at its second step, with five waiting lines left: the
// first of them waits out the limit, the others are not run and wait for nothing (one
// "not run" notice each), so the run ends within about one limit. The last line names
// the page error first, placed in the script file that threw.
TEST(PlantedMistakes, ABrokenFlowEndsAfterOneWaitAndItsLastLineNamesThePageError) {
  PageApp dir({{"Cache", "KXCache"}, {"NativeUI", "KXNativeUI"}},
              {{"index.html", "<!doctype html><title>broken</title><script src=\"app.js\"></script>"},
               {"app.js", "quib.exec('Cache', 'calculate', ['step1']);\nquib.exec('Cache', 'calculate', [function () {\n"
                          "  null.f();  // the mistake, in an answer's callback\n"
                          "  quib.exec('Cache', 'calculate', ['step2']);\n}]);\n"}},
              {{"start_script", "start.jsonl"}});
  std::ofstream(dir.app() + "/start.jsonl")
      << R"({"id":1,"feature":"Cache","action":"calculate","args":["a"],"await":"step1"})" << "\n"
      << R"({"id":2,"feature":"Cache","action":"calculate","args":["b"],"await":"step2"})" << "\n"
      << R"({"id":3,"feature":"Cache","action":"calculate","args":["c"],"await":"step3"})" << "\n"
      << R"({"id":4,"world":"dialog","tap":0})" << "\n"
      << R"({"id":5,"feature":"Cache","action":"calculate","args":["d"],"await":"step4"})" << "\n"
      << R"({"id":6,"feature":"Cache","action":"calculate","args":["e"],"await":"step5"})" << "\n"
      << R"({"id":7,"feature":"Cache","action":"calculate","args":["f"]})" << "\n";
  VorlandProcess p({"--engine", "browser", "--app", dir.app(), "--sandbox", dir.sandbox(), "--await-limit", "10"});
  std::vector<std::string> lines;
  EXPECT_EQ(p.finish(&lines), 4) << p.errors();
  std::vector<int> timedOut, notRun;
  bool lastRan = false;
  for (const std::string& l : lines) {
    Json j = Json::parse(l, nullptr, false);
    if (j.value("notice", "") == "timeout") timedOut.push_back(j.value("id", 0));
    if (j.value("notice", "") == "not run") notRun.push_back(j.value("id", 0));
    lastRan = lastRan || j.value("callback", "") == "f";
  }
  EXPECT_EQ(timedOut, std::vector<int>({2}));
  EXPECT_EQ(notRun, std::vector<int>({3, 4, 5, 6}));
  EXPECT_TRUE(lastRan);  // a line that waits for nothing still runs
  std::string errors = p.errors();
  while (!errors.empty() && errors.back() == '\n') errors.pop_back();
  std::string last = errors.substr(errors.rfind('\n') + 1);
  EXPECT_EQ(last.rfind("vorland: exit status 4 (and 3): the application's pages went wrong (1 page error; the first: "
                       "[e2e] page error: Uncaught TypeError",
                       0),
            0u)
      << errors;
  EXPECT_NE(last.find("/www/app.js:3)"), std::string::npos) << last;  // where it threw
  EXPECT_NE(last.find("the first: the line of id 2's await for \"step2\"; 4 later lines that would wait were not run"),
            std::string::npos)
      << last;
}

// A launch page that turns into a download (its script goes to a file the browser
// does not show) fails at once as a page that could not be loaded, saying where the
// browser went, rather than leave the run waiting for its load to end.
TEST(PlantedMistakes, ALaunchPageThatTurnsIntoADownloadFailsAtOnce) {
  vor::media::testing::LoopbackServer server;
  server.server().Get("/start", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Start</title><script>location.href = '/report.bin';</script>", "text/html");
  });
  server.server().Get("/report.bin", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"report.bin\"");
    res.set_content("abcd", "application/octet-stream");
  });
  ASSERT_TRUE(server.start());
  const std::string origin = server.url("");
  PageApp dir({{"Cache", "KXCache"}}, {},
              {{"launch_path", server.url("/start")}, {"start_script", "start.jsonl"}, {"hosts", {origin}}});
  std::ofstream(dir.app() + "/start.jsonl") << R"({"id":1,"feature":"Cache","action":"calculate","args":["c1"]})" << "\n";
  VorlandProcess p({"--engine", "browser", "--app", dir.app(), "--sandbox", dir.sandbox()});
  EXPECT_EQ(p.finish(), 4) << p.errors();
  EXPECT_NE(p.errors().find("the page " + server.url("/start") + " could not be loaded: the browser went on to " +
                            server.url("/report.bin") + " and showed no page of it"),
            std::string::npos)
      << p.errors();
  EXPECT_EQ(p.errors().find("ran out"), std::string::npos) << p.errors();
}

// Loads the browser aborts (an answer of 204, a download) leave the page, and getUrl
// answers its address, not the aborted one's. A page's image answered 404 is said on
// standard error, once however often the page asks for it again.
TEST(PlantedMistakes, AbortedLoadsKeepTheAddressAndAMissingImageIsSaidOnce) {
  vor::media::testing::LoopbackServer server;
  server.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Page</title><img src=\"/missing.png\"><img src=\"/missing.png?\">"
                    "<img src=\"/missing.png\"><script>quib.exec('Cache', 'calculate', ['loaded']);</script>",
                    "text/html");
  });
  server.server().Get("/none", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server.server().Get("/report.bin", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"report.bin\"");
    res.set_content("abcd", "application/octet-stream");
  });
  server.server().Get("/missing.png", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  ASSERT_TRUE(server.start());
  const std::string origin = server.url("");
  PageApp dir({{"Cache", "KXCache"}, {"UI", "KXUI"}}, {}, {{"launch_path", server.url("/page")}, {"hosts", {origin}}});
  VorlandProcess p({"--stdio", "--engine", "browser", "--app", dir.app(), "--sandbox", dir.sandbox()});
  p.send(R"({"id":1,"feature":"Cache","action":"calculate","args":["c"],"await":"loaded"})");
  int id = 1;
  for (const char* aborted : {"/none", "/report.bin"}) {
    SCOPED_TRACE(aborted);
    std::string said = "the page " + server.url(aborted) + " could not be loaded";
    p.send(R"({"id":)" + std::to_string(++id) + R"(,"feature":"UI","action":"execMethod","args":["UI","load",["e2e",[")" +
           server.url(aborted) + R"("]]]})");
    // The load has ended once its failure is said (lines read meanwhile are skipped).
    for (int i = 0; i < 600 && p.errors().find(said) == std::string::npos; ++i) (void)p.readLine(std::chrono::milliseconds(100));
    ASSERT_NE(p.errors().find(said), std::string::npos) << p.errors();
    p.send(R"({"id":)" + std::to_string(++id) +
           R"(,"feature":"UI","action":"syncExecMethod","args":["UI","getUrl",["e2e"]],"sync":true})");
    Json url;
    for (int i = 0; i < 400 && url.is_null(); ++i) {
      auto line = p.readLine();
      if (!line) break;
      Json j = Json::parse(*line, nullptr, false);
      if (j.is_object() && j.value("id", 0) == id) url = j;
    }
    EXPECT_EQ(url["result"], "\"" + server.url("/page") + "\"") << url;
  }
  EXPECT_EQ(p.finish(), 4) << p.errors();  // the aborted loads are page errors
  std::string missing = "vorland: [e2e] the page's resource " + server.url("/missing.png") +
                        " could not be loaded: the server responded with a status of 404";
  size_t first = p.errors().find(missing);
  ASSERT_NE(first, std::string::npos) << p.errors();
  EXPECT_EQ(p.errors().find(missing, first + 1), std::string::npos) << p.errors();
}

}  // namespace
