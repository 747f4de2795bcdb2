// A hosted application with the "NativeObj" feature, its main frame and content view
// 200 × 300 points in a key window, for the native view plugin's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/app/LMRAppWindow.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/UIFixture.h"
#include "plugins/nativeobj/KXNativeObj.h"

class NativeObjFixture : public ::testing::Test {
 protected:
  // Bounds a hang of another thread, never a speed: a loaded machine may leave one
  // unscheduled for many seconds.
  static constexpr auto kHangBound = vor::kTestHangBound;

  NativeObjFixture() : t_(vor::Json{{"features", {{"NativeObj", "KXNativeObj"}}}}) {
    vor::resetUIForTesting();
    UIScreen::mainScreen()->setScaleForTesting(1);
    window_ = rt::make<UIWindow>();
    window_->makeKeyAndVisible();
    window_->addSubview(appWindow()->contentView());
    appWindow()->contentView()->setFrame(CGRectMake(0, 0, 200, 300));
    frame_ = t_.app()->mainFrame();
    frame_->setFrame(CGRectMake(0, 0, 200, 300));
  }
  ~NativeObjFixture() override {
    window_->setHidden(true);
    vor::resetUIForTesting();
  }

  LMRAppWindow* appWindow() const { return t_.app()->appWindow(); }
  rt::Ref<KXNativeObj> plugin() {
    auto p = t_.app()->feature()->pluginFor("NativeObj", t_.mainFrameID());
    return p ? rt::cast<KXNativeObj>(*p) : nullptr;
  }
  // An asynchronous call, run until the loop is idle.
  void call(const std::string& action, vor::Json args, std::string webview = {}) {
    auto r = t_.call("NativeObj", action, std::move(args), false, std::move(webview));
    ASSERT_TRUE(r.ok()) << r.error().message;
  }
  // A synchronous call's bytes ("no value": nothing).
  std::optional<std::string> sync(const std::string& action, vor::Json args) {
    auto r = t_.call("NativeObj", action, std::move(args), true);
    EXPECT_TRUE(r.ok()) << r.error().message;
    return r.ok() ? *r : std::nullopt;
  }
  // Waits (bounded) for `count` answers on `callback`; background work is real.
  std::vector<LMRPageAnswer> answers(const std::string& callback, size_t count = 1) {
    t_.loop().runUntil([&] { return t_.sink().countFor(callback) >= count; }, kHangBound);
    (void)LMRCore::waitForBackgroundIdle(kHangBound);
    t_.loop().runUntilIdle();
    return t_.sink().answersFor(callback);
  }
  rt::Ref<KXNativeView> view(const std::string& uuid) const { return appWindow()->getNativeViewById(uuid); }

  LMRTestApplication t_;
  rt::Ref<UIWindow> window_;
  rt::Ref<LMRCoreAppFrame> frame_;
};
