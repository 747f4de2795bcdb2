// Interrupting the program (SIGINT, SIGTERM) ends it as a "terminate" event does: the
// browser ends and its profile goes, and the exit status says it was interrupted, as does
// the last line on standard error. A second signal ends it at once, wherever it is.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/foundation/testing/HangBound.h"
#include "platform/media/testing/LoopbackServer.h"
#include "tests/e2e/NextLine.h"
#include "tests/e2e/PageApp.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

namespace fs = std::filesystem;

using Json = nlohmann::ordered_json;

std::string lastLine(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  size_t nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

bool hasProfile(const std::string& tmp) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp, ec)) {
    if (e.path().filename().string().rfind("vorland-profile-", 0) == 0) return true;
  }
  return false;
}

TEST(Interrupt, EndsAsATerminateDoesAndSaysSo) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
    TempFolder dir;
    fs::create_directories(dir.path() + "/app/www");
    fs::create_directories(dir.path() + "/tmp");
    std::ofstream(dir.path() + "/app/www/index.html") << "<title>start</title>";
    nlohmann::json manifest = {{"id", "e2e"}, {"name", "E2E"}, {"launch_path", "index.html"}};
    std::ofstream(dir.path() + "/app/manifest.json") << manifest.dump();
    const std::string tmp = dir.path() + "/tmp";
    VorlandProcess p({"--stdio", "--engine", "browser", "--app", dir.path() + "/app", "--sandbox", dir.path() + "/sb"},
                     {"TMPDIR=" + tmp});
    ASSERT_TRUE(p.started());
    // The start page's load starts the browser.
    auto until = std::chrono::steady_clock::now() + vor::kTestHangBound;
    while (!hasProfile(tmp) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(hasProfile(tmp)) << p.errors();
    EXPECT_EQ(p.interrupt(sig), 128 + sig) << p.errors();
    EXPECT_FALSE(hasProfile(tmp));
    EXPECT_EQ(lastLine(p.errors()), "vorland: exit status " + std::to_string(128 + sig) + ": " +
                                        (sig == SIGINT ? "SIGINT" : "SIGTERM") + " ended the run")
        << p.errors();
  }
}

// After the run the program waits for work still running (up to half a minute): here a
// download whose server holds its answer. The first signal has ended the run; a second
// one ends the program at once, by that signal.
TEST(Interrupt, ASecondSignalInTheExitWaitEndsTheProgramAtOnce) {
  for (int sig : {SIGINT, SIGTERM}) {
    const std::string name = sig == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name);
    // A download the server holds keeps the run in its exit wait.
    vor::media::testing::LoopbackServer server;
    vor::media::testing::Gate arrived, held;
    server.server().Get("/held", [&](const httplib::Request&, httplib::Response& res) {
      arrived.open();
      held.wait(vor::kTestHangBound);
      res.set_content("late", "text/plain");
    });
    ASSERT_TRUE(server.start());
    PageApp dir({{"XHR", "KXXHR"}}, {{"index.html", "<title>start</title>"}});
    VorlandProcess p({"--stdio", "--app", dir.app(), "--sandbox", dir.sandbox()});
    ASSERT_TRUE(p.started());
    p.send(Json{{"id", 1}, {"feature", "XHR"}, {"action", "open"}, {"args", {"u", "GET", server.url("/held")}}}.dump());
    p.send(Json{{"id", 2}, {"feature", "XHR"}, {"action", "send"}, {"args", {"u", "held"}}}.dump());
    ASSERT_TRUE(arrived.wait(vor::kTestHangBound)) << p.errors();
    p.signal(sig);
    const std::string ended = "vorland: exit status " + std::to_string(128 + sig) + ": " + name + " ended the run";
    auto until = std::chrono::steady_clock::now() + vor::kTestHangBound;
    while (p.errors().find(ended) == std::string::npos && std::chrono::steady_clock::now() < until) {
      (void)p.readLine(std::chrono::milliseconds(100));
    }
    ASSERT_NE(p.errors().find(ended), std::string::npos) << p.errors();
    EXPECT_EQ(p.interrupt(sig), -1) << p.errors();
    // Not the wait's own end, which would exit with that status.
    EXPECT_EQ(p.endedBySignal(), sig) << p.errors();
    EXPECT_EQ(lastLine(p.errors()),
              "vorland: ended at once by " + name + " (exit status " + std::to_string(128 + sig) + ")")
        << p.errors();
    held.open();
  }
}

}  // namespace
