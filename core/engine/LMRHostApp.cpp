#include "core/engine/LMRHostApp.h"

#include <atomic>

#include "platform/ui/UIViewController.h"

namespace {

// Plain pointers, set while the library loads: constant-initialised, so no start-up
// order can read them before they are set.
std::atomic<LMRHostApp::ActiveLookup> gActiveLookup{nullptr};
std::atomic<LMRHostApp::PresenterLookup> gPresenterLookup{nullptr};

}  // namespace

rt::Ref<LMRHostApp> LMRHostApp::activeHost() {
  ActiveLookup lookup = gActiveLookup.load(std::memory_order_acquire);
  return lookup ? lookup() : nullptr;
}

void LMRHostApp::installActiveLookup(ActiveLookup lookup) { gActiveLookup.store(lookup, std::memory_order_release); }

rt::Ref<UIViewController> LMRHostApp::presentingController() {
  PresenterLookup lookup = gPresenterLookup.load(std::memory_order_acquire);
  return lookup ? lookup() : nullptr;
}

void LMRHostApp::installPresenterLookup(PresenterLookup lookup) {
  gPresenterLookup.store(lookup, std::memory_order_release);
}
