/*
 * Exercises the speech plugin through a whole test application: a manifest names the engines,
 * `t.call` sends actions as a page would, and `t.sink()` holds the answers by callback id. Two
 * small engine classes note their starts in one shared list, so a test can tell which class the
 * plugin chose. Option parsing and error texts are checked on bare objects without an application.
 * The last test drives the scripted engine by advancing the application's loop, so its timing does
 * not depend on the real clock.
 */
#include "plugins/speech/KXSpeech.h"

#include <gtest/gtest.h>

#include "core/engine/LMRFeatureManager.h"
#include "core/testing/LMRTestApplication.h"
#include "plugins/speech/KXScriptedSpeech.h"
#include "platform/media/AVAudioSession.h"
#include "platform/media/Microphone.h"

namespace {

// Engines that note which of them started.
std::vector<std::string>& started() {
  // One list serves the whole process, so entries outlive a test until `SetUp` or a loop clears
  // them.
  static std::vector<std::string> s;
  return s;
}
// Records its stop as well, which lets a test prove that a later stop still reaches this engine.
class TestEngineA : public KXSpeechImp {
  RT_DECLARE(TestEngineA)
  void startRecognize(KXMethod*) override { started().push_back("A"); }
  void stopRecognize(KXMethod*) override { started().push_back("stopA"); }
};
// Inherits the empty `stopRecognize` of the base, so stopping it leaves no entry.
class TestEngineB : public KXSpeechImp {
  RT_DECLARE(TestEngineB)
  void startRecognize(KXMethod*) override { started().push_back("B"); }
};
// The manifest gives engine classes as text; these definitions let the runtime find the two test
// classes by name.
RT_DEFINE(TestEngineA, KXSpeechImp)
RT_DEFINE(TestEngineB, KXSpeechImp)

vor::Json manifest(vor::Json engines) {
  // Builds features > Speech > class and extends; `engines` maps an engine name to its class name.
  return {{"features", {{"Speech", {{"class", "KXSpeech"}, {"extends", std::move(engines)}}}}}};
}

// The audio session and the microphone are process-wide, so a denied permission or a transcript
// set by one test would reach the next without the resets in `SetUp`.
class KXSpeechTest : public ::testing::Test {
 protected:
  void SetUp() override {
    started().clear();
    AVAudioSession::sharedInstance().resetForTesting();
    vor::Microphone::shared().resetForTesting();
  }
  KXSpeech* plugin(LMRTestApplication& t) {
    // The temporary reference ends here and a bare pointer is returned, so use it only while `t`
    // is alive.
    return rt::cast<KXSpeech>(t.app()->feature()->getPluginObjFromName("Speech")).get();
  }
};

// "BAIDU" selects "baidu", so case is ignored. A number, an unknown name and a class that does not
// exist lead to engine A instead. With no usable class, the plugin itself answers.
TEST_F(KXSpeechTest, EngineChoice) {
  struct Case {
    vor::Json engines;
    vor::Json options;
    std::vector<std::string> started;
  } cases[] = {
      {{{"ifly", "TestEngineA"}, {"baidu", "TestEngineB"}}, {{"engine", "BAIDU"}}, {"B"}},
      {{{"ifly", "TestEngineA"}, {"baidu", "TestEngineB"}}, {{"engine", 5}}, {"A"}},
      {{{"ifly", "TestEngineA"}, {"baidu", "TestEngineB"}}, {{"engine", "other"}}, {"A"}},
      {{{"ifly", "TestEngineA"}, {"baidu", "NoSuchClass"}}, {{"engine", "baidu"}}, {"A"}},
      {{{"ifly", "KXSpeech"}}, vor::Json::object(), {}},  // not an engine class
      {vor::Json::object(), vor::Json::object(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.engines.dump() + c.options.dump());
    // `SetUp` runs once per test, not per case, so the list is emptied here too.
    started().clear();
    LMRTestApplication t(manifest(c.engines));
    // The call succeeds even when no engine exists; that failure travels through the callback
    // "cb".
    ASSERT_TRUE(t.call("Speech", "startRecognize", vor::Json::array({"cb", c.options})).ok());
    EXPECT_EQ(started(), c.started);
    EXPECT_EQ(static_cast<bool>(plugin(t)->speechEngine), !c.started.empty());
    auto answers = t.sink().answersFor("cb");
    if (!c.started.empty()) {
      EXPECT_TRUE(answers.empty());  // the engine answers, not the plugin
      continue;
    }
    // No engine at all: the page is told, rather than left waiting.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 2);
    EXPECT_EQ(answers[0].message, vor::Json({{"code", -7}, {"message", "no speech engine"}}));
    EXPECT_FALSE(answers[0].keepCallback);
  }
}

TEST_F(KXSpeechTest, UnusableOptionsKeepTheEngine) {
  LMRTestApplication t(manifest({{"ifly", "TestEngineA"}}));
  ASSERT_TRUE(t.call("Speech", "startRecognize", vor::Json::array({"cb1", vor::Json::object()})).ok());
  // Holding a reference keeps the first engine alive, so the comparison below cannot match a new
  // object at the same address.
  rt::Ref<KXSpeechImp> first = plugin(t)->speechEngine;
  for (vor::Json options : {vor::Json::array({1}), vor::Json("x"), vor::Json()}) {
    ASSERT_TRUE(t.call("Speech", "startRecognize", vor::Json::array({"cb2", options})).ok());
  }
  // The options are left out entirely here, a fourth form beside the array, the text and the null
  // above.
  ASSERT_TRUE(t.call("Speech", "startRecognize", vor::Json::array({"cb2"})).ok());
  EXPECT_EQ(plugin(t)->speechEngine, first);
  auto a = t.sink().answersFor("cb2");
  // Three calls from the loop and one without options make four answers, each with code 61000.
  ASSERT_EQ(a.size(), 4u);
  for (const auto& answer : a) EXPECT_EQ(answer.message["code"], 61000);
  // The list shows one start and one stop: the refused calls started nothing, and the stop reached
  // the first engine.
  ASSERT_TRUE(t.call("Speech", "stopRecognize", vor::Json::array({"x"})).ok());
  EXPECT_EQ(started(), (std::vector<std::string>{"A", "stopA"}));
}

TEST_F(KXSpeechTest, Listeners) {
  LMRTestApplication t(manifest(vor::Json::object()));
  std::string me = t.mainFrameID();
  // Arguments are event name, callback id and web view id. `ASSERT_TRUE` inside the lambda leaves
  // just the lambda, so a failure is reported but the test goes on.
  auto listen = [&](vor::Json args) { ASSERT_TRUE(t.call("Speech", "addEventListener", std::move(args)).ok()); };
  listen({"Recognition", "l1", me});
  listen({"recognition", "l1", me});        // twice: heard twice
  listen({"END", "l2", me});
  listen({"recognition", "l3", "another"});  // another web view: refused
  listen({"", "l4", me});
  listen({5, "l5", me});
  listen({"recognition", "", me});
  listen({"recognition", "l6"});             // no web view named: the caller's
  // Event names match in any case: "RECOGNITION" reaches both registrations of l1 and the one of
  // l6, but not l2, which waits for "end".
  plugin(t)->sendEvent("RECOGNITION", {{"result", "hi"}});
  EXPECT_EQ(t.sink().answersFor("l1").size(), 2u);
  EXPECT_EQ(t.sink().answersFor("l6").size(), 1u);
  EXPECT_TRUE(t.sink().answersFor("l2").empty());
  EXPECT_TRUE(t.sink().answersFor("l3").empty());
  auto a = t.sink().answersFor("l1").at(0);
  EXPECT_EQ(a.message["result"], "hi");
  // An event may come again, so its callback must stay registered, unlike the final answer in
  // `EngineChoice`.
  EXPECT_TRUE(a.keepCallback);
  EXPECT_EQ(a.webview, me);

  // Closing the frame: the engine hears of it after the base, and its listeners go.
  LMRCoreAppFrame* closed = nullptr;
  plugin(t)->frameWillCloseBlock = [&](LMRCoreAppFrame* f) { closed = f; };
  rt::Ref<LMRCoreAppFrame> frame = t.app()->mainFrame();
  // The table goes from web view id to event to callback ids. This entry of another view must
  // survive the closing of the main frame.
  plugin(t)->recognizerEvtObservers["other"]["end"] = {"o1"};
  plugin(t)->onAppFrameWillClose(frame.get());
  EXPECT_EQ(closed, frame.get());
  EXPECT_EQ(plugin(t)->recognizerEvtObservers.count(me), 0u);
  EXPECT_EQ(plugin(t)->recognizerEvtObservers.count("other"), 1u);
  // The application's own end closes the frame again: `closed` is gone by then.
  plugin(t)->frameWillCloseBlock = nullptr;
}

// Each row pairs options with the condition they must give. The text "true" does not turn
// "continue" on, whereas "no" turns punctuation off; an array as timeout leaves 10000.
TEST_F(KXSpeechTest, ParseOptionsTable) {
  struct Case {
    vor::Json options;
    std::function<bool(const KXSpeechImp&)> holds;
  } cases[] = {
      {{{"timeout", "5000"}}, [](const KXSpeechImp& e) { return e.timeout == 5000; }},
      {{{"timeout", {1}}}, [](const KXSpeechImp& e) { return e.timeout == 10000; }},
      {{{"continue", "true"}}, [](const KXSpeechImp& e) { return !e.recognizeContinue; }},
      {{{"continue", true}}, [](const KXSpeechImp& e) { return e.recognizeContinue; }},
      {{{"userInterface", 0}}, [](const KXSpeechImp& e) { return !e.userInterface; }},
      {{{"punctuation", "no"}}, [](const KXSpeechImp& e) { return !e.punctuation; }},
      {{{"lang", 5}}, [](const KXSpeechImp& e) { return e.lang == "zh-cn"; }},
      {{{"lang", "en-us"}, {"nbest", "3"}, {"engine", "x"}, {"service", "s"}},
       [](const KXSpeechImp& e) { return e.lang == "en-us" && e.nbest == 3 && e.engine == "x" && e.service == "s"; }},
      {vor::Json::array({1}), [](const KXSpeechImp& e) { return e.engine == "iFly" && e.nbest == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    auto e = rt::make<KXSpeechImp>();
    e->parseOptions(c.options);
    EXPECT_TRUE(c.holds(*e));
    // The reset must undo whatever the row changed, including a service that was set, which
    // becomes empty again.
    e->resetOptions();
    EXPECT_TRUE(e->userInterface && e->punctuation && !e->recognizeContinue && e->nbest == 1 && e->timeout == 10000 &&
                e->lang == "zh-cn" && e->engine == "iFly" && !e->service);
  }
}

// The 61000 range has the plugin's own texts; -5 must give the same text as the base plugin.
TEST_F(KXSpeechTest, ErrorTexts) {
  auto p = rt::make<KXSpeech>();
  EXPECT_EQ(p->errorMsgWithCode(61001), "Users turn off voice");
  EXPECT_EQ(p->errorMsgWithCode(61003), "Turn on voice repeatedly");
  EXPECT_EQ(p->errorMsgWithCode(61008), "Network connection error");
  EXPECT_EQ(p->errorMsgWithCode(61009), "Appid not configured");
  EXPECT_EQ(p->errorMsgWithCode(-5), rt::make<KXPlugin>()->errorMsgWithCode(-5));
}

// The scripted engine: events in order, the answer, a repeated start, a refusal.
TEST_F(KXSpeechTest, ScriptedEngine) {
  vor::Microphone::shared().setTranscript("open the door");
  LMRTestApplication t(manifest({{"ifly", "KXScriptedSpeech"}}));
  std::string me = t.mainFrameID();
  for (const char* e : {"start", "recognizing", "recognition", "end"}) {
    ASSERT_TRUE(t.call("Speech", "addEventListener", vor::Json::array({e, std::string("ev-") + e, me})).ok());
  }
  ASSERT_TRUE(t.call("Speech", "startRecognize", vor::Json::array({"cb", {{"punctuation", false}}})).ok());
  // The first session is still running, so this start is refused with 61003 and "ev-start" stays
  // at one event.
  ASSERT_TRUE(t.call("Speech", "startRecognize", vor::Json::array({"again", vor::Json::object()})).ok());
  EXPECT_EQ(t.sink().answersFor("ev-start").size(), 1u);
  EXPECT_EQ(t.sink().answersFor("again").at(0).message["code"], 61003);
  t.loop().advance(vor::seconds(0.5));
  EXPECT_EQ(t.sink().answersFor("ev-recognizing").at(0).message["partialResult"], "open");
  // Two steps of 0.5 make one second: the partial text came at the first, the final text, the
  // answer and the end at the second.
  t.loop().advance(vor::seconds(0.5));
  EXPECT_EQ(t.sink().answersFor("ev-recognition").at(0).message["result"], "open the door");
  // The answer is the bare text, while the event wraps it in an object under "result".
  EXPECT_EQ(t.sink().answersFor("cb").at(0).message, "open the door");
  EXPECT_EQ(t.sink().answersFor("ev-end").size(), 1u);

  // The earlier session has ended by now, so the refusal is 61001 for the permission and not 61003
  // for a repeated start.
  AVAudioSession::sharedInstance().setRecordPermission(AVAudioSessionRecordPermission::Denied);
  ASSERT_TRUE(t.call("Speech", "startRecognize", vor::Json::array({"no", vor::Json::object()})).ok());
  EXPECT_EQ(t.sink().answersFor("no").at(0).message["code"], 61001);
  EXPECT_EQ(t.sink().answersFor("no").at(0).message["message"], "Users turn off voice");
}

}  // namespace
