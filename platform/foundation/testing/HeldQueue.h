#pragma once

#include <cstddef>
#include <future>
#include <limits>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"

namespace vor {

// A bounded queue with places taken by tasks that wait on one gate: what the next caller
// meets behind a burst. Every place by default, or `places` of them, more with `holdOne`.
// The gate opens on `open()` or at the end of the scope, which then waits for the global
// queues to go idle, so no held task outlives the test.
class HeldQueue {
 public:
  explicit HeldQueue(BoundedQueue& queue, size_t places = std::numeric_limits<size_t>::max()) : queue_(queue) {
    while (held_ < places && holdOne()) {
    }
  }
  ~HeldQueue() {
    open();
    (void)waitGlobalQueuesIdle(kTestHangBound);
  }
  HeldQueue(const HeldQueue&) = delete;
  HeldQueue& operator=(const HeldQueue&) = delete;

  // One more place taken; false when the queue had none left.
  bool holdOne() {
    if (!queue_.tryAsync([gate = gate_] { (void)gate.wait_for(kTestHangBound); })) return false;
    ++held_;
    return true;
  }
  // The places taken: the queue's capacity when nothing else held one.
  size_t held() const { return held_; }
  void open() {
    if (opened_) return;
    opened_ = true;
    open_.set_value();
  }

 private:
  BoundedQueue& queue_;
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
  size_t held_ = 0;
  bool opened_ = false;
};

}  // namespace vor
