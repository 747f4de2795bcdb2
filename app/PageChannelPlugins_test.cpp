// The page channel with the program's own plugins, driven as the program drives it: a
// page thread feeds lines while the main thread runs the loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/channel/LMRPageChannel.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/testing/HangBound.h"
#include "plugins/log/TQLog.h"

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

class PageChannelPluginsTest : public ::testing::Test {
 protected:
  PageChannelPluginsTest()
      : t_(vor::Json{{"features", {{"Cache", "KXCache"}, {"Log", "KXLog"}}}}),
        channel_(std::make_shared<LMRPageChannel>([this](const std::string& line) { out_.push_back(vor::Json::parse(line)); })) {
    TQLog::resetSharedInstanceForTesting();
    vor::UserDefaults::standard().resetForTesting();
    t_.app()->setPageSink(channel_);
    t_.app()->mainFrame();
  }
  ~PageChannelPluginsTest() override {
    (void)LMRCore::waitForBackgroundIdle(kHangBound);
    TQLog::resetSharedInstanceForTesting();
    vor::UserDefaults::standard().resetForTesting();
  }

  std::vector<vor::Json> serve(const std::vector<std::string>& lines) {
    out_.clear();
    std::atomic<bool> done{false};
    std::thread page([&] {
      for (const auto& l : lines) channel_->feedLine(l);
      done = true;
    });
    EXPECT_TRUE(t_.loop().runUntil([&] { return done.load(); }, vor::kTestHangBound));
    page.join();
    t_.loop().runUntilIdle();
    EXPECT_TRUE(LMRCore::waitForBackgroundIdle(kHangBound));
    return out_;
  }

  LMRTestApplication t_;
  std::vector<vor::Json> out_;
  std::shared_ptr<LMRPageChannel> channel_;
};

// Each pair once ran the plugin's method on the page thread while the same plugin object
// ran on the main thread (a race ThreadSanitizer reports every time, and a use after
// free under AddressSanitizer in KXCache::getCacheFile and through KXLog::createLogger).
// Actions that return nothing now run on the main thread however they are called.
TEST_F(PageChannelPluginsTest, SynchronousCallsOfAsynchronousActionsNeverRaceTheMainThread) {
  const std::vector<vor::Json> expected = {
      vor::Json::parse(R"({"webview":"testapp","callback":"a","status":1,"message":"sucess","keepCallback":false})"),
      vor::Json::parse(R"({"webview":"testapp","callback":"b","status":1,"message":"sucess","keepCallback":false})"),
      vor::Json::parse(R"({"id":2,"result":null})"),
      vor::Json::parse(R"({"id":4,"result":null})"),
  };
  for (int round = 0; round < 40; ++round) {
    auto out = serve({R"({"id":1,"feature":"Cache","action":"clear","args":["a"]})",
                      R"({"id":2,"feature":"Cache","action":"clear","args":["b"],"sync":true})",
                      R"({"id":3,"feature":"Log","action":"logLevel","args":["info","round"]})",
                      R"({"id":4,"feature":"Log","action":"clear","args":[],"sync":true})"});
    ASSERT_EQ(out, expected) << "round " << round;
  }
}

}  // namespace
