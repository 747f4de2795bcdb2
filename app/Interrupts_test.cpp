// The process's SIGINT and SIGTERM: before a run starts and after it ended (the exit
// wait) a signal ends the process at once; during a run the first one asks the run to
// stop and nothing more, and a second one ends the process at once. Each case runs in a
// child process of its own, as the program would.
#include "app/Interrupts.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/foundation/testing/HangBound.h"

namespace {

using vor::interrupts::RunScope;

// Until `done` holds, bounded by a hang bound; then the child ends with `code`, or with
// 9 when it never held.
template <class F>
[[noreturn]] void exitOnceWith(int code, F done) {
  auto end = std::chrono::steady_clock::now() + vor::kTestHangBound;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::_Exit(done() ? code : 9);
}

[[noreturn]] void waitToBeEnded() {
  exitOnceWith(0, [] { return false; });
}

TEST(InterruptsDeathTest, ASignalOutsideARunOrASecondOneEndsTheProcessAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(vor::interrupts::name(sig));
    const std::string said = "vorland: ended at once by " + vor::interrupts::name(sig) + " \\(exit status " +
                             std::to_string(128 + sig) + "\\)";
    // Start-up: no run yet.
    EXPECT_EXIT(
        {
          vor::interrupts::watch();
          ::kill(::getpid(), sig);
          waitToBeEnded();
        },
        ::testing::KilledBySignal(sig), said);
    // The exit wait: the run has ended.
    EXPECT_EXIT(
        {
          vor::interrupts::watch();
          { RunScope run([] {}); }
          ::kill(::getpid(), sig);
          waitToBeEnded();
        },
        ::testing::KilledBySignal(sig), said);
    // During a run: the first asks it to stop, once; the second ends the process.
    EXPECT_EXIT(
        {
          vor::interrupts::watch();
          std::atomic<int> stops{0};
          RunScope run([&] { ++stops; });
          ::kill(::getpid(), sig);
          exitOnceWith(7, [&] { return run.caught() == sig && stops == 1; });
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EXIT(
        {
          vor::interrupts::watch();
          RunScope run([] {});
          ::kill(::getpid(), sig);
          auto end = std::chrono::steady_clock::now() + vor::kTestHangBound;
          while (run.caught() != sig && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          ::kill(::getpid(), sig);
          waitToBeEnded();
        },
        ::testing::KilledBySignal(sig), said);
  }
}

}  // namespace
