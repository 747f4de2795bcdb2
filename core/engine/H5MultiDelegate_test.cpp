#include "core/engine/H5MultiDelegate.h"

#include <gtest/gtest.h>

#include "core/engine/KXPlugin.h"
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

class ShowListenerForTesting : public KXPlugin {
  RT_DECLARE(ShowListenerForTesting)
 public:
  ShowListenerForTesting() = default;
  void onAppFrameDidShow(LMRCoreAppFrame* f) override { seen.push_back("show " + f->frameID()); }
  void onAppFrameDidHidden(LMRCoreAppFrame* f) override { seen.push_back("hide " + f->frameID()); }
  std::vector<std::string> seen;
};

}  // namespace

RT_DEFINE(KeyListenerForTesting, rt::Object, [](auto& b) {
  b.template method<&KeyListenerForTesting::canHandleKeyEvent>("canHandleKeyEvent:")
      .template method<&KeyListenerForTesting::handleKeyEvent>("handleKeyEvent:withArgs:");
})
RT_DEFINE(ShowListenerForTesting, KXPlugin, [](auto&) {})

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
  EXPECT_EQ(frame->keyEventDelegate()->delegates().size(), 5u);
  EXPECT_TRUE(frame->dispatchKeyEvent(0, "back", nullptr));
  EXPECT_EQ(declines->asked, std::vector<std::string>{"back"});
  EXPECT_TRUE(declines->handledTypes.empty());
  EXPECT_EQ(fails->handledTypes, std::vector<int64_t>{0});
  EXPECT_EQ(takes->handledTypes, std::vector<int64_t>{0});
  EXPECT_TRUE(never->asked.empty());

  frame->keyEventDelegate()->removeDelegate(takes.get());
  never = nullptr;  // a delegate that goes leaves the list
  EXPECT_FALSE(frame->dispatchKeyEvent(0, "back", nullptr));
  EXPECT_EQ(frame->keyEventDelegate()->delegates().size(), 3u);
}

TEST_F(FrameDelegatesTest, ShowDelegatesHearShowAndHide) {
  auto frame = rt::make<LMRCoreAppFrame>("f", "f", nullptr);
  auto a = rt::make<ShowListenerForTesting>();
  auto b = rt::make<ShowListenerForTesting>();
  frame->winContext()->addShowDelegate(a.get());
  frame->winContext()->addShowDelegate(b.get());
  frame->notifyShowDelegates(true);
  frame->winContext()->removeShowDelegate(b.get());
  frame->notifyShowDelegates(false);
  EXPECT_EQ(a->seen, (std::vector<std::string>{"show f", "hide f"}));
  EXPECT_EQ(b->seen, (std::vector<std::string>{"show f"}));
}

}  // namespace
