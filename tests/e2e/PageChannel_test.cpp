// The built program driven through its page channel.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "tests/e2e/VorlandProcess.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "vorland-e2e-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& rel) const {
    std::ifstream in(path_ + "/" + rel, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string path_;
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
      {R"({"id":1,"feature":"Camera","action":"capture","args":[]})",
       {{"id", 1}, {"error", "feature \"Camera\" is not configured"}}},
      {R"({"id":2,"feature":"Cache","action":"explode","args":[]})",
       {{"id", 2}, {"error", "feature \"Cache\" has no action \"explode\""}}},
      {R"({"id":3,"feature":"Cache","action":"clear","args":["x"],"webview":"nowhere"})",
       {{"id", 3}, {"error", "no web view \"nowhere\""}}},
      {R"({"id":4,"feature":"Cache","action":"clear","args":{"not":"an array"}})",
       {{"id", 4}, {"error", "\"args\" must be an array"}}},
      {"not json", {{"error", "a line must be one JSON object"}}},
      {R"({"id":5,"system":"teleport"})", {{"id", 5}, {"error", "unknown system event \"teleport\""}}},
      {R"({"id":6,"scriptId":999})", {{"id", 6}, {"error", "no script 999 is waiting"}}},
  };
  for (const Case& c : cases) {
    p.send(c.line);
    EXPECT_EQ(parse(p.readLine()), c.expected) << c.line;
  }
  // A synchronous call answers on the spot; this action has no value of its own.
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
      // Nothing answers this callback: reading on would hold the exit for the await limit.
      << R"({"id":2,"feature":"Cache","action":"calculate","args":["after"],"await":"never"})" "\n";
  auto started = std::chrono::steady_clock::now();
  VorlandProcess p({"--app", app, "--sandbox", sb.path() + "/box"});
  std::vector<std::string> lines;
  EXPECT_EQ(p.finish(&lines), 0) << p.errors();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Json::parse(lines[0])["callback"], "before");
}

TEST(Program, TheDefaultApplicationPrintsItsAnswers) {
  Sandbox sb;
  VorlandProcess p({"--sandbox", sb.path()});
  std::vector<std::string> lines;
  EXPECT_EQ(p.finish(&lines), 0) << p.errors();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Json::parse(lines[0]), Json::parse(R"({"webview":"VorlandDefault","callback":"cache-clear","status":1,"message":"sucess","keepCallback":false})"));
  EXPECT_EQ(Json::parse(lines[1]), Json::parse(R"({"webview":"VorlandDefault","callback":"cache-size","status":1,"message":0,"keepCallback":false})"));
  EXPECT_EQ(sb.file("log/tq.log"), "[info] : the default application started\r\n");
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
  }
  {
    Sandbox sb;
    VorlandProcess p({"--app", sb.path() + "/missing", "--sandbox", sb.path()});
    EXPECT_EQ(p.finish(), 1);
    EXPECT_NE(p.errors().find("the application cannot be loaded"), std::string::npos);
  }
}

}  // namespace
