#include "platform/foundation/ThreadCheck.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/foundation/testing/MainLoopFixture.h"

namespace vor {
namespace {

int mainThreadOnly(int x) {
  VOR_CHECK_MAIN_THREAD("test rule");
  return x + 1;
}

// The check follows the loop's thread, not the process's first thread.
TEST(ThreadCheckTest, TheLoopThreadPasses) {
  ScopedMainLoop loop;
  EXPECT_EQ(mainThreadOnly(1), 2);
  int seen = 0;
  std::thread([&] {
    RunLoop::main().bindToCurrentThreadForTesting();
    seen = mainThreadOnly(2);
  }).join();
  RunLoop::main().bindToCurrentThreadForTesting();
  EXPECT_EQ(seen, 3);
}

TEST(ThreadCheckDeathTest, AnotherThreadStopsWithTheRuleAndWhere) {
  if (!kThreadChecksOn) GTEST_SKIP() << "thread checks are compiled out of this build";
  // The child runs the test again from the start rather than forking a process with
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedMainLoop loop;
  EXPECT_DEATH(std::thread([] { (void)mainThreadOnly(0); }).join(),
               "main-thread rule \"test rule\" broken: mainThreadOnly \\(.*ThreadCheck_test\\.cpp:[0-9]+\\)");
}

}  // namespace
}  // namespace vor
