// SIGINT and SIGTERM for the whole `vorland` process. They are held blocked in every
// thread from the first line of main and taken by one watcher thread from a signal
// descriptor: a handler would run in whichever thread the kernel picked, and a thread
// parked inside a library may not run it for a long time.
//
// While a run is on (a RunScope lives), the first signal asks the run to stop, as a
// "terminate" event does, and is remembered for its exit status. Any other signal (a
// second one, or one before the run starts or after it ended, in the exit wait) ends the
// process at once, by the signal's own action, after a line on standard error.
//
// Threads: `watch` on the main thread before any other thread exists; the rest on any.
// `stop` runs on the watcher's thread and must not block.
#pragma once

#include <functional>
#include <string>

namespace vor::interrupts {

// Blocks both signals in the calling thread, and so in every thread it starts, and
// starts the watcher for the rest of the process. Without a signal descriptor the
// signals keep their default action. Later calls do nothing.
void watch();

class RunScope {
 public:
  explicit RunScope(std::function<void()> stop);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  // The signal that asked this run to stop, or 0.
  int caught() const;
};

// "SIGINT", "SIGTERM", or "signal N".
std::string name(int sig);

}  // namespace vor::interrupts
