// The main run loop: one FIFO of tasks and timers, a clock that is real in the
// program and virtual in tests.
//
// Ordering: work becomes due at a time point; work due at the same time runs in the
// order it was scheduled, whatever its kind (post, after, timer, perform-after-delay,
// display link). A task posted while the loop runs a task runs after it, in a later
// turn.
//
// Threads: `post`, `after`, timers, `cancel` and `now` may be called from any thread.
// Work always runs on the thread that runs the loop (the "main thread": the thread that
// first touched `RunLoop::main()` unless `bindToCurrentThreadForTesting` moves it).
//
// Clock: real (steady) by default; `useVirtualClockForTesting()` freezes time, which then
// moves only through `advance`. Nothing in a test sleeps for a timer.
//
// Sources: besides tasks the loop waits on file descriptors, through `RunLoopSource`s
// (the network transfers use one). A waiting loop sleeps in poll(2); a post from another
// thread wakes it through an eventfd, written only while the loop sleeps.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "runtime/Ref.h"

namespace vor {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// Saturates: seconds beyond the clock's range give Duration::max() (or min()); NaN 0.
inline constexpr Duration seconds(double s) {
  if (!(s == s)) return Duration::zero();
  const std::chrono::duration<double> d(s);
  if (d >= std::chrono::duration<double>(Duration::max())) return Duration::max();
  if (d <= std::chrono::duration<double>(Duration::min())) return Duration::min();
  return std::chrono::duration_cast<Duration>(d);
}

// Identifies scheduled work for cancellation; 0 is never a valid id.
using WorkId = uint64_t;

// Descriptors the loop watches while it waits, asked afresh before every wait.
// Real time only: a source's deadline does not follow the virtual clock.
class RunLoopSource {
 public:
  virtual ~RunLoopSource() = default;
  // Appends the descriptors to watch. Returns the real milliseconds after which the
  // source wants `dispatch` even if none is ready: 0 at once, -1 never.
  virtual int prepare(std::vector<pollfd>& fds) = 0;
  // After the wait, with what `prepare` appended and `revents` filled in (all zero when
  // nothing was ready). Called after every wait, ready or not.
  virtual void dispatch(std::span<const pollfd> fds) = 0;
};

class RunLoop {
 public:
  static RunLoop& main();

  // dispatch_async to this loop.
  void post(std::function<void()> fn);
  // dispatch_after: runs once `delay` from now (negative counts as zero).
  WorkId after(Duration delay, std::function<void()> fn);
  // A timer: first fires `interval` from now; a repeating one then every `interval`
  // (measured from the due time, so it does not drift) until cancelled. A repeating
  // interval is at least 0.1 ms; fires missed while the loop was busy are skipped.
  // A timer may cancel itself from its own callback.
  WorkId timer(Duration interval, bool repeats, std::function<void()> fn);
  // Cancels a pending `after` or timer; harmless for unknown or finished ids.
  void cancel(WorkId id);

  // performSelector:withObject:afterDelay: keeps `target` alive until it runs or is
  // cancelled; `cancelPerformRequests` drops every pending request of `target`.
  WorkId performAfterDelay(rt::Object* target, Duration delay, std::function<void()> fn);
  void cancelPerformRequests(rt::Object* target);

  TimePoint now() const;
  bool isLoopThread() const;

  // Loop thread only. A source is served by `run` and `runUntil` (between tasks and
  // while they wait), never by `runUntilIdle` or a virtual `advance`. It may remove
  // itself or add others from `dispatch`; it must be removed before it is destroyed.
  void addSource(RunLoopSource* source);
  void removeSource(RunLoopSource* source);

  // Runs until `stop()` (from any thread, or from a task). Real clock: sleeps until
  // work is due or posted. A `stop()` that comes before `run()` makes the next `run()`
  // return at once, so a stop racing the start is never lost.
  //
  // A task that throws is logged to stderr and the loop goes on.
  void run();
  void stop();
  // Drops every task, timer and request not yet run, and a stop that no `run()` has
  // taken yet: for the end of a program run, so that a later run in the same process
  // starts from an empty loop. What the dropped work holds is released on the calling
  // thread.
  void discardPendingWork();

  // --- tests -----------------------------------------------------------------
  void useVirtualClockForTesting();
  void useRealClockForTesting();
  bool isVirtualClock() const;
  // Makes the calling thread the loop's thread (each test's own main thread).
  void bindToCurrentThreadForTesting();
  // Runs everything due now, including what that work posts, until nothing is due.
  // Returns the number of work items run.
  size_t runUntilIdle();
  // Virtual clock: moves time forward by `d`, running work in due order, each item
  // at its own due time (so `now()` inside a timer reads its due time). With a real
  // clock it serves the loop for `d` of real time.
  void advance(Duration d);
  // Runs due work and waits for posts from other threads, until `done()` holds or
  // `limit` of real time has passed; `done()` is also asked every few milliseconds, so
  // it may turn true on another thread without a post. With a virtual clock, time does
  // not move except through posted work. Returns whether `done()` held.
  bool runUntil(const std::function<bool()>& done, Duration limit);
  // `discardPendingWork` between tests; the clock and the bound thread stay as they
  // are.
  void resetForTesting();
  size_t pendingCountForTesting() const;

  struct State;

 private:
  RunLoop();
  std::unique_ptr<State> s_;
};

inline bool isMainThread() { return RunLoop::main().isLoopThread(); }
inline void dispatchMain(std::function<void()> fn) { RunLoop::main().post(std::move(fn)); }

// A display link: calls back once per frame on the main loop at `framesPerSecond`
// (default 60; zero or less means 60) while not paused; the first frame comes one
// frame interval after creation, un-pausing or a rate change. `invalidate` (also done
// by the destructor) stops it for good; the callback may destroy the link. Its
// methods may be called from any thread.
class DisplayLink {
 public:
  explicit DisplayLink(std::function<void()> onFrame, double framesPerSecond = 60);
  ~DisplayLink();
  void setPaused(bool paused);
  bool paused() const;
  void setFramesPerSecond(double fps);
  void invalidate();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vor
