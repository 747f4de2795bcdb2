/*
 * Pins down the window's threading rule: look-ups work off the main thread, while changes made
 * there stop the program with a message naming the rule and the function. Both tests share a
 * fixture that builds a context and takes its main frame, and both run their calls through a
 * helper thread that is joined before the result is read.
 */
#include "core/app/LMRAppWindow.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "core/app/LMRAppContext.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/engine/LMRFeatureManager.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/foundation/testing/MainLoopFixture.h"

namespace {

// Joins at once, so that plain variables captured by reference can be read afterwards without a
// lock.
void onAnotherThread(const std::function<void()>& fn) { std::thread(fn).join(); }

class LMRAppWindowThreadTest : public vor::MainLoopFixture {
 protected:
  void SetUp() override {
    ctx_ = rt::make<LMRAppContext>();
    ctx_->appInfo()->setAppID("app");
    frame_ = ctx_->mainFrame();
  }
  void TearDown() override { ctx_->close(); }

  rt::Ref<LMRAppContext> ctx_;
  rt::Ref<LMRCoreAppFrame> frame_;
};
using LMRAppWindowThreadDeathTest = LMRAppWindowThreadTest;

// Synchronous page calls read the window on the page thread: the look-ups carry no
// main-thread check.
TEST_F(LMRAppWindowThreadTest, LookUpsRunOnAnyThread) {
  LMRAppWindow* w = ctx_->appWindow();
  // Shown first, since the display look-ups count only frames that are in the view tree.
  w->showFrame(frame_.get());
  int found = 0;
  onAnotherThread([&] {
    found += w->getFrameByID("app") == frame_;
    found += w->getFrameByIDWithOutClosing("app") == frame_;
    found += w->getFrameByName("app") == frame_;
    found += w->getDisplayFrames().size() == 1;
    found += w->getTopWebview() == frame_;
    found += w->getNativeViewById("none") == nullptr;
    found += w->getOpendFrameAllInfo("app").empty();
  });
  EXPECT_EQ(found, 7);
}

TEST_F(LMRAppWindowThreadDeathTest, ChangesOffTheMainThreadStopWithTheRule) {
  if (!vor::kThreadChecksOn) GTEST_SKIP() << "thread checks are compiled out of this build";
  // The "threadsafe" style runs the dying statement in a freshly started process, which suits a
  // statement that creates threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  LMRAppWindow* w = ctx_->appWindow();
  LMRCoreAppFrame* f = frame_.get();
  struct Case {
    std::string rule, function;
    std::function<void()> call;
  } cases[] = {
      {"window manager changes", "createFrame", [&] { w->createFrame("other", "other"); }},
      {"window manager changes", "showFrame", [&] { w->showFrame(f); }},
      {"window manager changes", "closeFrame", [&] { w->closeFrame("app"); }},
      {"window manager changes", "createNativeViewById",
       [&] { w->createNativeViewById("v", std::nullopt, std::nullopt, std::nullopt); }},
      {"plugin life cycle", "tellPluginsShown", [&] { w->tellPluginsShown(f, true); }},
      {"plugin life cycle", "destroyAll", [&] { ctx_->feature()->destroyAll(); }},
  };
  // Each call dies in a child process, so the context here stays usable for the next case.
  for (const Case& c : cases) {
    EXPECT_DEATH(onAnotherThread(c.call), "main-thread rule \"" + c.rule + "\" broken: " + c.function) << c.function;
  }
}

}  // namespace
