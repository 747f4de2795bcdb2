// Script evaluation in another web view (also waiting for its value from the page
// thread), and messages and module calls to natively rendered pages.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/app/LMRCore.h"
#include "platform/foundation/testing/HangBound.h"
#include "plugins/ui/testing/KXUITestSupport.h"

namespace vor {
namespace {

// Bounds a hang of another thread, never a speed: a loaded machine may leave a thread
// unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

using namespace std::chrono_literals;

// Drives script evaluation, messages and native module calls of the UI plugin between the main
// frame "testapp" and a second web view, "w2". Calls that wait for a script's value go through
// syncFromPageThread, which runs them on a worker while the test thread pumps the loop that
// delivers the script; the other calls run straight on the test thread. The evaluation wait and
// the native module handler are static state shared by the whole process, so the destructor puts
// both back after a test.
class Script : public KXUITest {
 protected:
  Script() {
    w2_ = open("w2");
    advance(0);
  }
  ~Script() override {
    // Without these two resets a 30 ms wait, or a handler that captured a finished test's locals
    // by reference, would carry over into the next test.
    KXUI::setEvalJSSyncWaitForTesting(KXUI::kEvalJSSyncWait);
    LMRCore::setNativeModuleSyncHandler(nullptr);
  }

  // A synchronous call made on a page thread while this (main) thread runs the loop, as
  // the core makes it.
  std::optional<std::string> syncFromPageThread(const std::string& action, Json params,
                                                const std::string& webview = "testapp") {
    rt::Ref<KXUI> p = plugin();
    auto m = rt::make<KXMethod>("UI", "syncExecMethod", Json::array({"UI", action, std::move(params)}), webview, true);
    // The async policy forces a real second thread. A deferred task would never report ready to
    // wait_for, and the call would then run on the main thread, where this action answers "null".
    // The lambda copies both references, so plugin and method live as long as the call.
    auto done = std::async(std::launch::async, [p, m] {
      return LMRPluginResult::bytesOfSyncResult(p->syncExecMethod(m.get()).get());
    });
    auto limit = std::chrono::steady_clock::now() + kHangBound;
    // The worker is blocked until the main loop has run its script, so the loop is pumped between
    // polls of 1 ms. Waiting on the future alone would leave the worker to its own timeout.
    while (done.wait_for(1ms) != std::future_status::ready && std::chrono::steady_clock::now() < limit) {
      t_.loop().runUntilIdle();
    }
    return done.get();
  }

  rt::Ref<LMRCoreAppFrame> w2_;
};

TEST_F(Script, EvalJSSyncAnswersByTheKindOfTheValue) {
  // Stands in for the page: a value paired with an optional error text, chosen by the script's
  // text. An unlisted script such as "nothing" gets a null value without an error, which the
  // caller sees as "undefined".
  w2_->webEngine()->setScriptEvaluatorForTesting(
      [](const std::string& s) -> std::optional<std::pair<Json, std::optional<std::string>>> {
        if (s == "str") return std::pair{Json("abc"), std::nullopt};
        if (s == "num") return std::pair{Json(42.5), std::nullopt};
        if (s == "int") return std::pair{Json(7), std::nullopt};
        if (s == "bool") return std::pair{Json(true), std::nullopt};
        if (s == "arr") return std::pair{Json::array({1, "x"}), std::nullopt};
        if (s == "obj") return std::pair{Json{{"k", 1}}, std::nullopt};
        // Value and error together: the error wins, so "partial" is dropped and the answer is
        // "undefined".
        if (s == "throw") return std::pair{Json("partial"), std::string("ReferenceError")};
        if (s == "42") return std::pair{Json(42), std::nullopt};
        return std::pair{Json(), std::nullopt};
      });
  struct Case {
    Json script;
    std::string result;
  };
  // Answers are JSON text, so a string keeps its quotes. In the last row the script is the number
  // 42: it reaches the evaluator as the text "42", which returns the number 42, written back as
  // 42.
  const std::vector<Case> cases = {
      {"str", "\"abc\""},   {"num", "42.5"},           {"int", "7"},         {"bool", "true"},
      {"arr", "[1,\"x\"]"}, {"obj", "{\"k\":1}"},      {"throw", "undefined"}, {"nothing", "undefined"},
      {42, "42"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(syncFromPageThread("evalJSSync", Json::array({"w2", {c.script}})), c.result) << c.script.dump();
  }
}

TEST_F(Script, EvalJSSyncAnswersNullWithoutEvaluating) {
  rt::Ref<LMRCoreAppFrame> kind4 = window()->createFrame("k4", "");
  kind4->setKind(4);
  struct Case {
    Json params;
    // When true the call is made on the test thread itself, which is also the one that would have
    // to run the script, so waiting there could not succeed.
    bool onMain;
  };
  // Besides the main-thread call, the rows cover an unknown web view, a frame of kind 4, a missing
  // argument array, a null script and an id that is not a string. All give "null", whereas a
  // script that ran without a usable value gives "undefined".
  const std::vector<Case> cases = {
      {Json::array({"w2", {"1+1"}}), true},  {Json::array({"nope", {"1+1"}}), false},
      {Json::array({"k4", {"1+1"}}), false}, {Json::array({"w2"}), false},
      {Json::array({"w2", {nullptr}}), false}, {Json::array({7, {"1+1"}}), false},
  };
  for (const Case& c : cases) {
    auto r = c.onMain ? sync("evalJSSync", c.params) : syncFromPageThread("evalJSSync", c.params);
    EXPECT_EQ(r, "null") << c.params.dump();
  }
  // The answer alone would not show whether a script had been sent and its value ignored, so both
  // existing targets are checked for having received none.
  EXPECT_TRUE(w2_->webEngine()->evaluatedScripts().empty());
  EXPECT_TRUE(kind4->webEngine()->evaluatedScripts().empty());
}

// A script nobody answers costs one wait; its late answer, written after the wait gave
// up, changes nothing (ASan/TSan watch the slot).
TEST_F(Script, EvalJSSyncTimesOutAndALateAnswerIsHarmless) {
  // No evaluator is set in this test, so the script stays unanswered and the short wait runs out.
  KXUI::setEvalJSSyncWaitForTesting(30ms);
  EXPECT_EQ(syncFromPageThread("evalJSSync", Json::array({"w2", {"never()"}})), "undefined");
  // A loaded machine may give up the wait before the main thread has sent the script.
  t_.loop().runUntil([&] { return !t_.sink().scripts().empty(); }, kHangBound);
  auto scripts = t_.sink().scripts();
  ASSERT_FALSE(scripts.empty());
  EXPECT_EQ(scripts.back().script, "never()");
  // The id is still accepted although its caller has gone, so this exercises the write into an
  // abandoned wait.
  EXPECT_TRUE(LMRWebEngine::answerScriptWithId(scripts.back().id, Json("late"), std::nullopt));
  advance(0);
  // The next call waits for its own answer, not the late one.
  w2_->webEngine()->setScriptEvaluatorForTesting(
      [](const std::string&) -> std::optional<std::pair<Json, std::optional<std::string>>> {
        return std::pair{Json("own"), std::nullopt};
      });
  // The full wait returns before the second call; with 30 ms a slow machine could time out and
  // give "undefined" instead of "own".
  KXUI::setEvalJSSyncWaitForTesting(KXUI::kEvalJSSyncWait);
  EXPECT_EQ(syncFromPageThread("evalJSSync", Json::array({"w2", {"again()"}})), "\"own\"");
}

TEST_F(Script, EvalJSRunsTheTextOfItsArgument) {
  exec("evalJS", Json::array({"w2", {42}}));
  exec("evalJS", Json::array({"w2", {"document.title"}}));
  exec("evalJS", Json::array({"nope", {"x"}}));
  exec("evalJS", Json::array({"w2"}));
  // The exact list shows three things: a number runs as its text, calls keep their order, and
  // neither the unknown web view nor the missing argument array ran anything.
  EXPECT_EQ(w2_->webEngine()->evaluatedScripts(), (std::vector<std::string>{"42", "document.title"}));
}

TEST_F(Script, MessageAndModuleTargets) {
  // Id and name differ on purpose: targets are looked up by the name "native", while the expected
  // instance is built from the id "n1".
  rt::Ref<LMRCoreAppFrame> named = window()->createFrame("n1", "native");
  named->setTesselInstanceId("inst-n1");
  frame("testapp")->setTesselInstanceId("inst-testapp");
  w2_->setTesselInstanceId("inst-w2");
  std::vector<std::pair<Json, std::string>> calls;
  std::mutex m;
  LMRCore::setNativeModuleSyncHandler([&](const Json& payload, const std::string& instance) {
    std::lock_guard<std::mutex> g(m);
    calls.emplace_back(payload, instance);
    return std::optional<LMRModuleValue>(LMRModuleValue{Json("ok"), ""});
  });
  struct Case {
    Json name;
    std::string caller;
    std::string target;
  };
  // Unknown names reach the main frame; no name or "" the caller.
  const std::vector<Case> cases = {
      {"native", "w2", "n1"},       {"nobody", "w2", "testapp"}, {"", "w2", "w2"},
      {nullptr, "w2", "w2"},        {"", "testapp", "testapp"},
  };
  for (const Case& c : cases) {
    std::string where = c.name.dump() + " from " + c.caller;
    // Messages pile up across rows, and "w2" and "testapp" are each the target of two, so the
    // check is for growth by one rather than a total.
    size_t before = frame(c.target)->tesselMessages().size();
    exec("postMessageToYonNView", Json::array({c.caller, {{{"m", 1}}, c.name}}), "UI", c.caller);
    auto msgs = frame(c.target)->tesselMessages();
    ASSERT_EQ(msgs.size(), before + 1) << where;
    EXPECT_EQ(msgs.back().first, (Json{{"m", 1}})) << where;
    EXPECT_EQ(msgs.back().second, c.caller) << where;

    calls.clear();
    EXPECT_EQ(sync("__callNativeModuleSync", Json::array({c.caller, {"d", c.name}}), "UI", c.caller), "\"ok\"")
        << where;
    ASSERT_EQ(calls.size(), 1u) << where;
    EXPECT_EQ(calls[0].second, "inst-" + c.target) << where;
    // The origin is filled in when the main frame calls and is empty when "w2" does, although the
    // message above names its sender in both cases.
    EXPECT_EQ(calls[0].first, (Json{{"targetId", "inst-" + c.target},
                                    {"data", "d"},
                                    {"originId", c.caller == "testapp" ? "testapp" : ""}}))
        << where;
  }
  // No data: the payload leaves it out.
  calls.clear();
  sync("__callNativeModuleSync", Json::array({"testapp", Json::array()}));
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].first.contains("data"));
  // A target without a natively rendered page, and a short list, answer null.
  w2_->setTesselInstanceId(std::nullopt);
  calls.clear();
  EXPECT_EQ(sync("__callNativeModuleSync", Json::array({"w2", {"d", ""}}), "UI", "w2"), "null");
  EXPECT_EQ(sync("__callNativeModuleSync", Json::array({"w2"}), "UI", "w2"), "null");
  EXPECT_TRUE(calls.empty());
}

TEST_F(Script, ModuleValuesByTypeCode) {
  // Without an instance id the handler would not be reached and every row would give "null".
  frame("testapp")->setTesselInstanceId("inst");
  struct Case {
    std::optional<LMRModuleValue> value;
    std::string result;
  };
  // The second field is a type code that decides how a number is written. With "c", "B" or the
  // unknown "xy" it becomes a boolean, so 3 gives "true"; with the other codes it stays a number.
  // 2147483653 is above the signed 32-bit maximum of 2147483647, and 18446744073709551615 is the
  // unsigned 64-bit maximum, so neither may be narrowed on the way.
  const std::vector<Case> cases = {
      {LMRModuleValue{Json("s"), ""}, "\"s\""},
      {LMRModuleValue{Json::array({1}), ""}, "[1]"},
      {LMRModuleValue{Json{{"a", 1}}, ""}, "{\"a\":1}"},
      {LMRModuleValue{Json(5), "i"}, "5"},
      {LMRModuleValue{Json(int64_t{2147483653}), "q"}, "2147483653"},
      {LMRModuleValue{Json(uint64_t{18446744073709551615u}), "Q"}, "18446744073709551615"},
      {LMRModuleValue{Json(-3), "q"}, "-3"},
      {LMRModuleValue{Json(5), "s"}, "5"},
      {LMRModuleValue{Json(int64_t{1700000000123}), "l"}, "1700000000123"},
      {LMRModuleValue{Json(2.5), "d"}, "2.5"},
      {LMRModuleValue{Json(0.5), "f"}, "0.5"},
      {LMRModuleValue{Json(1), "c"}, "true"},
      {LMRModuleValue{Json(0), "c"}, "false"},
      {LMRModuleValue{Json(1), "B"}, "true"},
      {LMRModuleValue{Json(3), "xy"}, "true"},
      {LMRModuleValue{Json(true), "c"}, "true"},
      {LMRModuleValue{Json(), ""}, "null"},
      {std::nullopt, "null"},
  };
  for (const Case& c : cases) {
    // A new handler per row captures the row by reference, which holds because the call is made
    // before the loop moves on. The empty name sends it to the caller, "testapp".
    LMRCore::setNativeModuleSyncHandler([&](const Json&, const std::string&) { return c.value; });
    EXPECT_EQ(sync("__callNativeModuleSync", Json::array({"testapp", {1, ""}})), c.result) << c.result;
  }
}

}  // namespace
}  // namespace vor
