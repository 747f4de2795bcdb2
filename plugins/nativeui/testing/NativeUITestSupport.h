// A hosted application with the dialog plugin as feature "NativeUI", a key window whose
// root controller the core presents from, and the simulated user's hands; the
// platform's UI and the OS class are put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/engine/KWDeviceOSInfo.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/ui/UISimulatedUser.h"
#include "platform/ui/testing/UIFixture.h"
#include "plugins/nativeui/KXNativeUI.h"

namespace vor {

class NativeUITest : public ::testing::Test {
 protected:
  struct UIReset {
    UIReset() {
      resetUIForTesting();
      KWDeviceOSInfo::setSystemVersion(3);
    }
    ~UIReset() {
      resetUIForTesting();
      KWDeviceOSInfo::setSystemVersion(3);
    }
  };

  NativeUITest() {
    window_->setRootViewController(root_.get());
    window_->makeKeyAndVisible();
    t_.core()->setPersentViewController(root_.get());
    t_.app()->mainFrame();
  }

  // A page call; then the loop runs until idle and the clock past any transition.
  void call(const std::string& action, vor::Json args, std::string webview = {}) {
    auto r = t_.call("NativeUI", action, std::move(args), false, std::move(webview));
    ASSERT_TRUE(r.ok()) << r.error().message;
    settle();
  }
  void settle() {
    t_.loop().runUntilIdle();
    t_.loop().advance(vor::seconds(1));
    t_.loop().runUntilIdle();
  }

  // The dialog on top, or null.
  SimulatedDialog* top() { return SimulatedUser::topDialog(keep_); }
  template <class T>
  T* topAs() {
    SimulatedDialog* d = top();
    return d ? dynamic_cast<T*>(d) : nullptr;
  }
  void tap(int64_t index) {
    SimulatedDialog* d = top();
    ASSERT_NE(d, nullptr) << "no dialog is shown";
    auto r = d->simulateTap(index);
    ASSERT_TRUE(r.ok()) << r.error().message;
    settle();
  }

  rt::Ref<KXNativeUI> plugin() {
    return rt::Ref<KXNativeUI>(dynamic_cast<KXNativeUI*>(t_.app()->feature()->getPluginObjFromName("NativeUI").get()));
  }
  std::vector<LMRPageAnswer> answers(const std::string& cb) { return t_.sink().answersFor(cb); }

  UIReset reset_;
  rt::Ref<UIViewController> root_ = rt::make<UIViewController>();
  rt::Ref<UIWindow> window_ = rt::make<UIWindow>();
  LMRTestApplication t_{vor::Json{{"features", {{"NativeUI", "KXNativeUI"}}}}};
  rt::Ref<rt::Object> keep_;
};

}  // namespace vor
