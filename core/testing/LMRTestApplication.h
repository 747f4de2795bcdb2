// A hosted application for tests: a temporary application folder (manifest.json with
// the features a test names, www/index.html) and sandbox, the engine initialised on
// it, the main loop on the test thread with the virtual clock, and a recording page
// sink. Everything is undone when it goes.
//
//   LMRTestApplication t({{"features", {{"Cache", "KXCache"}}}});
//   t.call("Cache", "clear", {"cb1"});
//   EXPECT_EQ(t.sink().answersFor("cb1").at(0).message, "sucess");
//
// Header-only; for tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "core/engine/LMRCallDispatcher.h"
#include "core/app/LMRCore.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/base/LMRPageSink.h"
#include "core/base/QXJSON.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/MainLoopFixture.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"

class LMRTestApplication {
 public:
  // Bounds a hang of another thread, never a speed: a loaded machine may leave one
  // unscheduled for many seconds.
  static constexpr auto kHangBound = vor::kTestHangBound;

  // `manifest` entries are added to {"id": "testapp", "name": "Test application"}.
  explicit LMRTestApplication(const vor::Json& manifest = vor::Json::object(),
                              const std::string& indexHtml = "<html><head><title>Test page</title></head></html>",
                              rt::Object* delegate = nullptr)
      : previousSandbox_(vor::Sandbox::root()), sink_(std::make_shared<LMRRecordingPageSink>()) {
    vor::Json m = {{"id", "testapp"}, {"name", "Test application"}};
    for (const auto& [k, v] : manifest.items()) m[k] = v;
    std::filesystem::create_directories(appDir() + "/www");
    std::ofstream(appDir() + "/manifest.json") << qx_JSONFragment(m);
    std::ofstream(appDir() + "/www/index.html") << indexHtml;
    LMRCore::setLaunchConfiguration({appDir(), sandbox(), sink_});
    loaded_ = LMRCore::initEngineWihtOptions(vor::Json::object(), 0, delegate);
  }
  ~LMRTestApplication() {
    LMRCore::destoryEngine();
    (void)LMRCore::waitForBackgroundIdle(kHangBound);
    LMRCore::setLaunchConfiguration({});
    vor::UserDefaults::standard().setStoragePath("");
    KWPathUtil::setRuntimeRoots({});
    vor::Sandbox::restoreRootForTesting(previousSandbox_);
  }
  LMRTestApplication(const LMRTestApplication&) = delete;
  LMRTestApplication& operator=(const LMRTestApplication&) = delete;

  bool loaded() const { return loaded_; }
  rt::Ref<LMRCore> core() const { return LMRCore::Instance(); }
  rt::Ref<LMRAppContext> app() const { return core() ? core()->appManager()->getFirstApp() : nullptr; }
  LMRRecordingPageSink& sink() const { return *sink_; }
  vor::RunLoop& loop() const { return loop_.loop(); }
  std::string appDir() const { return dir_ / "app"; }
  std::string sandbox() const { return dir_ / "sandbox"; }
  std::string mainFrameID() const { return app() ? app()->appInfo()->appID() : std::string(); }

  // A page call as the channel makes it, on this (the main) thread; the loop then runs
  // until it replied and is idle. Errors and synchronous results come back.
  vor::Result<std::optional<std::string>> call(const std::string& feature, const std::string& action,
                                               std::optional<vor::Json> args, bool sync = false,
                                               std::string webview = {}) {
    rt::Ref<LMRAppContext> a = app();
    if (!a) return vor::Error{-1, "no application"};
    if (webview.empty()) webview = mainFrameID();
    a->mainFrame();
    auto r = std::make_shared<std::optional<LMRCallResult>>();
    LMRCallDispatcher::dispatch(a, {feature, action, std::move(args), webview, sync ? LMRCallMode::Sync : LMRCallMode::Async, "a test"},
                                [r](LMRCallResult result) { *r = std::move(result); });
    // An action may hold its reply until work elsewhere is done.
    loop().runUntil([&] { return r->has_value(); }, kHangBound);
    loop().runUntilIdle();
    if (!*r) return vor::Error{-1, "the call did not run"};
    return **r;
  }

 private:
  vor::ScopedMainLoop loop_;
  vor::TempDir dir_;
  std::string previousSandbox_;
  std::shared_ptr<LMRRecordingPageSink> sink_;
  bool loaded_ = false;
};
