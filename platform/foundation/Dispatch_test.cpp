#include "platform/foundation/Dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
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

// A gate the pool cannot see: waiting at it is not a blocking stretch (a Semaphore's
// wait would be one, and would hide a queue whose tasks hold the pool's places).
class PlainGate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [&] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(Dispatch, BoundedQueueRunsItsWidthAtOnceInOrderAndRefusesPastItsCapacity) {
  struct Case {
    size_t width, capacity;
  };
  for (Case c : {Case{1, 4}, Case{2, 5}}) {
    BoundedQueue q("test jobs", c.width, c.capacity);
    PlainGate gate;
    Semaphore started, finished;
    std::mutex m;
    std::vector<size_t> order;
    std::atomic<size_t> inside{0}, most{0};
    for (size_t i = 0; i < c.capacity; ++i) {
      ASSERT_TRUE(q.tryAsync([&, i] {
        size_t now = ++inside;
        for (size_t seen = most; seen < now && !most.compare_exchange_weak(seen, now);) {}
        {
          std::lock_guard<std::mutex> g(m);
          order.push_back(i);
        }
        started.signal();
        gate.wait();
        --inside;
        finished.signal();
      })) << i;
    }
    for (size_t i = 0; i < c.width; ++i) ASSERT_TRUE(started.waitFor(kLimit));
    // Full: the next is refused, dropped unrun, and the refusal says why.
    bool ran = false;
    EXPECT_FALSE(q.tryAsync([&] { ran = true; }));
    EXPECT_EQ(q.refusal(), "too many test jobs at once: " + std::to_string(c.capacity) +
                               " are running or waiting, the most there may be; try again once one ends");
    gate.open();
    for (size_t i = 0; i < c.capacity; ++i) ASSERT_TRUE(finished.waitFor(kLimit)) << "finished " << i;
    EXPECT_EQ(most.load(), c.width);
    EXPECT_FALSE(ran);
    // Room again once the held ones ended.
    ASSERT_TRUE(waitGlobalQueuesIdle(kLimit));
    ASSERT_TRUE(q.tryAsync([&] { finished.signal(); }));
    ASSERT_TRUE(finished.waitFor(kLimit));
    ASSERT_TRUE(waitGlobalQueuesIdle(kLimit));
    std::lock_guard<std::mutex> g(m);
    ASSERT_EQ(order.size(), c.capacity);
    if (c.width == 1) {
      for (size_t i = 0; i < c.capacity; ++i) EXPECT_EQ(order[i], i);
    }
  }
}

// A task that frees its place as it answers leaves room for the caller who asks again on
// that answer, while it still runs; freeing twice, or outside a task, frees nothing more.
TEST(Dispatch, ABoundedTaskFreesItsPlaceAsItAnswers) {
  BoundedQueue q("answering jobs", 1, 2);
  PlainGate gate;
  Semaphore answered, finished;
  ASSERT_TRUE(q.tryAsync([&] {
    BoundedQueue::freePlace();
    BoundedQueue::freePlace();
    answered.signal();
    gate.wait();
    finished.signal();
  }));
  ASSERT_TRUE(answered.waitFor(kLimit));
  EXPECT_EQ(q.heldForTesting(), 0u);
  BoundedQueue::freePlace();
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(q.tryAsync([&] { finished.signal(); })) << i;
  EXPECT_FALSE(q.tryAsync([] {}));
  EXPECT_EQ(q.heldForTesting(), 2u);
  gate.open();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(finished.waitFor(kLimit));
  ASSERT_TRUE(waitGlobalQueuesIdle(kLimit));
  EXPECT_EQ(q.heldForTesting(), 0u);
}

// More long tasks than the pool keeps busy threads, all held at a gate the pool cannot
// see: they all run, and work on the global queue submitted after them still runs while
// they are held.
TEST(Dispatch, ABoundedQueuesHeldWorkNeverHoldsOtherWork) {
  const size_t wide = size_t(std::max(2u, std::thread::hardware_concurrency())) * 2 + 2;
  BoundedQueue q("held jobs", wide, wide);
  PlainGate gate;
  Semaphore started, finished, other;
  for (size_t i = 0; i < wide; ++i) {
    ASSERT_TRUE(q.tryAsync([&] {
      started.signal();
      gate.wait();
      finished.signal();
    }));
  }
  for (size_t i = 0; i < wide; ++i) ASSERT_TRUE(started.waitFor(kLimit)) << "started " << i;
  for (int i = 0; i < 3; ++i) globalQueue().async([&] { other.signal(); });
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(other.waitFor(kLimit)) << "other work " << i;
  gate.open();
  for (size_t i = 0; i < wide; ++i) ASSERT_TRUE(finished.waitFor(kLimit));
  EXPECT_TRUE(waitGlobalQueuesIdle(kLimit));
}

// The other way round: every thread of the pool held by plain work, and more of it
// queued; a bounded queue's work still starts at once, never behind that backlog.
TEST(Dispatch, ABoundedQueuesWorkNeverWaitsBehindThePoolsBacklog) {
  const size_t backlog = size_t(std::max(2u, std::thread::hardware_concurrency())) * 4;
  PlainGate gate;
  Semaphore started;
  for (size_t i = 0; i < backlog; ++i) {
    globalQueue().async([&] {
      started.signal();
      gate.wait();  // not seen as blocking: the pool keeps its threads held
    });
  }
  ASSERT_TRUE(started.waitFor(kLimit));
  BoundedQueue q("urgent jobs", 1, 2);
  Semaphore ran;
  ASSERT_TRUE(q.tryAsync([&] { ran.signal(); }));
  ASSERT_TRUE(q.tryAsync([&] { ran.signal(); }));
  EXPECT_TRUE(ran.waitFor(kLimit));
  EXPECT_TRUE(ran.waitFor(kLimit));
  gate.open();
  EXPECT_TRUE(waitGlobalQueuesIdle(kLimit));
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
