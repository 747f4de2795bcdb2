// The core's multicast delegate list: objects told of something in the order they were
// added. Delegates are held weakly (a delegate that goes leaves the list by itself) and
// an object is in the list at most once.
//
// Threads: any; the list is locked, and `enumerateDelegateUsingBlock` calls the block
// on the caller's thread with no lock held, on a copy taken when it starts (a block may
// add or remove delegates).
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "runtime/Class.h"
#include "runtime/Ref.h"

class H5MultiDelegate : public rt::Object {
  RT_DECLARE(H5MultiDelegate)

  H5MultiDelegate() = default;

  void addDelegate(rt::Object* delegate);
  void removeDelegate(rt::Object* delegate);
  // Setting `*stop` ends the walk.
  void enumerateDelegateUsingBlock(const std::function<void(rt::Object* delegate, bool* stop)>& block) const;
  // The live delegates, in order.
  std::vector<rt::Ref<rt::Object>> delegates() const;

 private:
  mutable std::mutex mutex_;
  std::vector<rt::WeakRef<rt::Object>> delegates_;
};
