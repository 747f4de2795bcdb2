#include "platform/foundation/LibraryStart.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace vor {
namespace {

struct State {
  std::recursive_mutex mutex;
  std::atomic<bool> exiting{false};
  std::function<void()> hook;
};

// Never destroyed: the exit handler and late workers read it until the process is gone.
State& state() {
  static State* s = new State();
  return *s;
}

void onExit() {
  State& s = state();
  std::function<void()> hook;
  {
    std::lock_guard g(s.mutex);
    s.exiting = true;
    hook = std::move(s.hook);
  }
  if (hook) hook();
}

// Registered as the base library starts, hence run late in the exit, yet before the
// loader's own finalisation, which the C library registered first.
const bool registered = [] {
  state();
  return std::atexit(onExit) == 0;
}();

}  // namespace

bool startLibrary(const std::function<void()>& start) {
  (void)registered;
  State& s = state();
  std::lock_guard g(s.mutex);
  if (s.exiting) return false;
  start();
  return true;
}

bool processIsExiting() { return state().exiting; }

void setExitHookForTesting(std::function<void()> hook) {
  State& s = state();
  std::lock_guard g(s.mutex);
  s.hook = std::move(hook);
}

}  // namespace vor
