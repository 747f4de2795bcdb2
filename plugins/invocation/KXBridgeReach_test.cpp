// What pages reach through the bridge: the core, plugins and views are refused with a
// text naming what was refused; the value classes and the default application's lines
// still work; calls run on the main thread whoever makes them.
#include "plugins/invocation/KXBridgeReach.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "core/app/LMRCore.h"
#include "platform/foundation/testing/HangBound.h"
#include "plugins/invocation/testing/BridgeCallMaker.h"
#include "plugins/invocation/testing/BridgeFixture.h"
#include "runtime/Class.h"
#include "runtime/Runtime.h"

// A reachable class whose superclass is not: what it inherits stays out of reach.
class ReachHiddenBase : public rt::Object {
  RT_DECLARE(ReachHiddenBase)
 public:
  int32_t secret() { return 7; }
};
class ReachShownLeaf : public ReachHiddenBase {
  RT_DECLARE(ReachShownLeaf)
 public:
  int32_t open() { return 8; }
};
RT_DEFINE(ReachHiddenBase, rt::Object, [](auto& b) { b.template method<&ReachHiddenBase::secret>("secret"); })
RT_DEFINE(ReachShownLeaf, ReachHiddenBase, [](auto& b) { b.template method<&ReachShownLeaf::open>("open"); })

namespace {

// Bounds a hang of another thread, never a speed: a loaded machine may leave a thread
// unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

[[maybe_unused]] const bool kLeafBridgeable = KXBridgeReach::declareBridgeable("ReachShownLeaf");

using vor::Json;

class BridgeReach : public BridgeFixture {
 protected:
  std::string keyOf(const Json& form) { return form.is_object() ? form.value("value", std::string()) : std::string(); }
};

TEST_F(BridgeReach, CoreAndPluginClassesAreRefusedByName) {
  // A plugin stays out of reach even when something declares it.
  KXBridgeReach::declareBridgeable("KXInvocation");
  std::string leaf = keyOf(make("ReachShownLeaf"));
  ASSERT_FALSE(leaf.empty());
  EXPECT_EQ(sync("__exec", {leaf, "open", Json::array()}), (Json{{"type", "basic"}, {"value", 8}}));
  std::string data = keyOf(make("NSMutableData"));
  ASSERT_FALSE(data.empty());
  struct Case {
    const char* action;
    Json args;
    const char* named;  // what the refusal names
  };
  const Case cases[] = {
      {"invoke", {"LMRCore", "destoryEngine", Json::array()}, "LMRCore"},
      {"__execStatic", {"LMRCore", "destoryEngine", Json::array()}, "LMRCore"},
      {"__newObject", {"KXInvocation"}, "KXInvocation"},
      {"__newObject", {"KXPlugin"}, "KXPlugin"},
      {"__Instance", {"p1", "KXInvocation"}, "KXInvocation"},
      {"import", {"LMRCore"}, "LMRCore"},
      {"__inheritList", {"LMRAppContext"}, "LMRAppContext"},
      {"__newObject", {"LMRAppWindow"}, "LMRAppWindow"},
      {"__newObject", {"LMRFeatureManager"}, "LMRFeatureManager"},
      {"__newObject", {"UIView"}, "UIView"},
      {"__newObject", {"NSObject"}, "NSObject"},
      // Reachable objects keep what they inherit from unreachable classes out of reach.
      {"__newObject", {"ReachHiddenBase"}, "ReachHiddenBase"},
      {"__exec", {leaf, "secret", Json::array()}, "secret of ReachHiddenBase"},
      {"__quibGetAttribute", {leaf, "secret"}, "secret of ReachHiddenBase"},
      // Native addresses cross in neither direction.
      {"__exec", {data, "mutableBytes", Json::array()}, "mutableBytes answers a native address"},
      {"__quibGetAttribute", {data, "bytes"}, "bytes answers a native address"},
      {"__exec", {data, "appendBytes:length:", {{{"type", "string"}, {"value", "x"}}, {{"type", "number"}, {"value", 4096}}}},
       "appendBytes:length: takes a native address"},
      {"invoke", {"NSData", "dataWithBytes:length:", {{{"type", "null"}}, {{"type", "number"}, {"value", 8}}}},
       "dataWithBytes:length: takes a native address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.args.dump());
    Json got = sync(c.action, c.args);
    ASSERT_TRUE(got.is_object()) << got.dump();
    EXPECT_EQ(got["type"], "error");
    EXPECT_NE(got.value("value", std::string()).find(c.named), std::string::npos) << got.dump();
  }
  EXPECT_NE(app.core(), nullptr);  // the engine still runs
  EXPECT_EQ(bridge()->objectForKey("p1"), nullptr);
}

TEST_F(BridgeReach, ValueClassesAndTheDefaultApplicationsLinesStillWork) {
  // The default application's start lines: a data object, its length set and read.
  Json data = make("NSMutableData");
  ASSERT_EQ(data["className"], "NSMutableData");
  std::string key = keyOf(data);
  EXPECT_EQ(sync("__quibSetAttribute", {key, "length", {{{"type", "number"}, {"value", 8}}}}), Json(nullptr));
  EXPECT_EQ(sync("__quibGetAttribute", {key, "length"}), (Json{{"type", "basic"}, {"value", 8}}));
  EXPECT_TRUE(sync("import", {"NSMutableData"})["InstanceMethod"].is_array());
  EXPECT_EQ(sync("__inheritList", {"NSMutableArray"})[0], "NSMutableArray");

  std::string list = keyOf(make("NSMutableArray"));
  EXPECT_EQ(sync("__exec", {list, "addObject:", {{{"type", "string"}, {"value", "a"}}}}), Json(nullptr));
  EXPECT_EQ(sync("__exec", {list, "count", Json::array()}), (Json{{"type", "basic"}, {"value", 1}}));
  // Root-class methods answer on every reachable object, the web view's too.
  std::string webview = keyOf(sync("currentWebview", Json::array()));
  EXPECT_EQ(sync("__exec", {webview, "description", Json::array()})["type"], "basic");
  // A class object a page obtains is held to its class's reach.
  std::string cls = keyOf(sync("__exec", {list, "class", Json::array()}));
  EXPECT_EQ(sync("__exec", {cls, "description", Json::array()})["type"], "basic");
  // A feature's declared class (the test probes) is reachable.
  EXPECT_EQ(sync("__exec", {keyOf(make("BridgeProbe")), "yes", Json::array()}), (Json{{"type", "basic"}, {"value", true}}));

  for (const char* name : {"NSString", "NSMutableData", "JSImplements", "UIAlertView"}) {
    EXPECT_FALSE(KXBridgeReach::refusalOfClass(rt::getClass(name))) << name;
  }
}

// A synchronous call arrives on the page thread; what it calls runs on the main thread,
// which it waits for.
TEST_F(BridgeReach, SynchronousCallsFromThePageThreadRunOnMain) {
  std::string probe = keyOf(make("BridgeProbe"));
  auto a = app.app();
  std::atomic<bool> done{false};
  std::optional<LMRCallResult> result;
  std::thread page([&] {
    LMRCallDispatcher::dispatch(a, {"Invocation", "__exec", Json{probe, "onMain", Json::array()}, app.mainFrameID(),
                                    LMRCallMode::Sync, "a test"},
                                [&](LMRCallResult r) { result = std::move(r); });
    done = true;
  });
  auto until = std::chrono::steady_clock::now() + kHangBound;
  while (!done && std::chrono::steady_clock::now() < until) {
    app.loop().runUntilIdle();
    std::this_thread::yield();
  }
  page.join();
  ASSERT_TRUE(result && result->ok());
  ASSERT_TRUE(result->value());
  EXPECT_EQ(Json::parse(*result->value()), (Json{{"type", "basic"}, {"value", true}}));
}

// Hostile calls made by a seeded generator (fuzz/fuzz_bridge.cpp makes them from a
// fuzzer's input): whatever they name, the process stays whole (the sanitizer passes
// check memory), every answer is JSON, and the engine still runs.
class SeededChoices : public BridgeCallMaker::Choices {
 public:
  explicit SeededChoices(uint64_t seed) : random_(seed) {}
  bool more() override { return true; }
  uint64_t below(uint64_t n) override { return random_() % n; }
  std::string text(size_t maxLength) override {
    static constexpr std::string_view kLetters{"ab:_ native_1\0NSxZ", 18};
    std::string s(random_() % (maxLength + 1), ' ');
    for (char& c : s) c = kLetters[random_() % kLetters.size()];
    return s;
  }

 private:
  std::mt19937_64 random_;
};

TEST_F(BridgeReach, GeneratedHostileCallsLeaveTheProcessWhole) {
  BridgeCallMaker maker;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    SeededChoices in(seed);
    for (int i = 0; i < 150; ++i) {
      auto call = maker.next(in, app.mainFrameID());
      SCOPED_TRACE(call.action + " " + call.args.dump(-1, ' ', false, Json::error_handler_t::replace));
      auto r = app.call("Invocation", call.action, call.args, true);
      if (r && r.value()) {
        Json j = Json::parse(*r.value(), nullptr, false);
        ASSERT_TRUE(!j.is_discarded() || *r.value() == "undefined") << *r.value();
        maker.heard(j);
      }
      ASSERT_NE(app.core(), nullptr);
    }
  }
}

}  // namespace
