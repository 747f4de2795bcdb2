// The built program driven through its page channel.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "platform/foundation/ServerThread.h"
#include "platform/foundation/testing/HangBound.h"
#include "tests/e2e/Screenshot.h"
#include "tests/e2e/VorlandProcess.h"
#include "VorBuildPaths.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

class Sandbox : public TempFolder {
 public:
  std::string file(const std::string& rel) const {
    std::ifstream in(path() + "/" + rel, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

Json parse(const std::optional<std::string>& line) {
  EXPECT_TRUE(line.has_value()) << "no line from the program";
  return line ? Json::parse(*line, nullptr, false) : Json();
}

const std::string kMarker("\xff\xff\xff\xff", 4);

TEST(PageChannel, LogAndCacheCallsOfAPage) {
  Sandbox sb;
  fs::create_directories(sb.path() + "/Library/Caches");
  std::ofstream(sb.path() + "/Library/Caches/old.bin") << std::string(1000, 'o');

  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  ASSERT_TRUE(p.started());
  p.send(R"({"id":1,"feature":"Log","action":"logLevel","args":["warn","disk low"]})");
  p.send(R"({"id":2,"feature":"Cache","action":"calculate","args":["before"],"await":"before"})");
  EXPECT_EQ(parse(p.readLine()),
            Json::parse(R"({"webview":"VorlandDefault","callback":"before","status":1,"message":1000,"keepCallback":false})"));
  p.send(R"({"id":3,"feature":"Cache","action":"clear","args":["c1"],"await":"c1"})");
  EXPECT_EQ(parse(p.readLine()),
            Json::parse(R"({"webview":"VorlandDefault","callback":"c1","status":1,"message":"sucess","keepCallback":false})"));
  p.send(R"({"id":4,"feature":"Cache","action":"calculate","args":["c2"]})");
  EXPECT_EQ(parse(p.readLine()),
            Json::parse(R"({"webview":"VorlandDefault","callback":"c2","status":1,"message":0,"keepCallback":false})"));
  p.send(R"({"console":{"l":"info","m":"from the console"}})");
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  EXPECT_TRUE(rest.empty());

  // The page line in all three sinks; the console line in the debug-console chain only.
  EXPECT_EQ(sb.file("log/tq.log"), "[warn] : disk low\r\n[info] : from the console\r\n");
  EXPECT_NE(p.errors().find("[warn] : disk low\r\n"), std::string::npos);
  EXPECT_EQ(p.errors().find("from the console"), std::string::npos);
  std::string dated;
  for (const auto& e : fs::directory_iterator(sb.path() + "/log")) {
    if (std::regex_match(e.path().filename().string(), std::regex(R"(\d{4}-\d{2}-\d{2}\.log)"))) {
      dated = sb.file("log/" + e.path().filename().string());
    }
  }
  EXPECT_EQ(dated, "[warn] : disk low\r\n");
  EXPECT_TRUE(fs::is_empty(sb.path() + "/Library/Caches"));
}

TEST(PageChannel, ResignActiveLinksTheLogChainBackToItsStart) {
  Sandbox sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  std::string big(10240, 'x');
  auto log = [&](const std::string& message) {
    p.send(Json{{"feature", "Log"}, {"action", "logLevel"}, {"args", {"info", message}}}.dump());
  };
  log(big);
  log("second");
  p.send(R"({"system":"state","value":"inactive"})");
  log("third");
  EXPECT_EQ(p.finish(), 0) << p.errors();
  std::string first = "[info] : " + big + "\r\n";
  EXPECT_EQ(sb.file("log/tq.log"), "[info] : third\r\n");
  EXPECT_EQ(sb.file("log/tq0.log"), "[info] : second\r\n" + kMarker + "tq.log" + kMarker);
  Json defaults = Json::parse(sb.file("Library/Preferences/VorlandDefault.json"), nullptr, false);
  EXPECT_EQ(defaults.value("kTQLogCurrentFileNameKey", ""), "tq.log");
}

TEST(PageChannel, RefusedLinesSayWhyAndTheChannelGoesOn) {
  Sandbox sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  struct Case {
    const char* line;
    Json expected;
  } cases[] = {
      {R"({"id":1,"feature":"Bluetooth","action":"scan","args":[]})",
       {{"id", 1}, {"error", "feature \"Bluetooth\" is not configured"}}},
      {R"({"id":2,"feature":"Cache","action":"explode","args":[]})",
       {{"id", 2}, {"error", "feature \"Cache\" has no action \"explode\""}}},
      {R"({"id":3,"feature":"Cache","action":"clear","args":["x"],"webview":"nowhere"})",
       {{"id", 3}, {"error", "no web view \"nowhere\""}}},
      {R"({"id":4,"feature":"Cache","action":"clear","args":{"not":"an array"}})",
       {{"id", 4}, {"error", "\"args\" must be an array"}}},
      // A line without an id is named by its number in the input.
      {"not json", {{"line", 5}, {"error", "not JSON at byte 2: invalid literal"}}},
      {R"({"id":8,"feature":"Cache","action":"clear","args":["x"],"sync":1e999})", {{"id", 8}, {"error", "number out of range at byte 68"}}},
      {R"({"id":9,"feature":"Log","action":"onMessage","args":[{"l":"warn","m":"x"}]})",
       {{"id", 9}, {"error", "feature \"Log\" has no action \"onMessage\""}}},
      {R"({"id":5,"system":"teleport"})", {{"id", 5}, {"error", "unknown system event \"teleport\""}}},
      {R"({"id":6,"scriptId":999})", {{"id", 6}, {"error", "no script 999 is waiting"}}},
  };
  for (const Case& c : cases) {
    p.send(c.line);
    EXPECT_EQ(parse(p.readLine()), c.expected) << c.line;
  }
  // An action that returns nothing runs on the main thread even when called
  // synchronously; once it has run, the line is answered with no value.
  p.send(R"({"id":7,"feature":"Cache","action":"clear","args":["s"],"sync":true})");
  EXPECT_EQ(parse(p.readLine()), Json::parse(R"({"webview":"VorlandDefault","callback":"s","status":1,"message":"sucess","keepCallback":false})"));
  EXPECT_EQ(parse(p.readLine()), Json::parse(R"({"id":7,"result":null})"));
  EXPECT_EQ(p.finish(), 0) << p.errors();
  EXPECT_FALSE(fs::exists(sb.path() + "/log/tq.log"));
}

TEST(Program, ATerminateEventEndsTheProgramWhileItsInputIsOpen) {
  Sandbox sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  p.send(R"({"system":"terminate"})");
  EXPECT_FALSE(p.readLine().has_value());
  EXPECT_TRUE(p.outputEnded());
  EXPECT_EQ(p.finish(), 0);
}

TEST(Program, AStartScriptIsNotReadPastItsTerminateEvent) {
  Sandbox sb;
  const std::string app = sb.path() + "/app";
  fs::copy(std::string(VOR_SOURCE_DIR) + "/apps/default", app, fs::copy_options::recursive);
  std::ofstream(app + "/start.jsonl", std::ios::trunc)
      << R"({"id":1,"feature":"Cache","action":"calculate","args":["before"],"await":"before"})" "\n"
      << R"({"system":"terminate"})" "\n"
      // Nothing answers this callback: reading on would hold the exit for the await
      // limit, an hour, far past what `finish` waits for.
      << R"({"id":2,"feature":"Cache","action":"calculate","args":["after"],"await":"never"})" "\n";
  VorlandProcess p({"--app", app, "--sandbox", sb.path() + "/box", "--await-limit", "3600"});
  std::vector<std::string> lines;
  EXPECT_EQ(p.finish(&lines), 0) << p.errors();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Json::parse(lines[0])["callback"], "before");
}

// The reader must not wait on a main loop that has stopped. The fault is a hang, which
// `finish` bounds.
TEST(Program, ATerminateEventAsTheLastLineEndsTheProgramAtOnce) {
  Sandbox sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  p.send(R"({"id":1,"feature":"Cache","action":"calculate","args":["c"]})");
  p.send(R"({"system":"terminate"})");
  std::vector<std::string> lines;
  EXPECT_EQ(p.finish(&lines), 0) << p.errors();
}

// An await that nothing will answer ends when the peer closes the input; the work the
// line started still answers before the program ends. (An await that ran out instead
// would leave its time-out notice.)
TEST(Program, ClosingTheInputEndsAnAwait) {
  Sandbox sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  p.send(R"({"id":1,"feature":"Cache","action":"calculate","args":["c"],"await":["c","never"]})");
  EXPECT_EQ(Json::parse(p.readLine(vor::kTestHangBound).value_or("null")).value("callback", ""), "c");
  std::vector<std::string> lines;
  EXPECT_EQ(p.finish(&lines), 0) << p.errors();
  EXPECT_TRUE(lines.empty());
}

// A download awaited on the last line is still in flight when the input ends: the program
// lets it finish and answer before it ends, the last event carrying the whole text.
TEST(Program, ADownloadInFlightWhenTheInputEndsFinishesAndAnswers) {
  httplib::Server server;
  server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain; charset=utf-8", [](size_t, httplib::DataSink& sink) {
      sink.write("first half, ", 12);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      sink.write("second half", 11);
      sink.done();
      return true;
    });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  vor::ServerThread<httplib::Server> loop;
  loop.start(server);
  Sandbox sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()});
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/slow";
  p.send(Json{{"id", 1}, {"feature", "XHR"}, {"action", "open"}, {"args", {"u", "GET", url}}}.dump());
  p.send(Json{{"id", 2}, {"feature", "XHR"}, {"action", "send"}, {"args", {"u", "x"}}, {"await", "x"}}.dump());
  std::vector<std::string> lines;
  EXPECT_EQ(p.finish(&lines), 0) << p.errors();
  std::string text;
  Json last;
  for (const auto& l : lines) {
    Json line = Json::parse(l, nullptr, false);
    if (line.value("callback", "") != "x" || !line["message"].is_object()) continue;
    last = line["message"];
    if (last.contains("responseText")) text = last["responseText"].get<std::string>();
  }
  EXPECT_EQ(text, "first half, second half");
  EXPECT_EQ(last, (Json{{"readyState", 4}, {"revSize", 23}})) << p.errors();
  loop.stop();
}

// The allocator's quarantine (AddressSanitizer) keeps freed memory resident, which would
// hide what the program holds; it is turned off for the measured runs.
std::vector<std::string> measuredEnv() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") + "quarantine_size_mb=0"};
}

// Peak memory of a run that sends `count` lines made by `line` from another thread while
// the answers are read here, each line answered once. The lines are made only after
// the program started: it begins life sharing this process's memory, which counts
// towards its peak.
long peakOfRun(size_t count, const std::function<std::string(size_t)>& line, std::vector<Json>* answers = nullptr) {
  ::signal(SIGPIPE, SIG_IGN);
  Sandbox sb;
  VorlandProcess p({"--stdio", "--sandbox", sb.path()}, measuredEnv());
  std::thread writer([&] {
    for (size_t i = 0; i < count; ++i) p.send(line(i));
  });
  size_t got = 0;
  while (got < count) {
    auto out = p.readLine();
    if (!out) break;
    ++got;
    if (answers) answers->push_back(Json::parse(*out, nullptr, false));
  }
  writer.join();
  std::vector<std::string> rest;
  EXPECT_EQ(p.finish(&rest), 0) << p.errors();
  EXPECT_EQ(got + rest.size(), count);
  return p.peakKiB();
}

// A line far over the cap is refused as soon as the cap is passed and skipped to its
// newline, never held whole; the next line is read as usual.
TEST(PageChannel, AnOverlongLineIsRefusedWithoutBeingHeld) {
  const std::string next = R"({"id":2,"feature":"Cache","action":"explode","args":[]})";
  long baseline = peakOfRun(1, [&](size_t) { return next; });
  std::vector<Json> answers;
  long peak = peakOfRun(
      2,
      [&](size_t i) {
        return i == 1 ? next
                      : R"({"id":1,"feature":"Cache","action":"calculate","args":[")" + std::string(96 << 20, 'x') + R"("]})";
      },
      &answers);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], Json::parse(R"({"id":1,"error":"a line must be at most 16777216 bytes; this one was skipped"})"));
  EXPECT_EQ(answers[1], Json::parse(R"({"id":2,"error":"feature \"Cache\" has no action \"explode\""})"));
  EXPECT_LT(peak - baseline, 64 * 1024) << "peak " << peak << " KiB, without the long line " << baseline << " KiB";
}

// Input that comes faster than the main thread works does not pile up: ten times the
// lines cost about the same memory.
TEST(PageChannel, MemoryStaysFlatHoweverFastInputComes) {
  const std::string padding(2048, 'p');
  auto call = [&](size_t i) {
    return R"({"feature":"Cache","action":"calculate","args":["c)" + std::to_string(i) + R"(",")" + padding + R"("]})";
  };
  long few = peakOfRun(2000, call);
  long many = peakOfRun(20000, call);
  EXPECT_LT(many - few, 24 * 1024) << "peak " << many << " KiB for 20000 lines, " << few << " KiB for 2000";
}

TEST(Program, TheDefaultApplicationPrintsItsAnswers) {
  // Its start script calls features, and so does its start page, in the browser.
  Sandbox sb;
  TempFolder shots;
  const std::string shot = shots.path() + "/end.png";
  VorlandProcess p({"--sandbox", sb.path(), "--engine", "browser", "--screenshot", shot});
  std::vector<std::string> lines;
  EXPECT_EQ(p.finish(&lines), 0) << p.errors();
  // Its last overlay, the camera's crop editor (black round the photo, dark bars), was
  // confirmed: the final picture shows the pages, not the editor.
  Picture end = readPNG(shot);
  ASSERT_FALSE(end.rgb.empty()) << p.errors();
  auto dark = [](const unsigned char* px) { return px[0] < 60 && px[1] < 60 && px[2] < 60; };
  EXPECT_LT(shareOf(end, dark), 0.5) << "the crop editor stays on the screen";
  std::map<std::string, Json> answers;
  for (const auto& l : lines) {
    Json j = Json::parse(l);
    answers[j.value("callback", "")] = j;
  }
  // 0 for an answer that never came, so that the failure names it.
  auto status = [&](const std::string& callback) {
    auto it = answers.find(callback);
    return it == answers.end() ? 0 : it->second.value("status", 0);
  };
  EXPECT_EQ(answers["cache-clear"], Json::parse(R"({"webview":"VorlandDefault","callback":"cache-clear","status":1,"message":"sucess","keepCallback":false})"));
  EXPECT_EQ(answers["cache-size"], Json::parse(R"({"webview":"VorlandDefault","callback":"cache-size","status":1,"message":0,"keepCallback":false})"));
  // The page's own calls: its answer came back into the page, which showed it and wrote
  // it to the log, then made its last call.
  EXPECT_EQ(status("start-page-done"), 1) << p.errors();
  // The bridge's start lines: a native data object's length, set and read back.
  bool bridgeLength = false;
  for (const auto& l : lines) {
    bridgeLength = bridgeLength || Json::parse(l).value("result", Json()) == R"({"type":"basic","value":8})";
  }
  EXPECT_TRUE(bridgeLength);
  std::string log = sb.file("log/tq.log");
  EXPECT_NE(log.find("[info] : the default application started\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("start page: Cache calculate (bytes in the web caches): status 1, 0"), std::string::npos) << log;
  // Its synchronous calls returned their values at once: the safe area's JSON object.
  EXPECT_NE(log.find("start page: Navigator getSafeAreaInsets (synchronous): status 1, {"), std::string::npos) << log;
  // Push: the page listened through quib.push and showed the push service's message.
  EXPECT_NE(log.find("start page: Push message received: status 1, "
                     "{\"title\":\"Vorland\",\"content\":\"Hello from the push service\",\"payload\":{\"page\":\"news\"}"),
            std::string::npos)
      << log;
  bool pushInfo = false;
  for (const auto& l : lines) {
    pushInfo = pushInfo || Json::parse(l).value("result", Json()) ==
                               R"({"token":"","appid":"vorland-demo-appid","appkey":"vorland-demo-appkey","clientid":"","id":"yonpush"})";
  }
  EXPECT_TRUE(pushInfo);
  // Registered, the client information answered the page; its local message was opened.
  EXPECT_NE(log.find("start page: Push getClientInfoAsync (once registered): status 1, "
                     "{\"token\":\"0a1b2c3d4e5f60718293a4b5c6d7e8f9\",\"appid\":\"vorland-demo-appid\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("start page: Push local message opened: status 1, {\"title\":\"Orders\",\"content\":\"Your order has shipped\""),
            std::string::npos)
      << log;
  EXPECT_EQ(p.errors().find("vorland-demo-secret"), std::string::npos);
  // Payment: the WeChat Pay channel, and a payment the simulated user made in WeChat.
  EXPECT_EQ(answers["pay-channels"]["message"], Json::parse(R"([{"description":"WeChat","id":"wxpay","serviceReady":true}])"));
  EXPECT_EQ(answers["pay-1"]["message"], Json::parse(R"({"channel":"wxpay","rawdata":"demo-return"})"));
  EXPECT_EQ(answers["file-fs"]["message"]["name"], "PRIVATE_DOCUMENTS");
  // The microphone's recording played back in a player, to its end.
  EXPECT_EQ(answers["audio-mp3"]["message"], "_doc/start-mic.mp3");
  for (const char* event : {"tune-canplay", "tune-play", "tune-ended"}) EXPECT_EQ(status(event), 1) << event;
  // Played again on the lock screen, and paused there by the user's remote command.
  for (const char* event : {"tune-replay", "tune-pause"}) EXPECT_EQ(status(event), 1) << event;
  bool pausedRead = false;
  for (const auto& l : lines) {
    Json j = Json::parse(l);
    pausedRead = pausedRead || (j.value("id", Json()) == 61 && j.value("result", Json()) == "true");
  }
  EXPECT_TRUE(pausedRead);
  // The position on the device's route with its address, then a watch: the route's fixes
  // (one, or more on a slow machine) and the world's.
  std::vector<std::string> geo;
  bool worldFix = false;
  for (const auto& l : lines) {
    Json j = Json::parse(l);
    std::string cb = j.value("callback", "");
    if (cb.rfind("geo-", 0) == 0) geo.push_back(cb);
    if (cb == "geo-watch" && j["message"].value("latitude", 0.0) == 52.5205) worldFix = true;
  }
  ASSERT_GE(geo.size(), 3u);
  EXPECT_EQ(geo[0], "geo-once");
  EXPECT_EQ(std::count(geo.begin(), geo.end(), "geo-watch"), static_cast<long>(geo.size() - 1));
  EXPECT_TRUE(worldFix);
  EXPECT_EQ(answers["geo-once"]["message"]["addresses"], "Alexanderplatz 1");
  EXPECT_EQ(answers["proximity"]["message"], -1);
  EXPECT_EQ(answers["storage-set"]["message"], Json::object());
  EXPECT_EQ(answers["storage-get"]["message"], Json::parse(R"({"data":"hello"})"));
  EXPECT_EQ(answers["xhr-file"]["message"], Json::parse(R"({"readyState":4,"status":0,"error":true})"));
  EXPECT_EQ(Json::parse(sb.file("data/localStorage_VorlandDefault.json")), Json::parse(R"({"greeting":"hello"})"));
  EXPECT_EQ(answers["zip-pack"], Json::parse(R"({"webview":"VorlandDefault","callback":"zip-pack","status":1,"keepCallback":false})"));
  EXPECT_EQ(answers["zip-unpack"]["message"], 0);
  EXPECT_NE(sb.file("doc/www-unpacked/index.html").find("<html"), std::string::npos);
  bool cookieRead = false;
  for (const auto& l : lines) cookieRead = cookieRead || Json::parse(l).value("result", Json()) == "lang=en";
  EXPECT_TRUE(cookieRead);
  EXPECT_EQ(answers["bitmap-load"]["message"], 0);
  bool bitmapsListed = false;
  for (const auto& l : lines) {
    bitmapsListed = bitmapsListed || Json::parse(l).value("result", Json()) == R"([{"__id__":"red","id":null}])";
  }
  EXPECT_TRUE(bitmapsListed);
  EXPECT_EQ(answers["view-slide"]["message"], 0);
  EXPECT_EQ(answers["confirm-1"]["message"], 1);
  // The second web view was opened and shown: answered when its slide ended.
  EXPECT_EQ(answers["window-show"], Json::parse(R"({"webview":"VorlandDefault","callback":"window-show","status":1,"keepCallback":false})"));
  EXPECT_EQ(answers["picker-change"]["message"], Json::parse("[2,1]"));
  EXPECT_EQ(answers["picker-ok"]["message"], Json::parse("[2,1]"));
  // The archive's size and digest, and the document picker cancelled by the simulated user.
  EXPECT_EQ(answers["file-info"]["message"]["size"], sb.file("doc/www.zip").size());
  EXPECT_EQ(answers["file-info"]["message"]["digest"].get<std::string>().size(), 32u);
  EXPECT_EQ(answers["file-choose"]["message"], Json::parse(R"({"code":3,"message":"Cancel"})"));
  EXPECT_NE(log.find("start page: File getFileInfo (this page): status 1"), std::string::npos) << log;
  // The native page's location module: started, then the device's position.
  EXPECT_EQ(answers["bgloc-1"]["webview"], "driver");
  EXPECT_EQ(answers["bgloc-1"]["message"]["type"], "location");
  EXPECT_EQ(answers["bgloc-1"]["message"]["coordType"], "gcj02");
  EXPECT_EQ(answers["bgloc-1"]["keepCallback"], true);
  // A pull on it: heard on the refresh callback and as its "pullToRefresh" event, both kept.
  EXPECT_EQ(answers["second-refresh"], Json::parse(R"({"webview":"VorlandDefault","callback":"second-refresh","status":1,"keepCallback":true})"));
  EXPECT_EQ(answers["second-events"]["message"], Json::parse(R"({"evt":"pullToRefresh"})"));
}

TEST(Program, ArgumentsHelpAndFailures) {
  {
    VorlandProcess p({"--help"});
    std::vector<std::string> lines;
    EXPECT_EQ(p.finish(&lines), 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("vorland"), std::string::npos);
  }
  {
    VorlandProcess p({"--bogus"});
    EXPECT_EQ(p.finish(), 2);
    EXPECT_NE(p.errors().find("unknown argument \"--bogus\""), std::string::npos);
    // The cause is the last line, not buried above the help text.
    std::string errors = p.errors();
    while (!errors.empty() && errors.back() == '\n') errors.pop_back();
    EXPECT_NE(errors.substr(errors.rfind('\n') + 1).find("unknown argument \"--bogus\""), std::string::npos) << errors;
  }
  for (const char* bad : {"0", "12s", "3601"}) {
    VorlandProcess p({"--await-limit", bad});
    EXPECT_EQ(p.finish(), 2) << bad;
    EXPECT_NE(p.errors().find("--await-limit needs a number of seconds"), std::string::npos) << bad;
  }
  {
    // The limit reaches the channel: an await nobody answers ends after it, and not
    // after the default's ten seconds (a limit above the default shows it without
    // bounding how fast the notice comes).
    Sandbox sb;
    VorlandProcess p({"--stdio", "--await-limit", "11", "--sandbox", sb.path()});
    // Timed from the program's first answer, so that a slow start cannot make up for a
    // shorter limit.
    p.send(R"({"id":0,"feature":"Log","action":"logLevel","args":["warn","ready"],"sync":true})");
    std::optional<std::string> ready = p.readLine(vor::kTestHangBound);
    for (int i = 0; i < 5 && ready && ready->find("\"id\":0") == std::string::npos; ++i) {
      ready = p.readLine(vor::kTestHangBound);
    }
    ASSERT_TRUE(ready);
    auto start = std::chrono::steady_clock::now();
    p.send(R"({"id":1,"feature":"Cache","action":"clear","args":["c1"],"await":"never"})");
    auto notice = p.readLine(vor::kTestHangBound);
    for (int i = 0; i < 5 && notice && notice->find("\"notice\"") == std::string::npos; ++i) {
      notice = p.readLine(vor::kTestHangBound);
    }
    ASSERT_TRUE(notice);
    EXPECT_EQ(Json::parse(*notice), Json::parse(R"({"id":1,"notice":"timeout","callback":"never"})"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(11));
  }
  {
    Sandbox sb;
    VorlandProcess p({"--app", sb.path() + "/missing", "--sandbox", sb.path()});
    EXPECT_EQ(p.finish(), 1);
    EXPECT_NE(p.errors().find("the application cannot be loaded"), std::string::npos);
  }
}

}  // namespace
