#include "platform/foundation/ServerThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Behaves as the HTTP library does: `stop` is ignored until the loop runs, and the loop
// runs until stopped. `delay` holds the loop back from running, as a busy machine may.
struct FakeServer {
  std::chrono::milliseconds delay{0};
  bool fails = false;  // the loop ends at once, as on a socket error
  std::atomic<bool> running{false}, stopped{false};

  bool listen_after_bind() {
    std::this_thread::sleep_for(delay);
    if (fails) return false;
    running = true;
    while (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    running = false;
    return true;
  }
  bool is_running() const { return running; }
  void stop() {
    if (running) stopped = true;
  }
};

TEST(ServerThread, AStopBeforeTheLoopRunsStillEndsIt) {
  struct Case {
    const char* what;
    std::chrono::milliseconds delay;
    bool fails;
  } cases[] = {
      {"a loop that runs late", std::chrono::milliseconds(300), false},
      {"a loop already running", std::chrono::milliseconds(0), false},
      {"a loop that ends on its own", std::chrono::milliseconds(50), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server;
    server.delay = c.delay;
    server.fails = c.fails;
    vor::ServerThread<FakeServer> thread;
    thread.start(server);
    if (c.delay.count() == 0) {
      while (!server.is_running()) std::this_thread::yield();
    }
    // A stop that missed the loop would hang here.
    thread.stop();
    EXPECT_FALSE(thread.running());
    EXPECT_FALSE(server.is_running());
  }
}

}  // namespace
