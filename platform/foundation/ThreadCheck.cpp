/*
 * Reports a broken thread rule and aborts, and keeps the per-thread state the checks read: a count
 * of open unshared builds and the current sequence mark. The scoped classes change that state on
 * construction and undo it on destruction, so they must end on the thread that made them.
 */
#include "platform/foundation/ThreadCheck.h"

#include <cstdio>
#include <cstdlib>

namespace vor {

void threadRuleBroken(const char* rule, const char* function, const char* file, int line) {
  // stdio, not the system log: this must get out even when the log is what broke.
  std::fprintf(stderr, "main-thread rule \"%s\" broken: %s (%s:%d) ran on another thread\n", rule, function, file,
               line);
  // abort need not flush stdio streams.
  std::fflush(stderr);
  std::abort();
}

void offMainRuleBroken(const char* rule, const char* function, const char* file, int line) {
  std::fprintf(stderr, "off-main-thread rule \"%s\" broken: %s (%s:%d) ran on the main thread\n", rule, function, file,
               line);
  std::fflush(stderr);
  std::abort();
}

void sequenceRuleBroken(const char* rule, const char* function, const char* file, int line) {
  std::fprintf(stderr, "sequence rule \"%s\" broken: %s (%s:%d) ran outside the sequence it is bound to\n", rule,
               function, file, line);
  std::fflush(stderr);
  std::abort();
}

namespace {
thread_local int tUnsharedBuilds = 0;
thread_local uintptr_t tSequence = 0;
// Its address tells live threads apart.
thread_local char tThreadMark = 0;
}  // namespace

ScopedUnsharedBuild::ScopedUnsharedBuild() { ++tUnsharedBuilds; }
ScopedUnsharedBuild::~ScopedUnsharedBuild() { --tUnsharedBuilds; }
bool buildingUnshared() { return tUnsharedBuilds > 0; }

// A mark of 0 means no scope is open, so the thread's own address stands in, which is never 0.
uintptr_t currentSequence() { return tSequence != 0 ? tSequence : reinterpret_cast<uintptr_t>(&tThreadMark); }

ScopedSequence::ScopedSequence(const void* sequence) : outer_(tSequence) {
  tSequence = reinterpret_cast<uintptr_t>(sequence);
}

// Restoring the outer mark, not 0, lets scopes nest.
ScopedSequence::~ScopedSequence() { tSequence = outer_; }

}  // namespace vor
