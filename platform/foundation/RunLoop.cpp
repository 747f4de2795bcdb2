#include "platform/foundation/RunLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vor {

namespace {

using Clock = std::chrono::steady_clock;

// A repeating timer faster than this would starve everything else.
constexpr Duration kMinRepeatInterval = std::chrono::microseconds(100);

struct Item {
  WorkId id = 0;  // 0 for plain posts, which cannot be cancelled
  TimePoint due;
  uint64_t seq = 0;
  Duration interval{0};
  bool repeats = false;
  bool cancelled = false;  // guarded by State::m
  std::function<void()> fn;
  rt::Ref<rt::Object> target;  // kept alive until the request runs or is cancelled
};

using Key = std::pair<TimePoint, uint64_t>;

// `t + d` for d >= 0, held at the clock's end instead of wrapping round: work delayed
// past it never comes due.
TimePoint later(TimePoint t, Duration d) {
  if (d > TimePoint::max() - t) return TimePoint::max();
  return t + d;
}
using ItemPtr = std::shared_ptr<Item>;

void runGuarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorland: main run loop: task threw: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "vorland: main run loop: task threw a non-standard exception\n");
  }
}

}  // namespace

// Work is destroyed outside the lock: a task's captures may schedule or cancel work
// from their destructors.
//
// `m` guards everything below but `thread`, `wakeFd` (fixed) and `sources` (loop
// thread only). It is never held while a task or a source runs.
struct RunLoop::State {
  mutable std::mutex m;
  std::atomic<std::thread::id> thread{std::this_thread::get_id()};
  // Written when work arrives for a loop asleep in ppoll.
  const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  bool sleeping = false;
  std::vector<RunLoopSource*> sources;
  bool virtualClock = false;
  TimePoint virtualNow{};
  uint64_t nextSeq = 1;
  WorkId nextId = 1;
  std::map<Key, ItemPtr> queue;
  // Cancellable work, queued or (for a repeating timer) running.
  std::unordered_map<WorkId, ItemPtr> byId;
  bool stopRequested = false;

  TimePoint nowLocked() const { return virtualClock ? virtualNow : Clock::now(); }

  void enqueueLocked(const ItemPtr& it, TimePoint due) {
    it->due = due;
    it->seq = nextSeq++;
    queue.emplace(Key{due, it->seq}, it);
  }

  WorkId addLocked(Duration delay, ItemPtr it) {
    if (delay < Duration::zero()) delay = Duration::zero();
    it->id = nextId++;
    byId.emplace(it->id, it);
    enqueueLocked(it, later(nowLocked(), delay));
    wakeLocked();
    return it->id;
  }

  void wakeLocked() {
    if (!sleeping) return;
    sleeping = false;
    const uint64_t one = 1;
    // Cannot fail but at the counter's limit, which a pending wake-up already covers.
    (void)!write(wakeFd, &one, sizeof one);
  }

  // The first item due at or before `limit`, taken off the queue. Under the virtual
  // clock, time moves to the item's due time so the item reads it as `now()`.
  ItemPtr popDue(TimePoint limit) {
    std::lock_guard<std::mutex> g(m);
    if (queue.empty()) return nullptr;
    auto first = queue.begin();
    if (first->first.first > limit) return nullptr;
    ItemPtr it = std::move(first->second);
    queue.erase(first);
    if (virtualClock && it->due > virtualNow) virtualNow = it->due;
    if (!it->repeats && it->id != 0) byId.erase(it->id);
    return it;
  }

  void runItem(ItemPtr it) {
    runGuarded(it->fn);
    if (!it->repeats) return;  // `it` (and its captures) die here, unlocked
    std::lock_guard<std::mutex> g(m);
    if (it->cancelled) return;
    TimePoint next = later(it->due, it->interval);
    TimePoint cur = nowLocked();
    if (next <= cur && next != TimePoint::max()) {
      // Behind schedule: skip the missed fires, keep the phase.
      auto missed = (cur - it->due) / it->interval;
      next = it->due + (missed + 1) * it->interval;
    }
    enqueueLocked(it, next);
  }

  bool hasDueLocked() const { return !queue.empty() && queue.begin()->first.first <= nowLocked(); }

  // Waits until work may be due, something was posted, a source's descriptor is ready
  // or its deadline came, or `deadline` (real time); then serves the sources. Does not
  // sleep when work is due already (the sources are then only polled).
  void waitAndServe(TimePoint deadline) {
    std::vector<pollfd> fds{{wakeFd, POLLIN, 0}};
    std::vector<RunLoopSource*> served = sources;  // a dispatch may change the list
    std::vector<size_t> counts;
    int sourceMs = -1;
    for (RunLoopSource* source : served) {
      size_t before = fds.size();
      int ms = source->prepare(fds);
      counts.push_back(fds.size() - before);
      if (ms >= 0 && (sourceMs < 0 || ms < sourceMs)) sourceMs = ms;
    }
    timespec ts{0, 0};
    timespec* timeout = &ts;
    {
      std::lock_guard<std::mutex> g(m);
      if (!hasDueLocked() && !stopRequested) {
        TimePoint wake = deadline;
        if (!virtualClock && !queue.empty()) wake = std::min(wake, queue.begin()->first.first);
        if (sourceMs >= 0) wake = std::min(wake, later(Clock::now(), std::chrono::milliseconds(sourceMs)));
        if (wake == TimePoint::max()) {
          timeout = nullptr;
        } else {
          auto left = std::max(Duration::zero(), std::chrono::duration_cast<Duration>(wake - Clock::now()));
          auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
          ts.tv_sec = static_cast<time_t>(secs.count());
          ts.tv_nsec = static_cast<long>((left - secs).count());
        }
        sleeping = timeout == nullptr || ts.tv_sec > 0 || ts.tv_nsec > 0;
      }
    }
    int ready = ppoll(fds.data(), fds.size(), timeout, nullptr);
    if (ready < 0 && errno != EINTR) {
      std::perror("vorland: main run loop: ppoll");
      std::abort();
    }
    {
      std::lock_guard<std::mutex> g(m);
      sleeping = false;
    }
    if (ready < 0) {
      for (pollfd& f : fds) f.revents = 0;
    }
    if (fds[0].revents) {
      uint64_t drained;
      (void)!read(wakeFd, &drained, sizeof drained);
    }
    size_t at = 1;
    for (size_t i = 0; i < served.size(); ++i) {
      if (std::find(sources.begin(), sources.end(), served[i]) != sources.end()) {
        served[i]->dispatch(std::span<const pollfd>(fds.data() + at, counts[i]));
      }
      at += counts[i];
    }
  }
};

RunLoop::RunLoop() : s_(std::make_unique<State>()) {}

RunLoop& RunLoop::main() {
  // Never destroyed: threads and static destructors may still post at exit.
  static RunLoop* loop = new RunLoop();
  return *loop;
}

void RunLoop::post(std::function<void()> fn) {
  auto it = std::make_shared<Item>();
  it->fn = std::move(fn);
  std::lock_guard<std::mutex> g(s_->m);
  s_->enqueueLocked(it, s_->nowLocked());
  // Dropped while the lock is held, so the queue's reference is the last one: the work
  // and what it captured are released on the loop's thread, never on the poster's.
  it.reset();
  s_->wakeLocked();
}

WorkId RunLoop::after(Duration delay, std::function<void()> fn) {
  auto it = std::make_shared<Item>();
  it->fn = std::move(fn);
  std::lock_guard<std::mutex> g(s_->m);
  return s_->addLocked(delay, std::move(it));
}

WorkId RunLoop::timer(Duration interval, bool repeats, std::function<void()> fn) {
  auto it = std::make_shared<Item>();
  it->fn = std::move(fn);
  it->repeats = repeats;
  it->interval = repeats ? std::max(interval, kMinRepeatInterval) : interval;
  const Duration first = it->interval;
  std::lock_guard<std::mutex> g(s_->m);
  return s_->addLocked(first, std::move(it));
}

void RunLoop::cancel(WorkId id) {
  ItemPtr dropped;
  {
    std::lock_guard<std::mutex> g(s_->m);
    auto found = s_->byId.find(id);
    if (found == s_->byId.end()) return;
    dropped = std::move(found->second);
    s_->byId.erase(found);
    dropped->cancelled = true;
    s_->queue.erase(Key{dropped->due, dropped->seq});
  }
}

WorkId RunLoop::performAfterDelay(rt::Object* target, Duration delay, std::function<void()> fn) {
  auto it = std::make_shared<Item>();
  it->fn = std::move(fn);
  it->target = target;
  std::lock_guard<std::mutex> g(s_->m);
  return s_->addLocked(delay, std::move(it));
}

void RunLoop::cancelPerformRequests(rt::Object* target) {
  if (!target) return;
  std::vector<ItemPtr> dropped;  // released unlocked, with their targets
  std::lock_guard<std::mutex> g(s_->m);
  for (auto i = s_->queue.begin(); i != s_->queue.end();) {
    if (i->second->target.get() == target) {
      i->second->cancelled = true;
      s_->byId.erase(i->second->id);
      dropped.push_back(std::move(i->second));
      i = s_->queue.erase(i);
    } else {
      ++i;
    }
  }
}

TimePoint RunLoop::now() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->nowLocked();
}

bool RunLoop::isLoopThread() const { return s_->thread.load() == std::this_thread::get_id(); }

namespace {
// Tasks run in a row before the sources are polled, so a busy loop still serves them.
constexpr int kTasksBetweenPolls = 16;

void checkLoopThread(const RunLoop& loop, const char* what) {
  if (loop.isLoopThread()) return;
  std::fprintf(stderr, "vorland: main run loop: %s from another thread\n", what);
  std::abort();
}
}  // namespace

void RunLoop::addSource(RunLoopSource* source) {
  checkLoopThread(*this, "addSource");
  if (std::find(s_->sources.begin(), s_->sources.end(), source) == s_->sources.end()) s_->sources.push_back(source);
}

void RunLoop::removeSource(RunLoopSource* source) {
  checkLoopThread(*this, "removeSource");
  std::erase(s_->sources, source);
}

void RunLoop::run() {
  int burst = 0;
  for (;;) {
    {
      std::lock_guard<std::mutex> g(s_->m);
      if (s_->stopRequested) {
        s_->stopRequested = false;
        return;
      }
    }
    if (ItemPtr it = s_->popDue(now())) {
      s_->runItem(std::move(it));
      if (s_->sources.empty() || ++burst < kTasksBetweenPolls) continue;
    }
    burst = 0;
    s_->waitAndServe(TimePoint::max());
  }
}

void RunLoop::stop() {
  std::lock_guard<std::mutex> g(s_->m);
  s_->stopRequested = true;
  s_->wakeLocked();
}

void RunLoop::useVirtualClockForTesting() {
  std::lock_guard<std::mutex> g(s_->m);
  if (s_->virtualClock) return;
  s_->virtualNow = Clock::now();
  s_->virtualClock = true;
}

void RunLoop::useRealClockForTesting() {
  std::lock_guard<std::mutex> g(s_->m);
  s_->virtualClock = false;
  s_->wakeLocked();
}

bool RunLoop::isVirtualClock() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->virtualClock;
}

void RunLoop::bindToCurrentThreadForTesting() { s_->thread.store(std::this_thread::get_id()); }

size_t RunLoop::runUntilIdle() {
  size_t count = 0;
  while (ItemPtr it = s_->popDue(now())) {
    s_->runItem(std::move(it));
    ++count;
  }
  return count;
}

void RunLoop::advance(Duration d) {
  if (d < Duration::zero()) d = Duration::zero();
  TimePoint target;
  bool virtualClock;
  {
    std::lock_guard<std::mutex> g(s_->m);
    virtualClock = s_->virtualClock;
    target = later(s_->virtualNow, d);
  }
  if (!virtualClock) {
    // Real clock: let real time pass while serving the loop.
    runUntil([] { return false; }, d);
    return;
  }
  while (ItemPtr it = s_->popDue(target)) s_->runItem(std::move(it));
  std::lock_guard<std::mutex> g(s_->m);
  if (s_->virtualClock && s_->virtualNow < target) s_->virtualNow = target;
}

bool RunLoop::runUntil(const std::function<bool()>& done, Duration limit) {
  const TimePoint deadline = later(Clock::now(), std::max(limit, Duration::zero()));
  int burst = 0;
  for (;;) {
    if (done()) return true;
    if (ItemPtr it = s_->popDue(now())) {
      s_->runItem(std::move(it));
      if (s_->sources.empty() || ++burst < kTasksBetweenPolls) continue;
    } else if (Clock::now() >= deadline) {
      return done();
    }
    burst = 0;
    // `done` may turn true on another thread without posting: look again soon.
    s_->waitAndServe(std::min(deadline, later(Clock::now(), std::chrono::milliseconds(5))));
  }
}

void RunLoop::resetForTesting() { discardPendingWork(); }

void RunLoop::discardPendingWork() {
  std::map<Key, ItemPtr> queue;
  std::unordered_map<WorkId, ItemPtr> byId;
  {
    std::lock_guard<std::mutex> g(s_->m);
    queue.swap(s_->queue);
    byId.swap(s_->byId);
    for (auto& [id, it] : byId) it->cancelled = true;  // a running repeating timer stays off
    s_->stopRequested = false;
  }
}

size_t RunLoop::pendingCountForTesting() const {
  std::lock_guard<std::mutex> g(s_->m);
  return s_->queue.size();
}

// --- DisplayLink ----------------------------------------------------------------

struct DisplayLink::Impl : std::enable_shared_from_this<DisplayLink::Impl> {
  std::function<void()> onFrame;  // fixed at construction, called unlocked
  mutable std::mutex m;
  double fps = 60;
  bool paused = false;
  bool invalid = false;
  WorkId timer = 0;

  static double sanitize(double f) { return f > 0 ? f : 60; }

  // Lock order: Impl::m, then the run loop's lock (never the other way round).
  void startLocked() {
    std::weak_ptr<Impl> weak = weak_from_this();
    timer = RunLoop::main().timer(seconds(1.0 / fps), true, [weak] {
      if (auto self = weak.lock()) self->frame();
    });
  }
  void stopLocked() {
    if (timer) RunLoop::main().cancel(std::exchange(timer, 0));
  }
  void frame() {
    {
      std::lock_guard<std::mutex> g(m);
      if (paused || invalid) return;
    }
    onFrame();
  }
};

DisplayLink::DisplayLink(std::function<void()> onFrame, double framesPerSecond)
    : impl_(std::make_shared<Impl>()) {
  impl_->onFrame = std::move(onFrame);
  impl_->fps = Impl::sanitize(framesPerSecond);
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->startLocked();
}

DisplayLink::~DisplayLink() { invalidate(); }

void DisplayLink::setPaused(bool paused) {
  std::lock_guard<std::mutex> g(impl_->m);
  if (impl_->invalid || impl_->paused == paused) return;
  impl_->paused = paused;
  if (paused) {
    impl_->stopLocked();
  } else {
    impl_->startLocked();
  }
}

bool DisplayLink::paused() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->paused;
}

void DisplayLink::setFramesPerSecond(double fps) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->fps = Impl::sanitize(fps);
  if (impl_->invalid || impl_->paused) return;
  impl_->stopLocked();
  impl_->startLocked();
}

void DisplayLink::invalidate() {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->invalid = true;
  impl_->stopLocked();
}

}  // namespace vor
