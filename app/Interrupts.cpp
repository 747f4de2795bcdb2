/*
 * Takes SIGINT and SIGTERM as data read from a descriptor. `watch` blocks both and starts a
 * detached thread, which for each signal either calls the stored stop function or ends the process
 * through `endNow`. RunScope fills and empties that stored state under the same mutex, so the
 * watcher's choice depends on whether a scope is alive and has already caught a signal.
 */
#include "app/Interrupts.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/foundation/Mutex.h"

namespace vor::interrupts {

namespace {

struct State {
  vor::Mutex mutex;
  // The running run's stop, and the signal that called it.
  std::function<void()> stop VOR_GUARDED_BY(mutex);
  int caught VOR_GUARDED_BY(mutex) = 0;
  bool watching VOR_GUARDED_BY(mutex) = false;
};

// Lives as long as the process: the watcher may read it while the process exits.
State& state() {
  static State* const s = new State;
  return *s;
}

sigset_t both() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

[[noreturn]] void endNow(int sig) {
  std::string line = "vorland: ended at once by " + name(sig) + " (exit status " + std::to_string(128 + sig) + ")\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  // The shell's parent sees the signal itself, as from any program it ends.
  ::signal(sig, SIG_DFL);
  // The thread inherited the block set in `watch`; without lifting it, the raised signal would
  // stay pending.
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  std::_Exit(128 + sig);
}

}  // namespace

void watch() {
  State& s = state();
  vor::MutexLock g(s.mutex);
  if (s.watching) return;
  sigset_t set = both();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int fd = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (fd < 0) {
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return;
  }
  s.watching = true;
  std::thread([fd] {
    for (;;) {
      signalfd_siginfo info{};
      ssize_t n = ::read(fd, &info, sizeof info);
      // An interrupted read also gives -1, but falls to the size check below and is tried again.
      if (n < 0 && errno != EINTR) return;
      if (n != static_cast<ssize_t>(sizeof info)) continue;
      int sig = static_cast<int>(info.ssi_signo);
      State& st = state();
      vor::MutexLock lock(st.mutex);
      // The lock stays held through `stop()`, so ~RunScope waits for a running callback and what
      // it captured outlives the call.
      if (!st.stop || st.caught != 0) endNow(sig);
      st.caught = sig;
      st.stop();
    }
  }).detach();
}

RunScope::RunScope(std::function<void()> stop) {
  State& s = state();
  vor::MutexLock g(s.mutex);
  s.stop = std::move(stop);
  s.caught = 0;
}

RunScope::~RunScope() {
  State& s = state();
  vor::MutexLock g(s.mutex);
  s.stop = nullptr;
}

int RunScope::caught() const {
  State& s = state();
  vor::MutexLock g(s.mutex);
  return s.caught;
}

std::string name(int sig) {
  if (sig == SIGINT) return "SIGINT";
  if (sig == SIGTERM) return "SIGTERM";
  return "signal " + std::to_string(sig);
}

}  // namespace vor::interrupts
