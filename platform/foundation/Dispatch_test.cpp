#include "platform/foundation/Dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/MainLoopFixture.h"

namespace vor {
namespace {

// Bounds a hang of the pool's threads, never a speed.
const Duration kLimit = vor::kTestHangBound;

TEST(Dispatch, GlobalWorkBlockedOnASemaphoreReleasedByLaterWorkCompletes) {
  // More waiters than the pool keeps busy threads, so the releaser can only run if
  // blocked threads are replaced.
  const int waiters = int(std::max(2u, std::thread::hardware_concurrency())) * 3 + 2;
  Semaphore gate, done;
  for (int i = 0; i < waiters; ++i) {
    globalQueue(i % 2 ? QueuePriority::Default : QueuePriority::Background).async([&] {
      gate.wait();
      done.signal();
    });
  }
  globalQueue(QueuePriority::Low).async([&] {
    for (int i = 0; i < waiters; ++i) gate.signal();
  });
  for (int i = 0; i < waiters; ++i) ASSERT_TRUE(done.waitFor(kLimit)) << "finished " << i;
  EXPECT_TRUE(waitGlobalQueuesIdle(kLimit));
}

// A submit never starts a thread itself (starting one waits for the dynamic loader,
// which a library loading on another thread holds): with the pool's starter held, work
// beyond the workers there waits and no thread appears; let go, all of it runs.
TEST(Dispatch, ASubmitNeverStartsAThreadItself) {
  auto osThreads = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  ASSERT_TRUE(waitGlobalQueuesIdle(kLimit));
  struct Release {
    ~Release() { holdGlobalPoolThreadStartsForTesting(false); }
  } release;
  holdGlobalPoolThreadStartsForTesting(true);
  const size_t before = osThreads();
  const size_t tasks = globalPoolThreadCountForTesting() + 4;
  Semaphore gate, done;
  for (size_t i = 0; i < tasks; ++i) {
    globalQueue().async([&] {
      gate.wait();
      done.signal();
    });
  }
  EXPECT_LE(osThreads(), before);
  holdGlobalPoolThreadStartsForTesting(false);
  for (size_t i = 0; i < tasks; ++i) gate.signal();
  for (size_t i = 0; i < tasks; ++i) ASSERT_TRUE(done.waitFor(kLimit)) << "finished " << i;
  EXPECT_TRUE(waitGlobalQueuesIdle(kLimit));
}

TEST(Dispatch, SerialQueueRunsOneAtATimeInOrderEvenAfterTheQueueIsDropped) {
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  Semaphore hold, finished;
  {
    SerialQueue q("test.serial");
    EXPECT_EQ(q.label(), "test.serial");
    q.async([&] { hold.wait(); });  // blocks the queue, not the pool
    q.async([] { throw std::runtime_error("ignored"); });
    for (int i = 0; i < 300; ++i) {
      q.async([&, i] {
        if (inside++ != 0) overlapped = true;
        order.push_back(i);
        --inside;
      });
    }
    // The pool still serves other work while the queue waits.
    globalQueue().async([&] { hold.signal(); });
    q.async([&] { finished.signal(); });
    // Leaving the scope drops the queue with work still pending.
  }
  ASSERT_TRUE(finished.waitFor(kLimit));
  EXPECT_TRUE(waitGlobalQueuesIdle(kLimit));
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 300u);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(order[i], i);
}

TEST(Dispatch, SemaphoreCountsAndTimesOut) {
  Semaphore s(1);
  EXPECT_TRUE(s.waitFor(seconds(0)));
  EXPECT_FALSE(s.waitFor(seconds(0)));
  EXPECT_FALSE(s.waitFor(std::chrono::milliseconds(5)));
  s.signal();
  s.signal();
  s.wait();
  EXPECT_TRUE(s.waitFor(seconds(-1)));
  EXPECT_FALSE(s.waitFor(seconds(0)));  // a timed-out wait took nothing
  std::thread t([&] { s.signal(); });
  EXPECT_TRUE(s.waitFor(Duration::max()));
  t.join();
}

TEST(Dispatch, CallOnceRunsOnceAcrossThreadsAndRetriesAfterAThrow) {
  OnceFlag flag;
  EXPECT_THROW(callOnce(flag, [] { throw std::runtime_error("first try fails"); }),
               std::runtime_error);
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { callOnce(flag, [&] { ++runs; }); });
  for (auto& t : threads) t.join();
  callOnce(flag, [&] { ++runs; });
  EXPECT_EQ(runs.load(), 1);
}

// Read by work that runs until the process is gone; its destructor frees the letters.
const std::string& lateWorkWords() {
  static const std::string words(4096, 'w');
  return words;
}

// Work still running at the end must not read what the exit destroys: under a sanitizer,
// a destructor run under it is reported (exit status 66, or a use after free). What
// was written to a stream before the end is kept.
TEST(DispatchDeathTest, AnExitWithWorkStillRunningDestroysNothingItReadsAndKeepsWhatWasWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child of this process, which names the file by its parent.
  auto said = [](pid_t parent) { return ::testing::TempDir() + "vor-exit-said-" + std::to_string(parent); };
  EXPECT_EXIT(
      {
        (void)lateWorkWords();
        Semaphore running(0);
        globalQueue().async([&running] {
          running.signal();
          for (;;) {
            if (lateWorkWords()[lateWorkWords().size() / 2] != 'w') std::abort();
          }
        });
        running.wait();
        std::FILE* f = std::fopen(said(::getppid()).c_str(), "w");
        std::fputs("said before the end", f);
        exitProcess(3, Duration(0));
      },
      ::testing::ExitedWithCode(3), "");
  // Idle queues take the usual road; nothing to show there but the status.
  EXPECT_EXIT(exitProcess(4, Duration(0)), ::testing::ExitedWithCode(4), "");
  std::string path = said(::getpid());
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[64] = {};
  std::fgets(buf, sizeof buf, f);
  std::fclose(f);
  std::remove(path.c_str());
  EXPECT_STREQ(buf, "said before the end");
}

class DispatchMainTest : public MainLoopFixture {};

TEST_F(DispatchMainTest, GlobalWorkHopsBackToTheMainQueue) {
  std::atomic<int> globalOnMain{0};
  bool mainOnMain = false;
  int hops = 0;
  for (int i = 0; i < 10; ++i) {
    globalQueue().async([&] {
      if (isMainThread()) ++globalOnMain;
      mainQueue().async([&] {
        mainOnMain = isMainThread();
        ++hops;
      });
    });
  }
  EXPECT_TRUE(loop().runUntil([&] { return hops == 10; }, kLimit));
  EXPECT_EQ(globalOnMain.load(), 0);
  EXPECT_TRUE(mainOnMain);
}

}  // namespace
}  // namespace vor
