/*
 * Exercises the run loop and its display link, mostly on a virtual clock that `advance` moves, so
 * due times compare as exact seconds and long delays cost no real time. Callbacks record into
 * locals captured by reference, and each test checks them once the loop call has returned. Tests
 * that need real waiting, for other threads or descriptors, switch to the real clock first. Work
 * still queued at the end of a test would refer to dead locals, so tests drain, cancel or stop
 * what they scheduled when it could still run.
 */
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/MainLoopFixture.h"

namespace vor {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;
namespace {

using std::chrono::milliseconds;

// Makes the release of the last reference observable. The counter must outlive every reference,
// including those the loop holds for pending requests.
struct Target : rt::Object {
  explicit Target(int* deaths) : deaths_(deaths) {}
  ~Target() override { ++*deaths_; }
  int* deaths_;
};

class RunLoopTest : public MainLoopFixture {
 protected:
  double sinceStart() const { return std::chrono::duration<double>(loop().now() - start_).count(); }
  // Read once, before the test body runs, so that `sinceStart` counts from zero.
  TimePoint start_ = RunLoop::main().now();
};

TEST_F(RunLoopTest, EqualDueTimesRunInSchedulingOrderAcrossKinds) {
  std::vector<std::string> order;
  std::vector<double> at;
  auto note = [&](std::string what) {
    // `what` is copied because the parameter dies when `note` returns, long before the loop runs
    // the closure.
    return [&, what] {
      order.push_back(what);
      at.push_back(sinceStart());
    };
  };
  int deaths = 0;
  auto target = rt::make<Target>(&deaths);

  loop().post(note("post"));
  loop().after(seconds(0), note("after0"));
  loop().timer(seconds(1), false, [&] {
    note("timer")();
    // Same due time as what follows, but scheduled last: runs last.
    loop().post(note("posted-by-timer"));
  });
  loop().after(seconds(1), note("after1"));
  loop().performAfterDelay(target.get(), seconds(1), note("perform"));
  // At 1 frame per second the first frame is due one second after creation, which puts it in the
  // same batch as the timer, `after1` and `perform`.
  DisplayLink link(note("frame"), 1);
  // Counts as zero delay, so it joins the first batch even though the one-second items were
  // scheduled before it.
  loop().after(seconds(-5), note("negative-delay"));
  loop().post(note("post2"));

  // Four items are due at time zero: post, after0, negative-delay and post2.
  EXPECT_EQ(loop().runUntilIdle(), 4u);
  loop().advance(seconds(1));
  // The link has already scheduled its next frame for 2 s; without this the pending count below
  // would not be zero.
  link.invalidate();

  const std::vector<std::string> want = {"post",    "after0", "negative-delay",
                                         "post2",   "timer",  "after1",
                                         "perform", "frame",  "posted-by-timer"};
  EXPECT_EQ(order, want);
  ASSERT_EQ(at.size(), want.size());
  for (size_t i = 0; i < at.size(); ++i) EXPECT_DOUBLE_EQ(at[i], i < 4 ? 0.0 : 1.0) << order[i];
  EXPECT_EQ(loop().pendingCountForTesting(), 0u);
}

TEST_F(RunLoopTest, RepeatingTimerFiresAtEachDueTimeUntilItCancelsItself) {
  std::vector<double> fires;
  WorkId id = 0;
  // `id` is captured by reference because it gets its value only after `timer` returns; a copy
  // would hold 0 and cancel nothing.
  id = loop().timer(seconds(2), true, [&] {
    fires.push_back(sinceStart());
    if (fires.size() == 3) loop().cancel(id);
  });

  loop().advance(seconds(1.9));
  EXPECT_TRUE(fires.empty());
  loop().advance(seconds(0.1));
  EXPECT_EQ(fires, (std::vector<double>{2}));
  // Moves from 2 s to 12 s. Fires come at 4 and 6, and the cancel in the third drops those at 8,
  // 10 and 12.
  loop().advance(seconds(10));
  EXPECT_EQ(fires, (std::vector<double>{2, 4, 6}));
  EXPECT_EQ(loop().pendingCountForTesting(), 0u);
  EXPECT_DOUBLE_EQ(sinceStart(), 12.0);
}

TEST_F(RunLoopTest, CancelledWorkNeverRuns) {
  int ran = 0;
  WorkId a = loop().after(seconds(1), [&] { ++ran; });
  WorkId t = loop().timer(seconds(1), true, [&] { ++ran; });
  loop().cancel(a);
  loop().cancel(t);
  loop().cancel(a);      // twice
  loop().cancel(12345);  // unknown
  loop().advance(seconds(5));
  EXPECT_EQ(ran, 0);
}

// Delays too long for the clock (a page's "never", a huge number of seconds) wait
// instead of wrapping round to now.
TEST_F(RunLoopTest, DelaysBeyondTheClockNeverComeDue) {
  int ran = 0;
  loop().after(Duration::max(), [&] { ++ran; });
  loop().timer(Duration::max(), false, [&] { ++ran; });
  loop().timer(Duration::max(), true, [&] { ++ran; });
  loop().after(seconds(1e300), [&] { ++ran; });
  // A due time that had wrapped into the past would run here at once.
  loop().advance(seconds(3600));
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(loop().pendingCountForTesting(), 4u);
}

TEST_F(RunLoopTest, PerformAfterDelayKeepsTargetUntilRunOrCancelled) {
  int deaths = 0;
  int ran = 0;
  {
    auto kept = rt::make<Target>(&deaths);
    auto cancelled = rt::make<Target>(&deaths);
    loop().performAfterDelay(kept.get(), seconds(1), [&] { ++ran; });
    // Adds 100 rather than 1, so a cancelled request that ran could not pass for the kept one in
    // the final count.
    loop().performAfterDelay(cancelled.get(), seconds(1), [&] { ran += 100; });
    loop().performAfterDelay(cancelled.get(), seconds(2), [&] { ran += 100; });
    loop().cancelPerformRequests(cancelled.get());
  }
  EXPECT_EQ(deaths, 1);  // the cancelled target is released at once
  loop().advance(seconds(0.5));
  EXPECT_EQ(deaths, 1);  // the other is still held
  loop().advance(seconds(5));
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(deaths, 2);  // released after it ran
}

// What a posted task captured goes with the task, on the loop's thread: a main-thread
// object handed over this way is never released by the poster.
struct ReleasedWhere {
  explicit ReleasedWhere(std::atomic<int>* counter) : offMain(counter) {}
  std::atomic<int>* offMain;
  ~ReleasedWhere() {
    if (!isMainThread()) ++*offMain;
  }
};

TEST_F(RunLoopTest, PostsFromOtherThreadsRunOnTheLoopThreadInOrder) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> offMain{0}, releasedOffMain{0};
  int total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Moved into the task, so the posting thread keeps no reference of its own. It is a
        // shared_ptr because std::function needs a copyable callable.
        auto witness = std::make_shared<ReleasedWhere>(&releasedOffMain);
        dispatchMain([&, t, i, witness = std::move(witness)] {
          if (!isMainThread()) ++offMain;
          // `seen` and `total` need no lock: the tasks and the `done` check both run on the loop
          // thread.
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  EXPECT_TRUE(loop().runUntil([&] { return total == kThreads * kEach; }, kHangBound));
  for (auto& th : threads) th.join();
  loop().runUntilIdle();
  EXPECT_EQ(offMain.load(), 0);
  EXPECT_EQ(releasedOffMain.load(), 0);
  for (const auto& s : seen) {
    ASSERT_EQ(s.size(), size_t(kEach));
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(s[i], i);
  }
}

TEST_F(RunLoopTest, RunServesTheRealClockUntilStopped) {
  loop().useRealClockForTesting();
  EXPECT_FALSE(loop().isVirtualClock());
  std::vector<int> order;
  loop().after(milliseconds(0), [&] { order.push_back(1); });

  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  std::atomic<bool> watchdogFired{false};
  // Doubles as a watchdog: if the loop has not finished within the bound, it stops it, turning a
  // hang into a failed expectation.
  std::thread poster([&] {
    dispatchMain([&] { order.push_back(2); });
    dispatchMain([&] {
      order.push_back(3);
      loop().stop();
    });
    std::unique_lock<std::mutex> lk(m);
    if (!cv.wait_for(lk, kHangBound, [&] { return finished; })) {
      watchdogFired = true;
      loop().stop();
    }
  });
  loop().run();
  {
    // Set under the mutex, or the notify could fall between the poster's check and its sleep,
    // leaving it waiting for the whole bound.
    std::lock_guard<std::mutex> g(m);
    finished = true;
  }
  cv.notify_all();
  poster.join();
  EXPECT_FALSE(watchdogFired.load());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));

  // A stop before run is not lost.
  loop().stop();
  loop().run();
}

// A pipe's read end, read as it becomes ready; optionally a deadline.
struct PipeSource : RunLoopSource {
  int fds[2] = {-1, -1};
  std::string got;
  int deadlineMs = -1;
  int dispatches = 0, timeouts = 0;
  std::function<void()> onDispatch;
  PipeSource() { EXPECT_EQ(pipe(fds), 0); }
  ~PipeSource() override {
    close(fds[0]);
    close(fds[1]);
  }
  int prepare(std::vector<pollfd>& out) override {
    out.push_back({fds[0], POLLIN, 0});
    return deadlineMs;
  }
  void dispatch(std::span<const pollfd> ready) override {
    ++dispatches;
    EXPECT_EQ(ready.size(), 1u);
    // Reads only after POLLIN, since the pipe is blocking and an empty read would stall the loop.
    // Any dispatch without it counts as a timeout, whatever ended the wait.
    if (ready[0].revents & POLLIN) {
      char buf[64];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n > 0) got.append(buf, static_cast<size_t>(n));
    } else {
      ++timeouts;
    }
    if (onDispatch) onDispatch();
  }
};

TEST_F(RunLoopTest, SourcesWakeTheWaitingLoopBesideTasks) {
  loop().useRealClockForTesting();
  PipeSource a, b;
  loop().addSource(&a);
  loop().addSource(&b);
  loop().addSource(&a);  // a second add is harmless
  // Bytes written on another thread wake a loop asleep in its wait.
  std::thread writer([&] {
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(write(a.fds[1], "ab", 2), 2);
  });
  EXPECT_TRUE(loop().runUntil([&] { return a.got == "ab"; }, kHangBound));
  writer.join();
  EXPECT_EQ(b.got, "");

  // A busy loop still serves its sources: tasks that post themselves never leave it idle.
  int spins = 0;
  // Each posted copy still refers to `spin` itself, so the local must outlive the last post; the
  // wait for 10000 below ensures that.
  std::function<void()> spin = [&] {
    if (++spins < 10000) loop().post(spin);
  };
  loop().post(spin);
  EXPECT_EQ(write(b.fds[1], "x", 1), 1);
  EXPECT_TRUE(loop().runUntil([&] { return b.got == "x"; }, kHangBound));
  // Fewer than 10000 spins proves the byte was read while tasks were still queued.
  EXPECT_LT(spins, 10000);
  EXPECT_TRUE(loop().runUntil([&] { return spins == 10000; }, kHangBound));

  // A deadline dispatches with nothing ready, and alone keeps an idle loop turning; a
  // source may remove itself meanwhile.
  b.deadlineMs = 20;
  b.dispatches = b.timeouts = 0;
  b.onDispatch = [&] {
    if (b.timeouts < 3) return;
    loop().removeSource(&b);
    loop().stop();
  };
  auto t0 = std::chrono::steady_clock::now();
  loop().run();
  // Three deadlines of 20 ms make about 60 ms; the bound leaves 5 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, milliseconds(55));
  EXPECT_EQ(b.timeouts, 3);
  // 50 ms spans two more 20 ms deadlines, so a source still registered would push `timeouts` past
  // 3.
  loop().after(milliseconds(50), [&] { loop().stop(); });
  loop().run();
  EXPECT_EQ(b.timeouts, 3);
  loop().removeSource(&a);
}

TEST_F(RunLoopTest, ThrowingTaskIsLoggedAndTheLoopGoesOn) {
  bool after = false;
  loop().post([] { throw std::runtime_error("boom"); });
  // Not a std::exception, so a handler for that type alone would miss it.
  loop().post([] { throw 7; });
  loop().post([&] { after = true; });
  testing::internal::CaptureStderr();
  // Tasks that throw count as run.
  EXPECT_EQ(loop().runUntilIdle(), 3u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(after);
  EXPECT_NE(err.find("boom"), std::string::npos);
}

TEST_F(RunLoopTest, DisplayLinkFramesPauseRateAndInvalidate) {
  int frames = 0;
  DisplayLink link([&] { ++frames; });
  loop().advance(seconds(1));
  // Sixty frames fit only if the interval is rounded down: 60 x 16,666,666 ns stays within the
  // second, while 60 x 16,666,667 ns passes it by 20 ns.
  EXPECT_EQ(frames, 60);

  link.setPaused(true);
  EXPECT_TRUE(link.paused());
  loop().advance(seconds(1));
  EXPECT_EQ(frames, 60);

  link.setFramesPerSecond(4);
  link.setPaused(false);
  loop().advance(seconds(1));
  // Four frames, at 0.25, 0.5, 0.75 and 1 s after un-pausing, on top of the earlier 60.
  EXPECT_EQ(frames, 64);

  link.invalidate();
  link.setPaused(false);
  loop().advance(seconds(1));
  EXPECT_EQ(frames, 64);
  EXPECT_EQ(loop().pendingCountForTesting(), 0u);
}

TEST_F(RunLoopTest, DisplayLinkMayDestroyItselfFromItsCallback) {
  int frames = 0;
  std::unique_ptr<DisplayLink> link;
  link = std::make_unique<DisplayLink>(
      [&] {
        // Destroys the link while its own callback is running. Two seconds at 10 frames per second
        // would otherwise give 20 frames.
        if (++frames == 3) link.reset();
      },
      10);
  loop().advance(seconds(2));
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(link, nullptr);
}

TEST_F(RunLoopTest, DiscardDropsPendingWorkAStaleStopAndReleasesTargets) {
  int deaths = 0;
  int ran = 0;
  loop().post([&] { ++ran; });
  loop().timer(seconds(1), true, [&] { ++ran; });
  // The temporary reference dies with this statement, leaving the pending request as sole owner;
  // the death counted below therefore comes from the discard.
  loop().performAfterDelay(rt::make<Target>(&deaths).get(), seconds(1), [&] { ++ran; });
  loop().stop();
  loop().discardPendingWork();
  EXPECT_EQ(deaths, 1);
  EXPECT_EQ(loop().pendingCountForTesting(), 0u);
  loop().advance(seconds(3));
  EXPECT_EQ(ran, 0);

  // The next run serves its work instead of returning at once.
  loop().post([&] {
    ++ran;
    loop().stop();
  });
  // Had the earlier stop survived the discard, this would return before the task ran and `ran`
  // would stay 0.
  loop().run();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace vor
