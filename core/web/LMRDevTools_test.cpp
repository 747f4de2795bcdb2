// The DevTools client's command deadlines, with the test playing a browser that never
// answers.
#include "core/web/LMRDevTools.h"
#include "core/web/LMRBrowserPage.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace {

struct Done {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::string error;
  void complete(const std::string& e) {
    std::lock_guard<std::mutex> g(m);
    error = e;
    done = true;
    cv.notify_all();
  }
  bool wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(m);
    return cv.wait_for(g, limit, [&] { return done; });
  }
};

// A short command sent while the reader sleeps towards a long one's deadline still
// fails at its own (commands are sent without waking the reader when they need not).
TEST(DevToolsTest, AShortDeadlineAfterALongOneIsKept) {
  int toBrowser[2], fromBrowser[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toBrowser), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fromBrowser), 0);
  {
    LMRDevTools client(toBrowser[0], fromBrowser[0]);
    client.start();
    Done slow, fast;
    client.send("Slow.command", vor::Json::object(), {}, [&](vor::Json, const std::string& e) { slow.complete(e); },
                std::chrono::seconds(60));
    // Let the reader settle into its wait for the long deadline.
    EXPECT_FALSE(slow.wait(std::chrono::milliseconds(100)));
    client.send("Fast.command", vor::Json::object(), {}, [&](vor::Json, const std::string& e) { fast.complete(e); },
                std::chrono::milliseconds(50));
    ASSERT_TRUE(fast.wait(std::chrono::seconds(20)));
    // The error names the command and how long it was waited for.
    EXPECT_EQ(fast.error, "the browser did not answer \"Fast.command\" within 0.05 s");
    EXPECT_FALSE(slow.done);
    client.close();
    ASSERT_TRUE(slow.wait(std::chrono::seconds(5)));
    EXPECT_FALSE(slow.error.empty());
  }
  for (int fd : {toBrowser[1], fromBrowser[1]}) ::close(fd);
}

TEST(DevToolsTest, ALateCommandsErrorSaysHowLongItWasWaitedFor) {
  const std::pair<std::chrono::milliseconds, const char*> cases[] = {
      {std::chrono::milliseconds(10000), "within 10 s"},
      {std::chrono::milliseconds(60000), "within 60 s"},
      {std::chrono::milliseconds(1500), "within 1.5 s"},
      {std::chrono::milliseconds(50), "within 0.05 s"},
      {std::chrono::milliseconds(2007), "within 2.007 s"},
  };
  for (const auto& [timeout, text] : cases) {
    EXPECT_EQ(LMRDevTools::lateError("Runtime.runIfWaitingForDebugger", timeout),
              std::string("the browser did not answer \"Runtime.runIfWaitingForDebugger\" ") + text);
  }
  // Setting a page up is given far longer than a page call's command.
  EXPECT_GE(LMRBrowserPage::kSetUpTimeout, 6 * LMRDevTools::kDefaultTimeout);
}

}  // namespace
