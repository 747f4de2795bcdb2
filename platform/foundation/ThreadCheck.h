// Thread rules checked in code, not only stated in comments. The main thread's:
//
//   void LMRAppWindow::showFrame(LMRCoreAppFrame* frame) {
//     VOR_CHECK_MAIN_THREAD("window manager changes");
//
// On in Debug builds and in the sanitizer and fuzz builds (CMake defines
// VOR_THREAD_CHECKS there); compiled out otherwise. A call from a thread other than the
// main loop's prints the rule's name and where it was broken to standard error, then
// aborts, so a test stops on the rule rather than on a race found later, if ever. The
// check is one comparison of thread ids.
//
// The other named threads (the page thread, the browser's reader, the page queue) are
// sequences: one task at a time, in order, on one thread or on a serial queue's pool
// threads. Their rules are checked the same way against a `SequenceChecker`, bound to
// the first sequence that checks it:
//
//   void LMRBrowserPage::syncCall(vor::Json raw, std::string caller) {
//     VOR_CHECK_SEQUENCE(LMRBrowser::shared().pageSequence(), "synchronous page calls");
//
// A rule of one thread at a time, whichever, is checked for the call's scope:
// VOR_CHECK_SEQUENCE_SCOPE(checker, "rule").
//
// Blocking work that must never hold the main thread (a media probe, a file walk) states
// so: VOR_CHECK_OFF_MAIN_THREAD("rule").
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/foundation/RunLoop.h"

#if !defined(NDEBUG) || defined(VOR_THREAD_CHECKS)
#define VOR_THREAD_CHECKS_ON 1
#else
#define VOR_THREAD_CHECKS_ON 0
#endif

namespace vor {

inline constexpr bool kThreadChecksOn = VOR_THREAD_CHECKS_ON;

// Reports the broken rule and aborts.
[[noreturn]] void threadRuleBroken(const char* rule, const char* function, const char* file, int line);
[[noreturn]] void offMainRuleBroken(const char* rule, const char* function, const char* file, int line);
[[noreturn]] void sequenceRuleBroken(const char* rule, const char* function, const char* file, int line);

// The sequence the calling code runs in: the serial queue whose task runs on this
// thread (SerialQueue marks it), else the thread itself. Never 0.
uintptr_t currentSequence();

// An object no other thread can reach yet (a shared instance built once, by whichever
// thread asks first) may be set up on that thread: main-thread checks pass on it while
// this lives. Nests.
class ScopedUnsharedBuild {
 public:
  ScopedUnsharedBuild();
  ~ScopedUnsharedBuild();
  ScopedUnsharedBuild(const ScopedUnsharedBuild&) = delete;
  ScopedUnsharedBuild& operator=(const ScopedUnsharedBuild&) = delete;
};
bool buildingUnshared();

// Marks the calling thread as running `sequence`'s work while it lives; nests.
class ScopedSequence {
 public:
  explicit ScopedSequence(const void* sequence);
  ~ScopedSequence();
  ScopedSequence(const ScopedSequence&) = delete;
  ScopedSequence& operator=(const ScopedSequence&) = delete;

 private:
  uintptr_t outer_;
};

// Bound to the sequence of its first check (or of `bind`), it tells whether later calls
// run in that same sequence. Any thread may check; `detach` hands the rule over to the
// next sequence that checks, for work its owner moves on purpose.
class SequenceChecker {
 public:
  bool calledOnBoundSequence() const {
    uintptr_t here = currentSequence();
    uintptr_t bound = 0;
    return bound_.compare_exchange_strong(bound, here, std::memory_order_acq_rel) || bound == here;
  }
  void bind() { bound_.store(currentSequence(), std::memory_order_release); }
  void detach() { bound_.store(0, std::memory_order_release); }

 private:
  friend class SequenceScope;
  mutable std::atomic<uintptr_t> bound_{0};
  // Open `SequenceScope`s, all in the bound sequence.
  mutable std::atomic<int> depth_{0};
};

// For a rule of one thread at a time (work an owner hands from thread to thread, never
// running on two at once): bound for the scope, let go when the outermost scope ends, so
// only a call that overlaps another sequence's breaks it.
class SequenceScope {
 public:
  SequenceScope(const SequenceChecker& checker, const char* rule, const char* function, const char* file, int line)
      : checker_(checker) {
    if (!checker_.calledOnBoundSequence()) sequenceRuleBroken(rule, function, file, line);
    checker_.depth_.fetch_add(1, std::memory_order_relaxed);
  }
  ~SequenceScope() {
    if (checker_.depth_.fetch_sub(1, std::memory_order_acq_rel) == 1) checker_.bound_.store(0, std::memory_order_release);
  }
  SequenceScope(const SequenceScope&) = delete;
  SequenceScope& operator=(const SequenceScope&) = delete;

 private:
  const SequenceChecker& checker_;
};

}  // namespace vor

#if VOR_THREAD_CHECKS_ON
#define VOR_CHECK_MAIN_THREAD(rule)                                                           \
  do {                                                                                        \
    if (!::vor::isMainThread() && !::vor::buildingUnshared())                                  \
      ::vor::threadRuleBroken(rule, __func__, __FILE__, __LINE__);                            \
  } while (0)
#define VOR_CHECK_OFF_MAIN_THREAD(rule)                                                      \
  do {                                                                                        \
    if (::vor::isMainThread()) ::vor::offMainRuleBroken(rule, __func__, __FILE__, __LINE__);  \
  } while (0)
#define VOR_CHECK_SEQUENCE(checker, rule)                                                         \
  do {                                                                                            \
    if (!(checker).calledOnBoundSequence()) ::vor::sequenceRuleBroken(rule, __func__, __FILE__, __LINE__); \
  } while (0)
#define VOR_SEQUENCE_SCOPE_NAME(line) vorSequenceScope##line
#define VOR_SEQUENCE_SCOPE_AT(checker, rule, line) \
  ::vor::SequenceScope VOR_SEQUENCE_SCOPE_NAME(line)(checker, rule, __func__, __FILE__, __LINE__)
#define VOR_CHECK_SEQUENCE_SCOPE(checker, rule) VOR_SEQUENCE_SCOPE_AT(checker, rule, __LINE__)
#else
#define VOR_CHECK_MAIN_THREAD(rule) \
  do {                              \
  } while (0)
#define VOR_CHECK_OFF_MAIN_THREAD(rule) \
  do {                                  \
  } while (0)
#define VOR_CHECK_SEQUENCE(checker, rule) \
  do {                                    \
    (void)sizeof(checker);                \
  } while (0)
#define VOR_CHECK_SEQUENCE_SCOPE(checker, rule) VOR_CHECK_SEQUENCE(checker, rule)
#endif
