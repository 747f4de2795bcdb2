// Interrupting the program (SIGINT, SIGTERM) ends it as a "terminate" event does: the
// browser ends and its profile goes, and the exit status says it was interrupted.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/foundation/testing/HangBound.h"
#include "tests/e2e/VorlandProcess.h"

namespace {

namespace fs = std::filesystem;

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
  }
}

}  // namespace
