#include "platform/foundation/Dispatch.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/foundation/ThreadCheck.h"

namespace vor {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kIdleThreadLifetime = std::chrono::seconds(5);
// Serial queues give the thread back after this many tasks, so one busy queue cannot
// hold a pool thread while other work waits.
constexpr int kSerialBatch = 32;
constexpr size_t kPriorities = 4;

void runGuarded(const std::function<void()>& fn, const char* where) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorland: %s: task threw: %s\n", where, e.what());
  } catch (...) {
    std::fprintf(stderr, "vorland: %s: task threw a non-standard exception\n", where);
  }
}

class Pool;
thread_local Pool* tPool = nullptr;  // the pool whose worker this thread is
thread_local int tBlockingDepth = 0;
// The bounded task running on this thread whose place is not yet freed (see drain).
thread_local BoundedQueue::State* tPlaceHolder = nullptr;

// Counts: `threads` live workers (and those asked of the starter); `idle` of them
// waiting for work; `blocked` of them inside a blocking stretch. The rest are busy, and
// the pool keeps at most `limit` busy; blocked threads do not count, so blocking always
// frees a place.
//
// Workers are started by a thread of the pool's own, never by the thread that submits:
// starting a thread waits for the dynamic loader, which a library loading elsewhere
// holds (FFmpeg's first use took 100 to 400 ms), and the main loop must not wait with it.
class Pool {
 public:
  static Pool& instance() {
    // Never destroyed: detached workers may still be running at exit.
    static Pool* pool = new Pool();
    return *pool;
  }

  void holdStartsForTesting(bool hold) {
    std::lock_guard<std::mutex> g(m_);
    holdStarts_ = hold;
    start_.notify_all();
  }

  void submit(std::function<void()> fn, QueuePriority priority) {
    std::lock_guard<std::mutex> g(m_);
    pending_[static_cast<size_t>(priority)].push_back(std::move(fn));
    ++pendingCount_;
    wakeOrSpawnLocked();
  }

  // Work that runs as a blocking stretch from its start (a bounded queue's runner): it
  // goes before everything queued, and gets a thread of its own when none is idle,
  // whatever the pool's size, so it never waits behind another kind's backlog.
  void submitAtOnce(std::function<void()> fn) {
    std::lock_guard<std::mutex> g(m_);
    atOnce_.push_back(std::move(fn));
    ++pendingCount_;
    if (atOnce_.size() <= idle_) {
      work_.notify_one();
      return;
    }
    ++threads_;
    ++toStart_;
    start_.notify_one();
  }

  void blockBegin() {
    std::lock_guard<std::mutex> g(m_);
    ++blocked_;
    wakeOrSpawnLocked();
  }

  void blockEnd() {
    std::lock_guard<std::mutex> g(m_);
    --blocked_;
  }

  // The starter counts among the pool's threads.
  size_t threadCount() {
    std::lock_guard<std::mutex> g(m_);
    return threads_ - toStart_ + 1;
  }

  bool waitIdle(Duration limit) {
    std::unique_lock<std::mutex> lk(m_);
    return idleCv_.wait_for(lk, limit, [&] { return running_ == 0 && pendingCount_ == 0; });
  }

 private:
  Pool() : limit_(processorCount()) {
    std::thread([this] { starterMain(); }).detach();
  }

  void starterMain() {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      start_.wait(lk, [&] { return toStart_ > 0 && !holdStarts_; });
      --toStart_;
      lk.unlock();
      bool started = true;
      try {
        std::thread([this] { workerMain(); }).detach();
      } catch (const std::system_error& e) {
        // Running workers will still drain the queue.
        std::fprintf(stderr, "vorland: dispatch: cannot start a thread: %s\n", e.what());
        started = false;
      }
      lk.lock();
      if (!started) --threads_;
    }
  }

  size_t busyLocked() const { return threads_ - idle_ - blocked_; }

  void wakeOrSpawnLocked() {
    if (pendingCount_ == 0) return;
    if (idle_ > 0) work_.notify_one();
    if (pendingCount_ <= idle_ || busyLocked() >= limit_) return;
    // Counted from now, as a busy worker, so the next submit does not ask again.
    ++threads_;
    ++toStart_;
    start_.notify_one();
  }

  std::function<void()> popLocked() {
    if (!atOnce_.empty()) {
      std::function<void()> fn = std::move(atOnce_.front());
      atOnce_.pop_front();
      --pendingCount_;
      return fn;
    }
    for (auto& q : pending_) {
      if (!q.empty()) {
        std::function<void()> fn = std::move(q.front());
        q.pop_front();
        --pendingCount_;
        return fn;
      }
    }
    return nullptr;
  }

  void workerMain() {
    tPool = this;
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      if (pendingCount_ == 0) {
        ++idle_;
        bool got = work_.wait_for(lk, kIdleThreadLifetime, [&] { return pendingCount_ > 0; });
        --idle_;
        if (!got) break;
      }
      std::function<void()> fn = popLocked();
      ++running_;
      wakeOrSpawnLocked();
      lk.unlock();
      runGuarded(fn, "global queue");
      fn = nullptr;  // captures die unlocked
      lk.lock();
      --running_;
      if (running_ == 0 && pendingCount_ == 0) idleCv_.notify_all();
      // Threads that came back from blocking may leave the pool over its size.
      if (busyLocked() > limit_) break;
    }
    --threads_;
  }

  std::mutex m_;
  std::condition_variable work_;
  std::condition_variable idleCv_;
  std::condition_variable start_;
  size_t toStart_ = 0;
  bool holdStarts_ = false;
  std::array<std::deque<std::function<void()>>, kPriorities> pending_;
  std::deque<std::function<void()>> atOnce_;
  size_t pendingCount_ = 0;
  size_t threads_ = 0;
  size_t idle_ = 0;
  size_t blocked_ = 0;
  size_t running_ = 0;
  const size_t limit_;
};

class GlobalQueue final : public DispatchQueue {
 public:
  explicit GlobalQueue(QueuePriority p) : priority_(p) {}
  void async(std::function<void()> fn) override {
    Pool::instance().submit(std::move(fn), priority_);
  }

 private:
  QueuePriority priority_;
};

class MainQueue final : public DispatchQueue {
 public:
  void async(std::function<void()> fn) override { RunLoop::main().post(std::move(fn)); }
};

}  // namespace

DispatchQueue& globalQueue(QueuePriority priority) {
  static GlobalQueue* queues[kPriorities] = {
      new GlobalQueue(QueuePriority::High), new GlobalQueue(QueuePriority::Default),
      new GlobalQueue(QueuePriority::Low), new GlobalQueue(QueuePriority::Background)};
  return *queues[static_cast<size_t>(priority)];
}

DispatchQueue& mainQueue() {
  static MainQueue* queue = new MainQueue();
  return *queue;
}

size_t processorCount() {
  static const size_t count = std::max(2u, std::thread::hardware_concurrency());
  return count;
}

bool waitGlobalQueuesIdle(Duration limit) { return Pool::instance().waitIdle(limit); }

void exitProcess(int status, Duration workLimit) {
  if (waitGlobalQueuesIdle(workLimit)) std::exit(status);
  std::fflush(nullptr);
  std::_Exit(status);
}

size_t globalPoolThreadCountForTesting() { return Pool::instance().threadCount(); }

void holdGlobalPoolThreadStartsForTesting(bool hold) { Pool::instance().holdStartsForTesting(hold); }

// --- SerialQueue --------------------------------------------------------------------

// `scheduled` is true while a drain is queued on the pool or running; at most one is,
// which is what keeps the tasks one at a time and in order.
struct SerialQueue::State : std::enable_shared_from_this<SerialQueue::State> {
  std::string label;
  QueuePriority priority;
  std::mutex m;
  std::condition_variable idleCv;
  std::deque<std::function<void()>> tasks;
  bool scheduled = false;

  void schedule() {
    Pool::instance().submit([self = shared_from_this()] { self->drain(); }, priority);
  }

  void drain() {
    for (int n = 0; n < kSerialBatch; ++n) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> g(m);
        if (tasks.empty()) {
          scheduled = false;
          idleCv.notify_all();
          return;
        }
        fn = std::move(tasks.front());
        tasks.pop_front();
      }
      ScopedSequence sequence(this);
      runGuarded(fn, label.empty() ? "serial queue" : label.c_str());
    }
    schedule();
  }
};

SerialQueue::SerialQueue(std::string label, QueuePriority priority)
    : s_(std::make_shared<State>()) {
  s_->label = std::move(label);
  s_->priority = priority;
}

SerialQueue::~SerialQueue() = default;

void SerialQueue::async(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> g(s_->m);
    s_->tasks.push_back(std::move(fn));
    if (s_->scheduled) return;
    s_->scheduled = true;
  }
  s_->schedule();
}

const std::string& SerialQueue::label() const { return s_->label; }

bool SerialQueue::waitIdle(Duration limit) {
  std::unique_lock<std::mutex> lk(s_->m);
  return s_->idleCv.wait_for(lk, limit, [&] { return !s_->scheduled; });
}

// --- BoundedQueue -------------------------------------------------------------------

// `held` counts the tasks running or waiting whose places are not yet freed; `runners`
// the drains queued on the pool or running, at most `width`. A drain takes tasks until
// none waits, each inside a blocking stretch, so the pool starts another thread for the
// work queued behind it. A task's place is freed by `freePlace` as it answers, else
// when it ends.
struct BoundedQueue::State : std::enable_shared_from_this<BoundedQueue::State> {
  std::string label;
  size_t width;
  size_t capacity;
  QueuePriority priority;
  std::mutex m;
  std::deque<std::function<void()>> waiting;
  size_t held = 0;  // guarded by m
  size_t runners = 0;  // guarded by m

  void release() {
    std::lock_guard<std::mutex> g(m);
    --held;
  }

  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> g(m);
        if (waiting.empty()) {
          --runners;
          return;
        }
        fn = std::move(waiting.front());
        waiting.pop_front();
      }
      {
        ScopedBlocking blocking;
        std::optional<ScopedSequence> sequence;
        if (width == 1) sequence.emplace(this);
        State* outer = std::exchange(tPlaceHolder, this);
        runGuarded(fn, label.c_str());
        fn = nullptr;  // its captures die inside the stretch too
        if (tPlaceHolder == this) release();
        tPlaceHolder = outer;
      }
    }
  }
};

BoundedQueue::BoundedQueue(std::string label, size_t width, size_t capacity, QueuePriority priority)
    : s_(std::make_shared<State>()) {
  s_->label = std::move(label);
  s_->width = std::max<size_t>(width, 1);
  s_->capacity = std::max(capacity, s_->width);
  s_->priority = priority;
}

BoundedQueue::~BoundedQueue() = default;

bool BoundedQueue::tryAsync(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> g(s_->m);
    if (s_->held >= s_->capacity) return false;
    ++s_->held;
    s_->waiting.push_back(std::move(fn));
    if (s_->runners >= s_->width) return true;
    ++s_->runners;
  }
  Pool::instance().submitAtOnce([s = s_] { s->drain(); });
  return true;
}

std::string BoundedQueue::refusal() const {
  return "too many " + s_->label + " at once: " + std::to_string(s_->capacity) +
         " are running or waiting, the most there may be; try again once one ends";
}

const std::string& BoundedQueue::label() const { return s_->label; }
size_t BoundedQueue::width() const { return s_->width; }
size_t BoundedQueue::capacity() const { return s_->capacity; }

void BoundedQueue::freePlace() {
  if (State* s = std::exchange(tPlaceHolder, nullptr)) s->release();
}

size_t BoundedQueue::heldForTesting() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->held;
}

// --- Semaphore, ScopedBlocking --------------------------------------------------------

Semaphore::Semaphore(long value) : value_(value) {}

void Semaphore::signal() {
  std::lock_guard<std::mutex> g(m_);
  ++value_;
  cv_.notify_one();
}

void Semaphore::wait() {
  {
    std::lock_guard<std::mutex> g(m_);
    if (value_ > 0) {
      --value_;
      return;
    }
  }
  ScopedBlocking blocking;
  std::unique_lock<std::mutex> lk(m_);
  cv_.wait(lk, [&] { return value_ > 0; });
  --value_;
}

bool Semaphore::waitFor(Duration timeout) {
  // Beyond this, now() + timeout would overflow the clock.
  if (timeout > std::chrono::hours(24 * 365 * 100)) {
    wait();
    return true;
  }
  const auto deadline = Clock::now() + std::max(timeout, Duration::zero());
  {
    std::lock_guard<std::mutex> g(m_);
    if (value_ > 0) {
      --value_;
      return true;
    }
  }
  ScopedBlocking blocking;
  std::unique_lock<std::mutex> lk(m_);
  if (!cv_.wait_until(lk, deadline, [&] { return value_ > 0; })) return false;
  --value_;
  return true;
}

// Only the outermost stretch of a thread counts (a semaphore waited on inside one).
ScopedBlocking::ScopedBlocking() : active_(false) {
  if (!tPool) return;
  active_ = tBlockingDepth++ == 0;
  if (active_) tPool->blockBegin();
}

ScopedBlocking::~ScopedBlocking() {
  if (!tPool) return;
  --tBlockingDepth;
  if (active_) tPool->blockEnd();
}

MainWait runOnMainAndWait(std::function<void()> fn, std::optional<Duration> limit) {
  if (isMainThread()) {
    fn();
    return MainWait::Ran;
  }
  struct Waiter {
    Semaphore done{0};
    bool ran = false;
    std::exception_ptr failure;
  };
  // Signals once the task is gone, whether it ran, threw or was dropped.
  struct Release {
    explicit Release(std::shared_ptr<Waiter> w) : waiter(std::move(w)) {}
    Release(const Release&) = delete;
    ~Release() { waiter->done.signal(); }
    std::shared_ptr<Waiter> waiter;
  };
  auto waiter = std::make_shared<Waiter>();
  auto release = std::make_shared<Release>(waiter);
  dispatchMain([fn = std::move(fn), release]() mutable {
    try {
      fn();
    } catch (...) {
      release->waiter->failure = std::current_exception();
    }
    release->waiter->ran = true;
    release.reset();
  });
  release.reset();
  if (limit) {
    if (!waiter->done.waitFor(*limit)) return MainWait::TimedOut;
  } else {
    waiter->done.wait();
  }
  // Taken out of the waiter, which the main thread may be last to let go of: the
  // exception is then freed on this thread, since its count lives in libstdc++ where
  // ThreadSanitizer sees no synchronisation.
  if (std::exception_ptr failure = std::exchange(waiter->failure, nullptr)) std::rethrow_exception(failure);
  return waiter->ran ? MainWait::Ran : MainWait::Dropped;
}

}  // namespace vor
