#include "core/engine/LMRFeatureManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/base/LMRPageSink.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/MainLoopFixture.h"
#include "runtime/NSString.h"

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

std::vector<std::string> gEvents;
// Where each plugin's life cycle ran: its creation and `onCreate`.
std::vector<std::thread::id> gCreatedOn;

class CoreTestPlugin : public KXPlugin {
  RT_DECLARE(CoreTestPlugin)

  void initWithWebView(LMRHostFrame* frame, LMRHostApp* context) override {
    KXPlugin::initWithWebView(frame, context);
    gCreatedOn.push_back(std::this_thread::get_id());
  }
  void onCreate() override {
    gCreatedOn.push_back(std::this_thread::get_id());
    gEvents.push_back("create " + JSFrameContextID());
  }
  void onDestroy() override { gEvents.push_back("destroy " + JSFrameContextID()); }
  void onAppFrameWillClose(LMRCoreAppFrame* frame) override {
    gEvents.push_back("willClose " + frame->frameID() + " heard by " + JSFrameContextID());
  }
  void onAppFrameDidShow(LMRCoreAppFrame* frame) override {
    gEvents.push_back("didShow " + frame->frameID() + " heard by " + JSFrameContextID());
  }
  void onAppFrameDidHidden(LMRCoreAppFrame* frame) override {
    gEvents.push_back("didHide " + frame->frameID() + " heard by " + JSFrameContextID());
  }

  void echo(KXMethod* m) {
    std::string cb = callbackIdOf(m->getArgumentAtIndex(0));
    const vor::Json* v = m->getArgumentAtIndex(1);
    toSucessCallback(cb, {{"echo", v ? *v : vor::Json("absent")}});
  }
  void later(KXMethod* m) {
    std::string cb = callbackIdOf(m->getArgumentAtIndex(0));
    rt::Ref<CoreTestPlugin> self(this);
    std::thread([self, cb] { self->toErrorCallback(cb, -4); }).join();
  }
  void fail(KXMethod* m) { toErrorCallback(callbackIdOf(m->getArgumentAtIndex(0)), -4); }
  rt::Ref<rt::Object> count(KXMethod* m) { return LMRPluginResult::resultWithInt(static_cast<int64_t>(m->argumentCount())); }
  rt::Ref<rt::Object> nothing(KXMethod*) { return nullptr; }
  rt::Ref<rt::Object> null(KXMethod*) { return LMRPluginResult::resultWithNull(); }
  void boom(KXMethod*) { throw std::runtime_error("broken"); }
  int notAnAction(int x) { return x; }
  // The action shape in the encoding ("v@:@"), but not the call as parameter.
  void takesAnyObject(rt::Object*) { gEvents.push_back("takesAnyObject"); }
  rt::Ref<rt::Object> takesAString(NSString* s) { return s; }
};

RT_DEFINE(CoreTestPlugin, KXPlugin, [](auto& b) {
  b.template method<&CoreTestPlugin::echo>("echo:")
      .template method<&CoreTestPlugin::later>("later:")
      .template method<&CoreTestPlugin::fail>("fail:")
      .template method<&CoreTestPlugin::count>("count:")
      .template method<&CoreTestPlugin::nothing>("nothing:")
      .template method<&CoreTestPlugin::null>("null:")
      .template method<&CoreTestPlugin::boom>("boom:")
      .template method<&CoreTestPlugin::notAnAction>("notAnAction:")
      .template method<&CoreTestPlugin::takesAnyObject>("takesAnyObject:")
      .template method<&CoreTestPlugin::takesAString>("takesAString:");
})

// A plugin below another: it keeps the base's actions, adds one, and registers the name
// of one of them for a method of another shape, which hides the base's.
class CoreTestSubPlugin : public CoreTestPlugin {
  RT_DECLARE(CoreTestSubPlugin)

  int countAsInt(int x) { return x; }
  rt::Ref<rt::Object> extra(KXMethod*) { return LMRPluginResult::resultWithInt(7); }
};

RT_DEFINE(CoreTestSubPlugin, CoreTestPlugin, [](auto& b) {
  b.template method<&CoreTestSubPlugin::countAsInt>("count:").template method<&CoreTestSubPlugin::extra>("extra:");
})

class LMRFeatureManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gEvents.clear();
    gCreatedOn.clear();
    sink_ = std::make_shared<LMRRecordingPageSink>();
    ctx_ = rt::make<LMRAppContext>();
    ctx_->setPageSink(sink_);
    ctx_->appInfo()->setAppID("app");
    auto list = LMRFeatureList::fromManifest(vor::Json::parse(
        R"({"features":{"Test":"CoreTestPlugin","Ghost":"NoSuchClass","Base":"KXPlugin"}})"));
    ctx_->setFeatureList(list.value());
    ctx_->mainFrame();
    ctx_->appWindow()->createFrame("second", "second");
  }
  void TearDown() override {
    ctx_->close();
  }

  vor::Result<std::optional<std::string>> call(const std::string& feature, const std::string& action,
                                               std::optional<vor::Json> args, const std::string& webview = "app") {
    // As a synchronous page call: a synchronous action answers where it is called.
    // Guarded: called from a page thread, the reply may come from the main thread meanwhile.
    struct Reply {
      std::mutex m;
      std::optional<LMRCallResult> result;
    };
    auto r = std::make_shared<Reply>();
    LMRCallDispatcher::dispatch(ctx_, {feature, action, std::move(args), webview, LMRCallMode::Sync, "a test"},
                                [r](LMRCallResult result) {
                                  std::lock_guard<std::mutex> g(r->m);
                                  r->result = std::move(result);
                                });
    std::lock_guard<std::mutex> g(r->m);
    if (!r->result) return std::optional<std::string>();  // it runs on the main thread later
    return *r->result;
  }

  std::shared_ptr<LMRRecordingPageSink> sink_;
  rt::Ref<LMRAppContext> ctx_;
};

TEST_F(LMRFeatureManagerTest, AsynchronousActionsAnswerTheirOwnWebView) {
  ASSERT_TRUE(call("Test", "echo", vor::Json::array({"cb1", 5})).ok());
  ASSERT_TRUE(call("Test", "echo:", vor::Json::array({"cb2"}), "second").ok());
  ASSERT_TRUE(call("Test", "echo", vor::Json::array({"cb3", nullptr})).ok());
  auto answers = sink_->answers();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].webview, "app");
  EXPECT_EQ(answers[0].text, R"({"status":1,"message":{"echo":5},"keepCallback":false})");
  EXPECT_EQ(answers[1].webview, "second");
  EXPECT_EQ(answers[1].message, vor::Json({{"echo", "absent"}}));
  EXPECT_EQ(answers[2].message, vor::Json({{"echo", nullptr}}));  // null stays null
  // One plugin per feature and web view.
  EXPECT_EQ(gEvents, (std::vector<std::string>{"create app", "create second"}));
}

TEST_F(LMRFeatureManagerTest, AnswersFromAnotherThreadAreDelivered) {
  ASSERT_TRUE(call("Test", "later", vor::Json::array({"cb"})).ok());
  auto answers = sink_->answersFor("cb");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_NE(answers[0].thread, std::this_thread::get_id());
  EXPECT_EQ(answers[0].message, vor::Json({{"code", -4}, {"message", "File not found"}}));
}

// An error the call cannot hear, for want of a callback id, is said as the call's own
// refused argument rather than dropped.
TEST_F(LMRFeatureManagerTest, AnErrorWithNoCallbackToGoToIsSaid) {
  const std::string error = R"({"code":-4,"message":"File not found"})";
  struct Case {
    vor::Json args;
    std::vector<std::string> said;
  } cases[] = {
      {vor::Json::array({"cb"}), {}},
      {vor::Json::array(), {"Test.fail (a test): its error answer " + error + " has no callback id to go to"}},
      {vor::Json::array({7}),
       {"Test.fail (a test): argument 1 must be a callback id (text), not a number; nothing is answered",
        "Test.fail (a test): its error answer " + error + " has no callback id to go to"}},
  };
  for (const Case& c : cases) {
    sink_->clear();
    ASSERT_TRUE(call("Test", "fail", c.args).ok());
    std::vector<std::string> said;
    for (const LMRPageError& e : sink_->pageErrors()) said.push_back(e.text);
    EXPECT_EQ(said, c.said) << c.args.dump();
    EXPECT_EQ(sink_->answers().size(), c.said.empty() ? 1u : 0u) << c.args.dump();
  }
}

TEST_F(LMRFeatureManagerTest, SynchronousResultsKeepNoValueApartFromNull) {
  EXPECT_EQ(call("Test", "count", vor::Json::array({1, 2, 3})).value(), "3");
  EXPECT_EQ(call("Test", "count", std::nullopt).value(), "0");
  EXPECT_EQ(call("Test", "nothing", std::nullopt).value(), std::nullopt);
  EXPECT_EQ(call("Test", "null", std::nullopt).value(), "null");
}

TEST_F(LMRFeatureManagerTest, RefusedCallsSayWhyAndChangeNothing) {
  struct Case {
    std::string feature, action, webview, error;
  } cases[] = {
      {"Nope", "echo", "app", "feature \"Nope\" is not configured"},
      {"Ghost", "echo", "app", "class \"NoSuchClass\" of feature \"Ghost\" is not a plugin"},
      {"Test", "missing", "app", "feature \"Test\" has no action \"missing\""},
      {"Test", "echo", "nowhere", "no web view \"nowhere\""},
      // Only the plugin's own actions are reachable, never the root's methods or
      // methods without the action shape.
      {"Test", "respondsToSelector", "app", "feature \"Test\" has no action \"respondsToSelector\""},
      {"Test", "isKindOfClass", "app", "feature \"Test\" has no action \"isKindOfClass\""},
      {"Test", "notAnAction", "app", "feature \"Test\" has no action \"notAnAction\""},
      // Registered for the core (a console message, a text), not taking the call.
      {"Test", "takesAnyObject", "app", "feature \"Test\" has no action \"takesAnyObject\""},
      {"Test", "takesAString", "app", "feature \"Test\" has no action \"takesAString\""},
      {"Base", "echo", "app", "class \"KXPlugin\" of feature \"Base\" is not a plugin"},
  };
  for (const Case& c : cases) {
    auto r = call(c.feature, c.action, vor::Json::array({"cb"}), c.webview);
    ASSERT_FALSE(r.ok()) << c.action;
    EXPECT_EQ(r.error().message, c.error);
  }
  EXPECT_TRUE(ctx_->feature()->allPlugins().empty());
  EXPECT_TRUE(sink_->answers().empty());
}

// A source's verdict on its caller travels in the call: a refused caller's call is
// refused by the dispatcher, with the verdict's text, before anything is looked up.
TEST_F(LMRFeatureManagerTest, ACallerItsSourceRefusedRunsNothing) {
  const std::string why = "a page at \"https://elsewhere.example/\" is not the application's";
  struct Case {
    std::string feature, action;
    LMRCallMode mode;
  } cases[] = {
      {"Test", "echo", LMRCallMode::Async},
      {"Test", "count", LMRCallMode::Sync},
      {"Nope", "echo", LMRCallMode::Sync},  // the caller first, then the feature
  };
  for (const Case& c : cases) {
    std::optional<LMRCallResult> result;
    LMRCallDispatcher::dispatch(ctx_, {c.feature, c.action, vor::Json::array({"cb"}), "app", c.mode,
                                       LMRCaller("https://elsewhere.example/", why)},
                                [&](LMRCallResult r) { result = std::move(r); });
    // Refused before it is routed: the reply comes at once, on the calling thread.
    ASSERT_TRUE(result.has_value()) << c.action;
    ASSERT_FALSE(result->ok()) << c.action;
    EXPECT_EQ(result->error().code, LMRCallDispatcher::kRefusedCaller);
    EXPECT_EQ(result->error().message, why);
  }
  EXPECT_TRUE(ctx_->feature()->allPlugins().empty());
  EXPECT_TRUE(sink_->answers().empty());
}

// The actions of a feature are its class's and its bases' below KXPlugin, the nearest
// class's registration of a name counting; the page may end the name with ":". A feature
// list put in place later is read afresh.
TEST_F(LMRFeatureManagerTest, ActionsAreTheNearestClassRegistrations) {
  struct Case {
    std::string feature, action;
    std::optional<std::string> error;
  };
  const Case before[] = {
      {"Test", "count", std::nullopt},
      {"Test", "count:", std::nullopt},
      {"Test", "count::", "feature \"Test\" has no action \"count::\""},
      {"Test", "extra", "feature \"Test\" has no action \"extra\""},
  };
  const Case after[] = {
      {"Test", "extra", std::nullopt},
      {"Test", "extra:", std::nullopt},
      {"Test", "null", std::nullopt},  // the base's
      {"Test", "count", "feature \"Test\" has no action \"count\""},
      {"Test", "count:", "feature \"Test\" has no action \"count:\""},
      {"Base", "echo", "feature \"Base\" is not configured"},
  };
  auto check = [&](const Case& c) {
    auto r = call(c.feature, c.action, vor::Json::array({"cb"}));
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.action;
      EXPECT_EQ(r.error().message, *c.error);
    } else {
      EXPECT_TRUE(r.ok()) << c.action << ": " << r.error().message;
    }
  };
  for (const Case& c : before) check(c);
  ctx_->feature()->destroyAll();
  ctx_->setFeatureList(LMRFeatureList::fromManifest(vor::Json::parse(R"({"features":{"Test":"CoreTestSubPlugin"}})")).value());
  for (const Case& c : after) check(c);
}

// Whoever calls, an action that returns nothing runs on the main thread, so it never
// races the plugin's other actions; a synchronous one runs where it is called.
TEST_F(LMRFeatureManagerTest, AsynchronousActionsRunOnTheMainThreadWhoeverCalls) {
  vor::ScopedMainLoop loop;
  std::optional<std::string> asyncResult = std::string("unset");
  std::optional<std::string> syncResult;
  std::thread::id caller;
  std::atomic<bool> done{false};
  std::thread page([&] {
    caller = std::this_thread::get_id();
    auto r = call("Test", "echo", vor::Json::array({"cb", 1}));
    if (r) asyncResult = r.value();
    // The first call of the feature: its plugin is made on the main thread, which the
    // test serves meanwhile.
    auto s = call("Test", "count", vor::Json::array({1, 2}));
    if (s) syncResult = s.value();
    done = true;
  });
  EXPECT_TRUE(loop.loop().runUntil([&] { return done.load(); }, kHangBound));
  page.join();
  EXPECT_EQ(asyncResult, std::nullopt);
  EXPECT_EQ(syncResult, "2");
  loop.loop().runUntilIdle();
  auto answers = sink_->answersFor("cb");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].thread, std::this_thread::get_id());
  EXPECT_NE(answers[0].thread, caller);
}

// A plugin's life cycle runs on the main thread (KXPlugin.h): a first synchronous call
// from the page thread has the main thread create the plugin, and later calls find it
// without the main thread.
TEST_F(LMRFeatureManagerTest, APageThreadsFirstCallHasThePluginCreatedOnTheMainThread) {
  vor::ScopedMainLoop loop;
  std::optional<std::string> first, second;
  std::atomic<bool> done{false};
  std::thread page([&] {
    if (auto r = call("Test", "count", vor::Json::array({1}))) first = r.value();
    done = true;
  });
  EXPECT_TRUE(loop.loop().runUntil([&] { return done.load(); }, kHangBound));
  page.join();
  std::thread([&] {
    if (auto r = call("Test", "count", vor::Json::array({1, 2}))) second = r.value();
  }).join();
  EXPECT_EQ(first, "1");
  EXPECT_EQ(second, "2");
  EXPECT_EQ(gEvents, (std::vector<std::string>{"create app"}));
  EXPECT_EQ(gCreatedOn, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

// The end of a run drops the creation unrun: the waiting call gets an error at once.
TEST_F(LMRFeatureManagerTest, ACreationTheMainLoopDropsFailsTheCallRatherThanHangingIt) {
  vor::ScopedMainLoop loop;
  vor::Result<std::optional<std::string>> r = std::optional<std::string>();
  loop.loop().discardPendingWork();  // what the loop then holds is the creation
  std::thread page([&] { r = call("Test", "count", vor::Json::array()); });
  const auto deadline = std::chrono::steady_clock::now() + kHangBound;
  while (loop.loop().pendingCountForTesting() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  loop.loop().discardPendingWork();
  page.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "the application is not running");
  EXPECT_TRUE(ctx_->feature()->allPlugins().empty());
  EXPECT_TRUE(gCreatedOn.empty());
}

TEST_F(LMRFeatureManagerTest, AThrowingActionBecomesAnError) {
  auto r = call("Test", "boom", vor::Json::array());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("broken"), std::string::npos);
}

// Every plugin hears the close (its work may hang on that web view); only the closing
// frame's own plugins are destroyed.
TEST_F(LMRFeatureManagerTest, ClosingAFrameTellsEveryPluginAndDropsOnlyItsOwn) {
  ASSERT_TRUE(call("Test", "echo", vor::Json::array()).ok());
  ASSERT_TRUE(call("Test", "echo", vor::Json::array(), "second").ok());
  gEvents.clear();
  EXPECT_TRUE(ctx_->appWindow()->closeFrame("second"));
  EXPECT_EQ(gEvents, (std::vector<std::string>{"willClose second heard by app", "willClose second heard by second",
                                               "destroy second"}));
  EXPECT_EQ(ctx_->appWindow()->getFrameByID("second"), nullptr);
  EXPECT_EQ(ctx_->feature()->allPlugins().size(), 1u);
  EXPECT_FALSE(ctx_->appWindow()->closeFrame("second"));
}

// Hiding and showing reach every plugin as a close does: another page's work may sit
// in that web view.
TEST_F(LMRFeatureManagerTest, ShowingOrHidingAFrameTellsEveryPlugin) {
  ASSERT_TRUE(call("Test", "echo", vor::Json::array()).ok());
  ASSERT_TRUE(call("Test", "echo", vor::Json::array(), "second").ok());
  gEvents.clear();
  LMRAppWindow* window = ctx_->appWindow();
  rt::Ref<LMRCoreAppFrame> second = window->getFrameByID("second");
  window->showFrame(second.get());
  window->tellPluginsShown(second.get(), false);
  EXPECT_EQ(gEvents, (std::vector<std::string>{"didShow second heard by app", "didShow second heard by second",
                                               "didHide second heard by app", "didHide second heard by second"}));
}

TEST_F(LMRFeatureManagerTest, PluginLookupByNameOutsideACallUsesTheMainFrame) {
  EXPECT_EQ(ctx_->feature()->getPluginObjFromName("Test")->JSFrameContextID(), "app");
  EXPECT_EQ(ctx_->feature()->getPluginObjFromName("Nope"), nullptr);
}

}  // namespace
