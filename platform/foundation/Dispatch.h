// Work queues on real threads: the global concurrent queues, serial queues, the main
// queue (the main run loop), counting semaphores and once-only initialisation.
//
// Threads: every function here may be called from any thread. Work on the global and
// serial queues runs on pool threads, never on the main thread; work on the main queue
// runs on the main run loop's thread. A task that throws is logged to stderr and the
// queue goes on.
//
// Blocking: work on a global or serial queue may block without time-out (on a
// `Semaphore`, or inside a `ScopedBlocking` stretch): the pool then starts another
// thread for queued work, so a task waiting for a later task never deadlocks the pool.
// Otherwise the pool keeps about as many busy threads as there are processors; idle
// threads end after a few seconds. Workers are started by a thread of the pool's own:
// a submit never waits for a thread to start (which waits for the dynamic loader while
// a library loads on another thread).
//
// Time here is always real: semaphore time-outs do not follow the run loop's virtual
// clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/RunLoop.h"

namespace vor {

class DispatchQueue {
 public:
  virtual ~DispatchQueue() = default;
  // Never blocks; `fn` runs later, on the queue's threads.
  virtual void async(std::function<void()> fn) = 0;
};

// Higher priorities are served first when work waits for a thread.
enum class QueuePriority { High, Default, Low, Background };

// The process-wide concurrent queues; they live as long as the process.
DispatchQueue& globalQueue(QueuePriority priority = QueuePriority::Default);
// Posts to the main run loop.
DispatchQueue& mainQueue();

// The processors the global pool keeps busy (at least 2): what a bounded queue of work
// that keeps one processor busy per task may run at once.
size_t processorCount();

// Waits until no work is queued or running on the global queues (serial queues run
// there too), or `limit` of real time passed. Returns whether they went idle.
bool waitGlobalQueuesIdle(Duration limit);
// Ends the process with `status` once the global queues are idle, waiting up to
// `workLimit` for them (work cut at the end of a run, still finishing: it may own files
// it removes as it ends). Work still running then would read what static destructors
// free, so none runs: the C streams are flushed and the process ends at once.
[[noreturn]] void exitProcess(int status, Duration workLimit);
// The global pool's live threads, idle ones included (they end after a few idle
// seconds), and the one that starts them. A thread that just left the pool may still be
// finishing at the OS level.
size_t globalPoolThreadCountForTesting();
// While held, the pool starts no new worker (submitting still never waits): a test shows
// that no submitter starts threads itself.
void holdGlobalPoolThreadStartsForTesting(bool hold);

// One task at a time, in the order submitted, on the global pool. Dropping the queue
// does not cancel it: work already submitted still runs.
class SerialQueue final : public DispatchQueue {
 public:
  explicit SerialQueue(std::string label = {}, QueuePriority priority = QueuePriority::Default);
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> fn) override;
  const std::string& label() const;
  // Waits (real time, up to `limit`) until nothing is queued or running here.
  bool waitIdle(Duration limit);

  struct State;

 private:
  std::shared_ptr<State> s_;
};

// Long work of one kind (a feature's video compressions, its archives): at most `width`
// tasks run at once, taken in the order submitted, on the global pool; at most
// `capacity` are held at once, running or waiting, and past that `tryAsync` refuses.
// Its running tasks count as blocking stretches (see ScopedBlocking), so they never take
// the pool's places from other work: a burst waits in its own queue, never in front of
// everyone's; and its runners start at once, on a thread of their own when none is
// idle, so its work never waits behind another kind's backlog in the pool either. With a
// width of 1 its tasks form one sequence. A task's place is freed before its answer
// goes (see `freePlace`), so a caller who keeps `capacity` in flight, asking again on
// each answer, is never refused. Dropping the queue does not cancel it: work already
// taken still runs.
class BoundedQueue final {
 public:
  BoundedQueue(std::string label, size_t width, size_t capacity, QueuePriority priority = QueuePriority::Default);
  ~BoundedQueue();
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Takes `fn`, or refuses it (false) when `capacity` tasks are held: `fn` is then
  // dropped unrun, on the calling thread.
  [[nodiscard]] bool tryAsync(std::function<void()> fn);
  // Why a task is refused: "too many <label> at once: <capacity> are running or
  // waiting, the most there may be; try again once one ends".
  std::string refusal() const;
  const std::string& label() const;
  size_t width() const;
  size_t capacity() const;
  // Frees the place of the bounded task running on the calling thread, before that task
  // ends: it is called as the task answers (every answer a plugin sends does it; a task
  // that hands its answer to another thread calls it first), so the caller who asks
  // again on that answer finds the place free. Once per task; nothing elsewhere. At
  // most `width` tasks run past their places, so what a queue holds stays bounded.
  static void freePlace();
  // The tasks holding places now, running or waiting.
  size_t heldForTesting() const;

  struct State;

 private:
  std::shared_ptr<State> s_;
};

// A counting semaphore.
class Semaphore {
 public:
  explicit Semaphore(long value = 0);
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  void signal();
  // Blocks until a signal is available, without limit.
  void wait();
  // Returns false when `timeout` passed without a signal (the count is then unchanged).
  [[nodiscard]] bool waitFor(Duration timeout);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  long value_;
};

// Runs `fn` on the main thread (inline when already there) and waits until it is gone:
// it ran (what it threw is rethrown here), or the end of a run dropped it unrun; at most
// `limit` when one is given (the work still runs later then).
enum class MainWait { Ran, Dropped, TimedOut };
MainWait runOnMainAndWait(std::function<void()> fn, std::optional<Duration> limit = std::nullopt);

// Marks a stretch in which work on a global or serial queue may block for long (a
// wait without time-out, blocking I/O), so that the pool lets other queued work run
// meanwhile. Harmless on any other thread. `Semaphore` does this itself.
class ScopedBlocking {
 public:
  ScopedBlocking();
  ~ScopedBlocking();
  ScopedBlocking(const ScopedBlocking&) = delete;
  ScopedBlocking& operator=(const ScopedBlocking&) = delete;

 private:
  bool active_;
};

// `callOnce` runs its function exactly once per flag, even when called from several
// threads at once; the others wait until it finished. If it throws, the exception
// reaches that caller and a later call tries again. Calling `callOnce` on the same
// flag from inside the function deadlocks.
class OnceFlag {
 public:
  OnceFlag() = default;
  OnceFlag(const OnceFlag&) = delete;
  OnceFlag& operator=(const OnceFlag&) = delete;

 private:
  template <class F>
  friend void callOnce(OnceFlag& flag, F&& fn);
  std::atomic<bool> done_{false};
  std::mutex m_;
};

template <class F>
void callOnce(OnceFlag& flag, F&& fn) {
  if (flag.done_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> g(flag.m_);
  if (flag.done_.load(std::memory_order_relaxed)) return;
  std::forward<F>(fn)();
  flag.done_.store(true, std::memory_order_release);
}

}  // namespace vor
