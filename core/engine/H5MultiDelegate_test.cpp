/*
 * Checks how a frame passes key events along its delegate list, using a listener that records its
 * calls and answers as it is told. A listener is first asked whether it can handle the key, then
 * given the event, and the first to answer true ends the walk.
 */
#include "core/engine/H5MultiDelegate.h"

#include <gtest/gtest.h>

#include "core/web/LMRCoreAppFrame.h"
#include "platform/foundation/testing/MainLoopFixture.h"
#include "runtime/NSString.h"

namespace {

class KeyListenerForTesting : public rt::Object {
  RT_DECLARE(KeyListenerForTesting)
 public:
  KeyListenerForTesting() = default;
  bool canHandleKeyEvent(NSString* name) {
    asked.push_back(name ? name->utf8() : "");
    return can;
  }
  bool handleKeyEvent(int64_t type, rt::Object* args) {
    (void)args;
    handledTypes.push_back(type);
    return handles;
  }
  bool can = true;
  bool handles = true;
  std::vector<std::string> asked;
  std::vector<int64_t> handledTypes;
};

}  // namespace

// Registered by selector name, because the list hands out plain rt::Object references.
RT_DEFINE(KeyListenerForTesting, rt::Object, [](auto& b) {
  b.template method<&KeyListenerForTesting::canHandleKeyEvent>("canHandleKeyEvent:")
      .template method<&KeyListenerForTesting::handleKeyEvent>("handleKeyEvent:withArgs:");
})

namespace {

class FrameDelegatesTest : public vor::MainLoopFixture {};

TEST_F(FrameDelegatesTest, KeyEventsGoToTheFirstDelegateThatHandlesThem) {
  auto frame = rt::make<LMRCoreAppFrame>("f", "f", nullptr);
  auto declines = rt::make<KeyListenerForTesting>();
  declines->can = false;
  auto fails = rt::make<KeyListenerForTesting>();
  fails->handles = false;
  auto takes = rt::make<KeyListenerForTesting>();
  auto never = rt::make<KeyListenerForTesting>();
  auto plain = rt::make<rt::Object>();
  for (rt::Object* d : {static_cast<rt::Object*>(declines.get()), static_cast<rt::Object*>(plain.get()),
                        static_cast<rt::Object*>(fails.get()), static_cast<rt::Object*>(takes.get()),
                        static_cast<rt::Object*>(takes.get()), static_cast<rt::Object*>(never.get())}) {
    frame->keyEventDelegate()->addDelegate(d);
  }
  // Six adds, but `takes` was added twice and is listed once.
  EXPECT_EQ(frame->keyEventDelegate()->delegates().size(), 5u);
  // `declines` is asked but not given the event, `plain` has neither method, `fails` answers
  // false, and `takes` ends the walk before `never` is reached.
  EXPECT_TRUE(frame->dispatchKeyEvent(0, "back", nullptr));
  EXPECT_EQ(declines->asked, std::vector<std::string>{"back"});
  EXPECT_TRUE(declines->handledTypes.empty());
  EXPECT_EQ(fails->handledTypes, std::vector<int64_t>{0});
  EXPECT_EQ(takes->handledTypes, std::vector<int64_t>{0});
  EXPECT_TRUE(never->asked.empty());

  frame->keyEventDelegate()->removeDelegate(takes.get());
  never = nullptr;  // a delegate that goes leaves the list
  EXPECT_FALSE(frame->dispatchKeyEvent(0, "back", nullptr));
  // `declines`, `plain` and `fails` remain; the list's weak reference did not keep `never` alive.
  EXPECT_EQ(frame->keyEventDelegate()->delegates().size(), 3u);
}

}  // namespace
