#pragma once

#include <future>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"

namespace vor {

// A bounded queue with every place taken by a task that waits on one gate: what the next
// caller meets behind a burst. The gate opens on `open()` or at the end of the scope,
// which then waits for the global queues to go idle, so no held task outlives the test.
class HeldQueue {
 public:
  explicit HeldQueue(BoundedQueue& queue) {
    while (queue.tryAsync([gate = gate_] { (void)gate.wait_for(kTestHangBound); })) ++held_;
  }
  ~HeldQueue() {
    open();
    (void)waitGlobalQueuesIdle(kTestHangBound);
  }
  HeldQueue(const HeldQueue&) = delete;
  HeldQueue& operator=(const HeldQueue&) = delete;

  // The tasks that took a place: the queue's capacity when nothing else held one.
  size_t held() const { return held_; }
  void open() {
    if (opened_) return;
    opened_ = true;
    open_.set_value();
  }

 private:
  std::promise<void> open_;
  std::shared_future<void> gate_ = open_.get_future().share();
  size_t held_ = 0;
  bool opened_ = false;
};

}  // namespace vor
