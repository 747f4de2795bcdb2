// Test helpers for code that runs on the main run loop.
//
// `ScopedMainLoop` makes the calling thread the main thread, switches the loop to the
// virtual clock and starts from an empty queue; on destruction it drops what is left
// and goes back to the real clock. `MainLoopFixture` is the same as a gtest fixture:
//
//   class MyTest : public vor::MainLoopFixture {};
//   TEST_F(MyTest, Fires) { ...; loop().advance(vor::seconds(2)); ... }
//
// Work that real threads post after the test ended lands in the next test: wait for
// those threads (`waitGlobalQueuesIdle`, joins) before the test returns.
#pragma once

#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"

namespace vor {

class ScopedMainLoop {
 public:
  ScopedMainLoop() {
    RunLoop& l = RunLoop::main();
    l.resetForTesting();
    l.bindToCurrentThreadForTesting();
    l.useVirtualClockForTesting();
  }
  ~ScopedMainLoop() {
    RunLoop& l = RunLoop::main();
    l.resetForTesting();
    l.useRealClockForTesting();
  }
  ScopedMainLoop(const ScopedMainLoop&) = delete;
  ScopedMainLoop& operator=(const ScopedMainLoop&) = delete;

  RunLoop& loop() const { return RunLoop::main(); }
};

class MainLoopFixture : public ::testing::Test {
 protected:
  RunLoop& loop() const { return RunLoop::main(); }

 private:
  ScopedMainLoop scope_;
};

}  // namespace vor
