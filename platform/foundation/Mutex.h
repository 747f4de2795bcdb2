// A mutex whose guarded fields say so, checked by the compiler: clang's thread-safety
// analysis (-Wthread-safety, on in every clang build) reports a guarded field touched
// without its lock, and a function that requires a lock called without it.
//
//   mutable vor::Mutex mutex_;
//   std::string baseURL_ VOR_GUARDED_BY(mutex_);
//
//   std::string LMRCoreAppFrame::baseURL() const {
//     vor::MutexLock g(mutex_);
//     return baseURL_;
//
// libstdc++'s std::mutex and std::lock_guard carry no annotations, so the analysis
// cannot see them: a field a std::mutex guards is stated in a comment beside it instead.
// Waits on a condition take `MutexLock` through std::condition_variable_any; a predicate
// that reads guarded fields says it runs under the lock (`[&]() VOR_REQUIRES(mutex_)`).
//
// Other compilers see plain std::mutex code: the macros are empty.
#pragma once

#include <mutex>

#if defined(__clang__)
#define VOR_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VOR_THREAD_ANNOTATION(x)
#endif

#define VOR_CAPABILITY(kind) VOR_THREAD_ANNOTATION(capability(kind))
#define VOR_SCOPED_CAPABILITY VOR_THREAD_ANNOTATION(scoped_lockable)
#define VOR_GUARDED_BY(m) VOR_THREAD_ANNOTATION(guarded_by(m))
#define VOR_PT_GUARDED_BY(m) VOR_THREAD_ANNOTATION(pt_guarded_by(m))
#define VOR_REQUIRES(...) VOR_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VOR_EXCLUDES(...) VOR_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VOR_ACQUIRE(...) VOR_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VOR_RELEASE(...) VOR_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VOR_TRY_ACQUIRE(...) VOR_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// For the few places whose locking the analysis cannot follow; say why beside it.
#define VOR_NO_THREAD_SAFETY_ANALYSIS VOR_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace vor {

class VOR_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() VOR_ACQUIRE() { m_.lock(); }
  void unlock() VOR_RELEASE() { m_.unlock(); }
  bool try_lock() VOR_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::mutex m_;
};

// Holds `mutex` for its scope. `unlock` and `lock` let it go and take it again within
// the scope; the destructor releases it only when held.
class VOR_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) VOR_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() VOR_RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() VOR_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() VOR_RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

}  // namespace vor
