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

// After the run the program waits for work still running (up to half a minute): here an
// image compression held by a gate, a named pipe it reads that nothing writes. The first
// signal has ended the run; a second one ends the program at once, by that signal.
TEST(Interrupt, ASecondSignalInTheExitWaitEndsTheProgramAtOnce) {
  for (int sig : {SIGINT, SIGTERM}) {
    const std::string name = sig == SIGINT ? "SIGINT" : "SIGTERM";
    SCOPED_TRACE(name);
    PageApp dir({{"Zip", "KXZip"}}, {{"index.html", "<title>start</title>"}});
    fs::create_directories(dir.sandbox() + "/doc");
    ASSERT_EQ(::mkfifo((dir.sandbox() + "/doc/gate.png").c_str(), 0600), 0);
    VorlandProcess p({"--stdio", "--app", dir.app(), "--sandbox", dir.sandbox()});
    ASSERT_TRUE(p.started());
    p.send(R"({"feature":"Zip","action":"compressImage","args":[{"src":"_doc/gate.png","dst":"_doc/out.png"},"held"]})");
    // Answered once the line before it went to its queue.
    p.send(R"({"id":2,"feature":"Zip","action":"compress","args":["_doc/none","_doc/none.zip","after"]})");
    ASSERT_TRUE(nextLine(p, [](const Json& j) { return j.value("callback", "") == "after"; }).is_object()) << p.errors();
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
  }
}

}  // namespace
