#include "platform/foundation/ThreadCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"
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

// A shared instance built once by whichever thread asks first is set up there; once
// built, the rule holds for that thread again.
TEST(ThreadCheckDeathTest, AnUnsharedBuildMayRunOffTheMainThreadAndOnlyWhileItLasts) {
  if (!kThreadChecksOn) GTEST_SKIP() << "thread checks are compiled out of this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScopedMainLoop loop;
  int built = 0;
  std::thread([&] {
    ScopedUnsharedBuild building;
    {
      ScopedUnsharedBuild nested;
      built = mainThreadOnly(1);
    }
    built += mainThreadOnly(1);
  }).join();
  EXPECT_EQ(built, 4);
  EXPECT_DEATH(std::thread([] {
                 { ScopedUnsharedBuild building; }
                 (void)mainThreadOnly(0);
               }).join(),
               "main-thread rule \"test rule\" broken");
}

bool checkedOn(const SequenceChecker& checker) { return checker.calledOnBoundSequence(); }

// A serial queue's tasks are one sequence although the pool may run them on different
// threads; the thread that queued them is another.
TEST(SequenceCheckerTest, ASerialQueueIsOneSequenceWhateverThreadRunsIt) {
  SerialQueue queue("sequence test");
  SequenceChecker checker;
  constexpr int kTasks = 64;
  std::atomic<int> passed{0};
  std::atomic<int> done{0};
  Semaphore finished;
  for (int i = 0; i < kTasks; ++i) {
    queue.async([&] {
      if (checkedOn(checker)) ++passed;
      if (++done == kTasks) finished.signal();
    });
  }
  ASSERT_TRUE(finished.waitFor(vor::kTestHangBound));
  EXPECT_EQ(passed.load(), kTasks);
  EXPECT_FALSE(checkedOn(checker)) << "the test's own thread is not the queue";
}

TEST(SequenceCheckerTest, BindsToTheFirstThreadUntilDetached) {
  SequenceChecker checker;
  EXPECT_TRUE(checkedOn(checker));
  EXPECT_TRUE(checkedOn(checker));
  bool other = true;
  std::thread([&] { other = checkedOn(checker); }).join();
  EXPECT_FALSE(other);
  checker.detach();
  std::thread([&] { other = checkedOn(checker) && checkedOn(checker); }).join();
  EXPECT_TRUE(other);
  EXPECT_FALSE(checkedOn(checker));
  checker.bind();
  EXPECT_TRUE(checkedOn(checker));
}

// What a serial queue does for its tasks: one sequence across threads.
TEST(SequenceCheckerTest, AMarkedSequenceSpansThreads) {
  int token = 0;
  SequenceChecker checker;
  {
    ScopedSequence sequence(&token);
    EXPECT_TRUE(checkedOn(checker));
  }
  EXPECT_FALSE(checkedOn(checker)) << "the thread outside the sequence";
  bool inside = false;
  bool outside = true;
  std::thread([&] {
    {
      ScopedSequence sequence(&token);
      inside = checkedOn(checker);
    }
    outside = checkedOn(checker);
  }).join();
  EXPECT_TRUE(inside);
  EXPECT_FALSE(outside);
}

// One thread at a time: scopes on different threads one after another pass; nested ones
// on the same thread too.
TEST(SequenceCheckerTest, AScopeLetsGoWhenTheOutermostEnds) {
  SequenceChecker checker;
  for (int i = 0; i < 3; ++i) {
    bool passed = false;
    std::thread([&] {
      SequenceScope outer(checker, "test", "f", "file", 1);
      SequenceScope inner(checker, "test", "f", "file", 2);
      passed = checker.calledOnBoundSequence();
    }).join();
    EXPECT_TRUE(passed) << i;
  }
  bool bound = false;
  {
    SequenceScope scope(checker, "test", "f", "file", 3);
    std::thread([&] { bound = !checker.calledOnBoundSequence(); }).join();
  }
  EXPECT_TRUE(bound) << "another thread inside the scope is outside the sequence";
}

int sequenceOnly(const SequenceChecker& checker) {
  VOR_CHECK_SEQUENCE(checker, "test sequence");
  return 1;
}

TEST(ThreadCheckDeathTest, AnotherSequenceStopsWithTheRuleAndWhere) {
  if (!kThreadChecksOn) GTEST_SKIP() << "thread checks are compiled out of this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SequenceChecker checker;
  EXPECT_EQ(sequenceOnly(checker), 1);
  EXPECT_DEATH(std::thread([&] { (void)sequenceOnly(checker); }).join(),
               "sequence rule \"test sequence\" broken: sequenceOnly \\(.*ThreadCheck_test\\.cpp:[0-9]+\\)");
}

TEST(ThreadCheckDeathTest, OverlappingScopesStop) {
  if (!kThreadChecksOn) GTEST_SKIP() << "thread checks are compiled out of this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SequenceChecker checker;
  EXPECT_DEATH(
      {
        VOR_CHECK_SEQUENCE_SCOPE(checker, "one at a time");
        std::thread([&] { VOR_CHECK_SEQUENCE_SCOPE(checker, "one at a time"); }).join();
      },
      "sequence rule \"one at a time\" broken");
}

}  // namespace
}  // namespace vor
