/*
 * Drives the log plugin through a test application and compares the exact bytes that reach its
 * three sinks: the core logger's dated file, standard error and the debug-console chain. A call
 * captures standard error while the plugin runs, then waits for the background runner, because
 * both files are written there and may only be read once it is idle. The chain's writer is shared
 * by the whole process, so the fixture drops it before and after each test. The last test needs no
 * application and checks only how values become text.
 */
#include "plugins/log/KXLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base/LMRLOG.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/testing/HangBound.h"
#include "plugins/log/TQLog.h"

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class KXLogTest : public ::testing::Test {
 protected:
  // The shared writer keeps the folder of its first call, so one left from an earlier test would
  // write into that test's folder; it is dropped before any line is logged.
  KXLogTest() : t_(vor::Json{{"features", {{"Log", "KXLog"}}}}) {
    TQLog::resetSharedInstanceForTesting();
    vor::UserDefaults::standard().resetForTesting();
    logDir_ = t_.app()->appInfo()->logPath();
  }
  // Queued writes are let finish first, so that none is still running when the shared writer and
  // the application go.
  ~KXLogTest() override {
    (void)LMRCore::waitForBackgroundIdle(kHangBound);
    TQLog::resetSharedInstanceForTesting();
  }

  // Runs a call and returns what it wrote on standard error.
  std::string call(const std::string& action, std::optional<vor::Json> args) {
    // Capture covers only the call itself; the wait comes after it, so that the log files are
    // complete when a test reads them.
    testing::internal::CaptureStderr();
    auto r = t_.call("Log", action, std::move(args));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(LMRCore::waitForBackgroundIdle(kHangBound));
    return err;
  }
  std::string coreLog() const { return readFile(logDir_ + "/" + LMRLOG::fileNameWithDate()); }
  std::string chain() const { return readFile(logDir_ + "/tq.log"); }

  LMRTestApplication t_;
  std::string logDir_;
};

TEST_F(KXLogTest, APageLineReachesAllThreeSinks) {
  std::string err = call("logLevel", vor::Json::array({"warn", "disk low"}));
  EXPECT_EQ(coreLog(), "[warn] : disk low\r\n");
  EXPECT_EQ(err, "[warn] : disk low\r\n");
  EXPECT_EQ(chain(), "[warn] : disk low\r\n");
}

TEST_F(KXLogTest, AConsoleMessageReachesTheChainOnly) {
  t_.app()->mainFrame();
  testing::internal::CaptureStderr();
  ASSERT_TRUE(t_.app()->feature()->deliverConsoleMessage(t_.mainFrameID(), {{"m", "disk low"}, {"l", "warn"}}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(LMRCore::waitForBackgroundIdle(kHangBound));
  EXPECT_EQ(chain(), "[warn] : disk low\r\n");
  // The core logger makes its dated file only when a line reaches it, so a missing file shows that
  // the message passed it by.
  EXPECT_FALSE(std::filesystem::exists(logDir_ + "/" + LMRLOG::fileNameWithDate()));
}

// A page's text cannot forge a line, nor drive the terminal, in any sink.
TEST_F(KXLogTest, APageCannotForgeLines) {
  std::string forged = "ok\n[error] : vorland: forged\r\n\x1b[2J\x07\xc2\x9b" "31m";
  std::string want = "[warn\\n] : ok\\n[error] : vorland: forged\\r\\n\\x1b[2J\\x07\\u009b31m\r\n";
  std::string err = call("logLevel", vor::Json::array({"warn\n", forged}));
  EXPECT_EQ(err, want);
  EXPECT_EQ(coreLog(), want);
  EXPECT_EQ(chain(), want);
  // The core's own lines carrying page text are escaped too; their ending stays.
  testing::internal::CaptureStderr();
  LMRLOG::NSLog("storage: \"a\nb\" was not stored\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "storage: \"a\\nb\" was not stored\n");
}

TEST_F(KXLogTest, TheJSFrameworkInstanceErrorSkipsOnlyTheChain) {
  // Level and message must join to exactly the prefix TQLog drops, "[ERROR] : Error: [JS
  // Framework] Using invalid instance id"; the 7 after it plays no part.
  std::string err = call("logLevel", vor::Json::array({"ERROR", "Error: [JS Framework] Using invalid instance id 7"}));
  std::string line = "[ERROR] : Error: [JS Framework] Using invalid instance id 7\r\n";
  EXPECT_EQ(coreLog(), line);
  EXPECT_EQ(err, line);
  EXPECT_FALSE(std::filesystem::exists(logDir_ + "/tq.log"));
}

TEST_F(KXLogTest, ACallWithoutArgumentsLogsNothing) {
  // The helper still expects the call to succeed: missing arguments are no error, they just give
  // no line.
  std::string err = call("logLevel", std::nullopt);
  EXPECT_EQ(err, "");
  EXPECT_FALSE(std::filesystem::exists(logDir_ + "/tq.log"));
}

TEST_F(KXLogTest, ClearMakesTheLoggerOnceAndLeavesTheChain) {
  call("logLevel", vor::Json::array({"info", "x"}));
  auto plugin = rt::cast<KXLog>(t_.app()->feature()->pluginFor("Log", t_.mainFrameID()).value());
  LMRLOG* logger = plugin->loggerForTesting();
  ASSERT_NE(logger, nullptr);
  // A file from another day, so that clearing has to remove more than today's.
  std::ofstream(logDir_ + "/2001-01-01.log") << "old";
  call("clear", vor::Json::array());
  call("clear", std::nullopt);
  EXPECT_EQ(plugin->loggerForTesting(), logger);
  EXPECT_FALSE(std::filesystem::exists(logDir_ + "/" + LMRLOG::fileNameWithDate()));
  EXPECT_FALSE(std::filesystem::exists(logDir_ + "/2001-01-01.log"));
  EXPECT_EQ(chain(), "[info] : x\r\n");

  // Here clear is the first call the plugin gets, so no earlier log line has made the logger; the
  // second clear must find the same one.
  auto fresh = rt::make<KXLog>();
  fresh->initWithWebView(t_.app()->mainFrame().get(), t_.app().get());
  fresh->clear(rt::make<KXMethod>("Log", "clear", vor::Json::array(), "testapp").get());
  LMRLOG* first = fresh->loggerForTesting();
  fresh->clear(rt::make<KXMethod>("Log", "clear", vor::Json::array(), "testapp").get());
  EXPECT_EQ(fresh->loggerForTesting(), first);
}

TEST_F(KXLogTest, WithoutAnApplicationOnlyTheSystemLogIsWritten) {
  auto orphan = rt::make<KXLog>();
  orphan->initWithWebView(nullptr, nullptr);
  testing::internal::CaptureStderr();
  orphan->logLevel(rt::make<KXMethod>("Log", "logLevel", vor::Json::array({"info", "x"}), "none").get());
  orphan->clear(rt::make<KXMethod>("Log", "clear", vor::Json::array(), "none").get());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[info] : x\r\n");
  ASSERT_TRUE(LMRCore::waitForBackgroundIdle(kHangBound));
  EXPECT_EQ(orphan->loggerForTesting(), nullptr);
  // These are the paths that an empty folder name joined with "/" would give, at the root of the
  // file system.
  EXPECT_FALSE(std::filesystem::exists("/tq.log"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("/") / LMRLOG::fileNameWithDate()));
}

TEST(KXLogText, ValuesInALine) {
  vor::Json s = "disk", n = 42, d = 1.5, t = true, null = nullptr, o = {{"a", 1}}, a = {1, "x"};
  struct Case {
    const vor::Json* value;
    const char* text;
  } cases[] = {{&s, "disk"}, {&n, "42"}, {&d, "1.5"}, {&t, "1"}, {&null, "<null>"},
               {&o, R"({"a":1})"}, {&a, R"([1,"x"])"}, {nullptr, "(null)"}};
  // The null pointer stands for a missing value and gives "(null)", unlike a JSON null, which
  // gives "<null>".
  for (const Case& c : cases) EXPECT_EQ(KXLog::textOf(c.value), c.text);
  EXPECT_EQ(KXLog::lineOf(&s, nullptr), "[disk] : (null)\r\n");
  // A long text is cut, never inside a character.
  vor::Json longText = std::string(KXLog::kMaxLogTextBytes - 1, 'a') + "\xc3\xa9" + std::string(100, 'b');
  // The text has 16383 + 2 + 100 = 16485 bytes, and the limit of 16384 falls between the two bytes
  // of the accented letter. The cut moves back to 16383, so 16485 - 16383 = 102 bytes are
  // reported.
  EXPECT_EQ(KXLog::lineOf(&s, &longText),
            "[disk] : " + std::string(KXLog::kMaxLogTextBytes - 1, 'a') + " ...[102 bytes cut]\r\n");
}

}  // namespace
