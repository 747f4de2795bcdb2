// A test fixture for code that uses the UI kernel: the main loop on the virtual clock
// (see MainLoopFixture) and the application, screen and device back to their defaults
// before and after each test.
//
//   class MyTest : public vor::UIFixture {};
//   TEST_F(MyTest, Shows) { auto w = makeKeyWindow(root); ...; loop().runUntilIdle(); }
#pragma once

#include <chrono>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/MainLoopFixture.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"

namespace vor {

inline void resetUIForTesting() {
  UIApplication::sharedApplication()->resetForTesting();
  UIScreen::mainScreen()->resetForTesting();
  UIDevice::currentDevice()->resetForTesting();
}

class UIFixture : public MainLoopFixture {
 protected:
  // Bounds a hang of another thread, never a speed: a loaded machine may leave one
  // unscheduled for many seconds.
  static constexpr auto kHangBound = vor::kTestHangBound;

  UIFixture() { resetUIForTesting(); }
  ~UIFixture() override { resetUIForTesting(); }

  // A screen-sized key window showing `root` (may be null).
  rt::Ref<UIWindow> makeKeyWindow(UIViewController* root) {
    auto w = rt::make<UIWindow>();
    if (root) w->setRootViewController(root);
    w->makeKeyAndVisible();
    return w;
  }

  // Pages that load pictures on workers: the workers' results, what they post back, and
  // the animations that follow, in a few rounds of a second of virtual time.
  void settleWithWorkers() {
    for (int i = 0; i < 3; ++i) {
      vor::waitGlobalQueuesIdle(kHangBound);
      loop().runUntilIdle();
      loop().advance(vor::seconds(1));
      loop().runUntilIdle();
    }
  }
};

}  // namespace vor
