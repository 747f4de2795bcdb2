// The DevTools client's command deadlines, with the test playing a browser that never
// answers.
#include "core/web/LMRDevTools.h"
#include "core/web/LMRBrowserPage.h"
#include "platform/foundation/testing/HangBound.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bounds a hang on the client's reader thread, never a speed.
constexpr auto kLimit = vor::kTestHangBound;

struct Done {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  int calls = 0;
  std::string error;
  std::thread::id thread;
  void complete(const std::string& e) {
    std::lock_guard<std::mutex> g(m);
    error = e;
    done = true;
    ++calls;
    thread = std::this_thread::get_id();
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
                std::chrono::hours(1));
    // Let the reader settle into its wait for the long deadline.
    EXPECT_FALSE(slow.wait(std::chrono::milliseconds(100)));
    client.send("Fast.command", vor::Json::object(), {}, [&](vor::Json, const std::string& e) { fast.complete(e); },
                std::chrono::milliseconds(50));
    ASSERT_TRUE(fast.wait(kLimit));
    // The error names the command and how long it was waited for.
    EXPECT_EQ(fast.error, "the browser did not answer \"Fast.command\" within 0.05 s");
    EXPECT_FALSE(slow.done);
    client.close();
    ASSERT_TRUE(slow.wait(kLimit));
    EXPECT_FALSE(slow.error.empty());
  }
  for (int fd : {toBrowser[1], fromBrowser[1]}) ::close(fd);
}

// Only the connection signals its child, and only while it has not reaped it: the
// child ends, the reader reports it, and a later terminate finds no pid to signal.
TEST(DevToolsTest, TerminateEndsTheConnectionsOwnChildOnce) {
  int toBrowser[2], fromBrowser[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toBrowser), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fromBrowser), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  {
    LMRDevTools client(toBrowser[0], fromBrowser[0], child);
    Done ended;
    client.setEndHandler([&](const std::string& why) { ended.complete(why); });
    client.start();
    EXPECT_EQ(client.pid(), child);
    client.terminate();
    ASSERT_TRUE(ended.wait(kLimit));
    EXPECT_EQ(ended.error, "the browser ended unexpectedly");
    EXPECT_EQ(client.pid(), -1);
    // Reaped: the pid is no longer this connection's to signal.
    EXPECT_NE(::kill(child, 0), 0);
    client.terminate();
    client.close();
  }
  for (int fd : {toBrowser[1], fromBrowser[1]}) ::close(fd);
}

// A session given up (its page closed) ends its commands at once, each once, whatever
// the browser says about them later; other sessions' commands and the browser's own
// wait for their answers.
TEST(DevToolsTest, AGivenUpSessionsCommandsEndAtOnceAndOnlyOnce) {
  int toBrowser[2], fromBrowser[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toBrowser), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fromBrowser), 0);
  {
    LMRDevTools client(toBrowser[0], fromBrowser[0]);
    client.start();
    // Only the session's end can end these within the test.
    constexpr auto kNever = std::chrono::hours(1);
    struct Sent {
      const char* method;
      const char* session;
      Done done;
      uint64_t id = 0;
    };
    Sent sent[] = {{"Page.captureScreenshot", "S1", {}},
                   {"Page.navigate", "S1", {}},
                   {"Runtime.evaluate", "S2", {}},
                   {"Target.getTargets", "", {}}};
    for (auto& c : sent) {
      c.id = client.send(c.method, vor::Json::object(), c.session,
                         [&done = c.done](vor::Json, const std::string& e) { done.complete(e); }, kNever);
    }
    client.failSession("S1", "the page was closed");
    for (auto& c : sent) {
      SCOPED_TRACE(c.method);
      std::lock_guard<std::mutex> g(c.done.m);
      bool ended = std::string(c.session) == "S1";
      EXPECT_EQ(c.done.done, ended);
      if (!ended) continue;
      EXPECT_EQ(c.done.error, "the page was closed");
      EXPECT_EQ(c.done.thread, std::this_thread::get_id());
    }
    // The browser answers all of them after all, the browser's own last.
    std::string bytes;
    for (const auto& c : sent) {
      bytes += vor::Json{{"id", c.id}, {"result", vor::Json::object()}}.dump() + std::string(1, '\0');
    }
    ASSERT_EQ(::write(fromBrowser[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_TRUE(sent[3].done.wait(kLimit));
    for (auto& c : sent) {
      SCOPED_TRACE(c.method);
      std::lock_guard<std::mutex> g(c.done.m);
      EXPECT_EQ(c.done.calls, 1);
      if (std::string(c.session) != "S1") {
        EXPECT_EQ(c.done.error, "");
      }
    }
    client.close();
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

// A console message too large to carry is skipped unparsed and unheld; what follows it
// arrives as before.
TEST(DevToolsTest, AnOversizedConsoleMessageIsDroppedBeforeParsing) {
  int toBrowser[2], fromBrowser[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toBrowser), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fromBrowser), 0);
  struct Seen {
    std::string session, method;
    vor::Json params;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<Seen> seen;
  const std::string big =
      R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":")" +
      std::string(3 * LMRDevTools::kMaxConsoleEventBytes, 'x') + R"("}],"executionContextId":3},"sessionId":"S1"})";
  {
    LMRDevTools client(toBrowser[0], fromBrowser[0]);
    client.setEventHandler([&](const std::string& session, const std::string& method, vor::Json& params) {
      std::lock_guard<std::mutex> g(m);
      seen.push_back({session, method, params});
      cv.notify_all();
    });
    client.start();
    std::string small = R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":"hi"}]},"sessionId":"S1"})";
    std::string bytes = big + std::string(1, '\0') + small + std::string(1, '\0');
    std::thread browser([&] {
      std::string_view rest = bytes;
      while (!rest.empty()) {
        ssize_t n = ::write(fromBrowser[1], rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
    });
    {
      std::unique_lock<std::mutex> g(m);
      EXPECT_TRUE(cv.wait_for(g, kLimit, [&] { return seen.size() >= 2; }));
    }
    browser.join();
    client.close();
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].session, "S1");
  EXPECT_EQ(seen[0].method, "Runtime.consoleAPICalled");
  EXPECT_EQ(seen[0].params["type"], "warning");
  std::string note = seen[0].params["args"][0]["value"];
  EXPECT_NE(note.find("dropped"), std::string::npos) << note;
  EXPECT_NE(note.find(std::to_string(big.size())), std::string::npos) << note;
  EXPECT_EQ(seen[1].params["args"][0]["value"], "hi");
  for (int fd : {toBrowser[1], fromBrowser[1]}) ::close(fd);
}

// Console messages of documents the filter does not want (frames that may not call) are
// dropped before they are parsed; the filter hears the session and the document from
// the message's own keys, never from page text that imitates them.
TEST(DevToolsTest, ConsoleMessagesOfUnwantedDocumentsAreDroppedUnparsed) {
  int toBrowser[2], fromBrowser[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toBrowser), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fromBrowser), 0);
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> seen;
  std::vector<std::pair<std::string, int64_t>> asked;
  auto log = [](const std::string& value, int context) {
    return R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":")" +
           value + R"("}],"executionContextId":)" + std::to_string(context) +
           R"(,"timestamp":1,"stackTrace":{"callFrames":[{"functionName":"f\",\"executionContextId\":3","url":"x"}]}},"sessionId":"S1"})";
  };
  const std::string messages[] = {
      log("from-7", 7),
      log(R"(imitates 3: \",\"executionContextId\":3)", 7),
      R"({"method":"Runtime.exceptionThrown","params":{"timestamp":1,"exceptionDetails":{"text":"Uncaught","exception":{"type":"string","value":"boom-7"},"executionContextId":7}},"sessionId":"S1"})",
      log("from-3", 3),
      R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":")" +
          std::string(2 * LMRDevTools::kMaxConsoleEventBytes, 'y') + R"("}],"executionContextId":7},"sessionId":"S1"})",
      R"({"method":"Page.loadEventFired","params":{"timestamp":2},"sessionId":"S1"})",
  };
  {
    LMRDevTools client(toBrowser[0], fromBrowser[0]);
    client.setEventHandler([&](const std::string&, const std::string& method, vor::Json& params) {
      std::lock_guard<std::mutex> g(m);
      std::string what = method;
      if (params.contains("args")) what += " " + params["args"][0]["value"].get<std::string>();
      seen.push_back(what);
      cv.notify_all();
    });
    client.setConsoleFilter([&](const std::string& session, int64_t context) {
      std::lock_guard<std::mutex> g(m);
      asked.emplace_back(session, context);
      return context == 3;
    });
    client.start();
    std::string bytes;
    for (const auto& message : messages) bytes += message + std::string(1, '\0');
    std::thread browser([&] {
      std::string_view rest = bytes;
      while (!rest.empty()) {
        ssize_t n = ::write(fromBrowser[1], rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<size_t>(n));
      }
    });
    {
      std::unique_lock<std::mutex> g(m);
      EXPECT_TRUE(cv.wait_for(g, kLimit, [&] { return !seen.empty() && seen.back() == "Page.loadEventFired"; }));
    }
    browser.join();
    client.close();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Runtime.consoleAPICalled from-3", "Page.loadEventFired"}));
  const std::vector<std::pair<std::string, int64_t>> want = {{"S1", 7}, {"S1", 7}, {"S1", 7}, {"S1", 3}, {"S1", 7}};
  EXPECT_EQ(asked, want);
  for (int fd : {toBrowser[1], fromBrowser[1]}) ::close(fd);
}

}  // namespace
