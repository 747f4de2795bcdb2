// The bridge's page actions.
#include "plugins/invocation/KXInvocation.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/engine/KWDeviceOSInfo.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/web/LMRWebEngine.h"
#include "plugins/invocation/testing/BridgeFixture.h"
#include "plugins/invocation/testing/BridgeProbe.h"
#include "runtime/Protocol.h"
#include "runtime/Runtime.h"

namespace {

using vor::Json;

// Plays the part of a page: most steps send an action with JSON arguments through the fixture and
// compare the answer, then look into the bridge's table or the recorded callback answers for the
// effect. Frames have their own plugin object and table, while the key counter, the selector table
// and the methods added to JSImplements are shared by the process. That is why tests compare key
// differences instead of fixed numbers and give the methods they add distinct names.
const Json kNull = nullptr;
// Stands for a null Ref, an action that gives no value at all. It is kept apart from kNull, which
// is an answer of JSON null, because several actions use the two for different outcomes.
const Json kNoValue = "<no value>";

class BridgeActions : public BridgeFixture {
 protected:
  // A refusal or null answer gives the empty string, so a call made with the result is still well
  // formed and simply finds no object.
  std::string keyOf(const Json& form) { return form.is_object() ? form.value("value", std::string()) : std::string(); }
  // Takes generated keys alone: "native_12" gives 12. A key chosen by the page, such as "mine", is
  // shorter than the prefix and would throw.
  long keyNumber(const std::string& key) { return std::stol(key.substr(std::string("native_").size())); }
  // The page gets a "file:" address, which the bridge accepts in either kind of application. The
  // loop runs until idle so that the page is loaded before the test talks to its plugin.
  rt::Ref<LMRCoreAppFrame> frame(const std::string& id) {
    auto f = app.app()->appWindow()->createFrame(id, id);
    f->webEngine()->loadHTMLString("<html></html>", "file:///" + id + ".html");
    app.loop().runUntilIdle();
    return f;
  }
};

TEST_F(BridgeActions, KeysCountOnAcrossPluginObjects) {
  frame("second");
  std::string first = keyOf(make("BridgeProbe"));
  std::string second = keyOf(sync("__newObject", {"BridgeProbe"}, "second"));
  std::string third = keyOf(make("NSMutableArray"));
  ASSERT_EQ(first.rfind("native_", 0), 0u);
  // The counter is shared, so a key made in the second frame takes the next number and the first
  // frame then skips it. Only the distance between keys is fixed, as earlier tests in the process
  // may have used numbers too.
  EXPECT_EQ(keyNumber(second), keyNumber(first) + 1);
  EXPECT_EQ(keyNumber(third), keyNumber(first) + 2);
  EXPECT_NE(bridge("second"), bridge());
  EXPECT_EQ(bridge("second")->objectForKey(second)->isa(), BridgeProbe::rtClass());
  EXPECT_EQ(bridge()->objectForKey(second), nullptr);  // each plugin has its own table

  // A page key in use is replaced.
  EXPECT_EQ(sync("__Instance", {first, "NSMutableArray"}), kNoValue);
  EXPECT_EQ(bridge()->objectForKey(first)->isa(), NSMutableArray::rtClass());
  // An unknown class gives the same empty answer as success, so the table has to be checked to
  // tell them apart.
  EXPECT_EQ(sync("__Instance", {"mine", "NoSuchClass"}), kNoValue);
  EXPECT_EQ(bridge()->objectForKey("mine"), nullptr);
}

TEST_F(BridgeActions, ConcurrentKeepsGiveUniqueKeys) {
  auto b = bridge();
  std::vector<std::string> keys[2];
  // The threads write to separate vectors, which leaves the bridge as the one thing they share.
  auto keep = [&b](std::vector<std::string>& out) {
    for (int i = 0; i < 200; ++i) out.push_back(*b->trackObject(rt::str("x").get()));
  };
  std::thread t1(keep, std::ref(keys[0]));
  std::thread t2(keep, std::ref(keys[1]));
  t1.join();
  t2.join();
  std::set<std::string> all(keys[0].begin(), keys[0].end());
  all.insert(keys[1].begin(), keys[1].end());
  // A key given out twice would collapse in the set and make it smaller than 2 × 200. The table
  // count then shows that no entry was lost or overwritten by the other thread.
  EXPECT_EQ(all.size(), 400u);
  EXPECT_EQ(b->objectCountForTesting(), 400u);
}

TEST_F(BridgeActions, PermissionByApplicationAndPageAddress) {
  struct Setting {
    const char* name;
    bool drift;
    std::string address;
    bool allowed;
  };
  // Refusal takes both conditions: an application streamed on demand and a page that is not from
  // "file:". Changing either one opens the bridge again.
  const Setting settings[] = {
      {"drift app, http page", true, "http://127.0.0.1:9/page.html", false},
      {"drift app, file page", true, "file://" + app.appDir() + "/www/index.html", true},
      {"other app, http page", false, "http://127.0.0.1:9/page.html", true},
  };
  int n = 0;
  for (const Setting& s : settings) {
    SCOPED_TRACE(s.name);
    std::string id = "frame" + std::to_string(++n);
    auto f = app.app()->appWindow()->createFrame(id, id);
    f->webEngine()->loadURL(s.address);
    app.loop().runUntilIdle();
    app.app()->setIsDriftApp(s.drift);
    // Permission is judged by this address, so a load that ended elsewhere would make the results
    // below meaningless.
    ASSERT_EQ(f->webEngine()->pageurl(), s.address);
    // Where the page is refused this is null, and the calls that need a key are then made with an
    // empty one.
    Json held = sync("__newObject", {"BridgeProbe"}, id);
    const std::pair<const char*, Json> calls[] = {
        {"import", {"BridgeProbe"}},
        {"__inheritList", {"BridgeProbe"}},
        {"__newObject", {"BridgeProbe"}},
        {"invoke", {"BridgeProbe", "classSeven", Json::array()}},
        {"__execStatic", {"BridgeProbe", "classSeven", Json::array()}},
        {"__exec", {keyOf(held), "yes", Json::array()}},
        {"__quibGetAttribute", {keyOf(held), "yes"}},
        {"__quibSetAttribute", {keyOf(held), "title", Json::array({{{"type", "string"}, {"value", "t"}}})}},
        {"getWebviewById", {id}},
        {"currentWebview", Json::array()},
        {"implements", {"impl-" + id, "NoProtocol", Json::array(), "cb"}},
        {"__execCFunction", {0, Json::array({{{"type", "number"}, {"value", 1}}})}},
        {"__release", {"nothing"}},
        {"__loadDylib", Json::array()},
    };
    for (const auto& [action, args] : calls) {
      SCOPED_TRACE(action);
      Json got = sync(action, args, id);
      if (!s.allowed) {
        // These four answer null even when permitted, so for them a null says nothing about
        // permission and is not counted as a failure.
        EXPECT_EQ(got, kNull);
      } else if (std::string(action) != "__execCFunction" && std::string(action) != "__release" &&
                 std::string(action) != "__loadDylib" && std::string(action) != "__quibSetAttribute") {
        EXPECT_NE(got, kNull);
      }
    }
    EXPECT_EQ(sync("__Instance", {"k", "BridgeProbe"}, id), s.allowed ? kNoValue : kNull);
    // These two do not consult the permission: their answer is the same in all three settings.
    EXPECT_EQ(sync("setAttribute", Json::array(), id), kNoValue);
    EXPECT_EQ(sync("getAttribute", Json::array(), id), kNoValue);
    // The flag belongs to the application, so it is cleared before the next setting creates and
    // loads its frame.
    app.app()->setIsDriftApp(false);
  }
}

TEST_F(BridgeActions, ImportAndInheritList) {
  Json methods = sync("import", {"BridgeProbeSub"});
  // Just the class's own methods are listed; inherited ones are left out. A page that wants them
  // asks for the superclasses with __inheritList and imports each in turn.
  EXPECT_EQ(methods, (Json{{"InstanceMethod", {"own"}}, {"ClassMethod", Json::array()}}));
  Json base = sync("import", {"BridgeProbe"});
  // Stops the test before the fixed positions below are read. Methods are listed in a stable
  // order, starting with probe:f:r:o:s:.
  ASSERT_GE(base["InstanceMethod"].size(), 3u);
  EXPECT_EQ(base["InstanceMethod"][0], "probe:f:r:o:s:");
  EXPECT_EQ(base["InstanceMethod"][1], "numbers:C:c:S:s:I:i:Q:q:f:d:");
  EXPECT_EQ(base["ClassMethod"], (Json{"classNop", "classFail", "classSeven"}));
  // An unknown class has an empty list, {}, whereas a missing or non-text name is answered with
  // null. __inheritList makes no such difference and gives null for an unknown class.
  EXPECT_EQ(sync("import", {"NoSuchClass"}), Json::object());
  EXPECT_EQ(sync("import", Json::array()), kNull);
  EXPECT_EQ(sync("import", {42}), kNull);
  EXPECT_EQ(sync("__inheritList", {"BridgeProbeSub"}), (Json{"BridgeProbeSub", "BridgeProbe", "NSObject"}));
  EXPECT_EQ(sync("__inheritList", {"NoSuchClass"}), kNull);
}

TEST_F(BridgeActions, CallsAndTheirAnswers) {
  std::string key = keyOf(make("BridgeProbe"));
  struct Case {
    const char* action;
    Json args;
    Json expect;
  };
  // The rows run in order on one probe, so the title set in one row is read in the next. The
  // answers depend on the path taken: an unknown selector gives {} through __exec but null through
  // invoke, a call without a result gives null through __exec but {} through invoke, and classFail
  // gives no value through invoke but null through __execStatic.
  const Case cases[] = {
      {"__exec", {"nokey", "nop", Json::array()}, kNull},
      {"__exec", {key, "noSuchSelector", Json::array()}, Json::object()},
      {"__exec", {key, "nop", Json::array()}, kNull},
      {"__exec", {key, "fail", Json::array()}, kNull},
      {"__exec", {key, "minusOne", Json::array()}, {{"type", "basic"}, {"value", -1}}},
      {"__exec", {key, 7, Json::array()}, kNull},
      {"__quibSetAttribute", {key, "title", Json::array({{{"type", "string"}, {"value", "Hi"}}})}, kNull},
      {"__quibGetAttribute", {key, "title"}, {{"type", "basic"}, {"value", "Hi"}}},
      {"invoke", {"BridgeProbe", "classNop", Json::array()}, Json::object()},
      {"invoke", {"BridgeProbe", "classSeven", Json::array()}, {{"type", "basic"}, {"value", 7}}},
      {"invoke", {"BridgeProbe", "classFail", Json::array()}, kNoValue},
      {"invoke", {"BridgeProbe", "noSuch", Json::array()}, kNull},
      {"invoke", {"NoSuchClass", "classNop", Json::array()}, kNull},
      {"__execStatic", {"BridgeProbe", "classFail", Json::array()}, kNull},
      {"__execStatic", {"BridgeProbe", "classSeven", Json::array()}, {{"type", "basic"}, {"value", 7}}},
      {"__newObject", {"NoSuchClass"}, kNull},
      {"__release", {"nokey"}, kNull},
      {"__loadDylib", {"anything"}, kNull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.args.dump());
    EXPECT_EQ(sync(c.action, c.args), c.expect);
  }
  auto probe = rt::cast<BridgeProbe>(bridge()->objectForKey(key).get());
  ASSERT_TRUE(probe);
  // Read from the native object, which shows that the setter reached it and that the getter's
  // answer was not just an echo.
  EXPECT_EQ(probe->title()->utf8(), "Hi");
  size_t before = bridge()->objectCountForTesting();
  EXPECT_EQ(sync("__release", {key}), kNull);
  EXPECT_EQ(bridge()->objectCountForTesting(), before - 1);
  // After the release the key is treated like one that was never given out.
  EXPECT_EQ(sync("__exec", {key, "nop", Json::array()}), kNull);
}

// Names a page gives stay in the selector table for the process, so the new ones are
// bounded; calls by name only look names up, and names known before keep working.
TEST_F(BridgeActions, PageNamedSelectorsStayBounded) {
  std::string key = keyOf(make("BridgeProbe"));
  auto probe = rt::cast<BridgeProbe>(bridge()->objectForKey(key).get());
  ASSERT_TRUE(probe);
  const size_t before = rt::outsideSelectorCountForTesting();
  // The limit is set relative to the current count because names taken earlier in the process
  // still count.
  rt::setOutsideSelectorLimitForTesting(before + 8);
  auto selectorArgument = [](const std::string& name) { return Json::array({{{"type", "@selector"}, {"value", name}}}); };
  // Of the six calls in a round, only the selector argument and the added method may intern a
  // name. That is two new names a round for eight places, so rounds 0 to 3 use them up and the
  // remaining 96 rounds are turned down.
  for (int i = 0; i < 100; ++i) {
    std::string n = "pageFlood" + std::to_string(i);
    sync("__exec", {key, n + "Call", Json::array()});
    sync("invoke", {"BridgeProbe", n + "Class", Json::array()});
    sync("__quibGetAttribute", {key, n + "Property"});
    sync("__quibSetAttribute", {key, n + "Property", Json::array()});
    sync("__exec", {key, "takeSelector:", selectorArgument(n + "Argument")});
    sync("implements", {"flooding", "", {n + "Added:"}, "cb-flood"});
  }
  EXPECT_EQ(rt::outsideSelectorCountForTesting(), before + 8);
  // These come from round 0, when there was still room, so it is not the bound that kept them out:
  // calls by name do not intern. The last one is the setter name the bridge forms from the
  // property.
  for (const char* looked : {"pageFlood0Call", "pageFlood0Class", "pageFlood0Property", "setPageFlood0Property:"}) {
    EXPECT_EQ(rt::selIfKnown(looked), nullptr) << looked;
  }
  // The first ones were taken; past the bound a selector parameter stays nil and no
  // method is added.
  EXPECT_NE(rt::selIfKnown("pageFlood0Argument"), nullptr);
  EXPECT_EQ(rt::selIfKnown("pageFlood99Argument"), nullptr);
  // The final round's call still reached the probe, with a null selector in place of the refused
  // name.
  EXPECT_EQ(probe->gotSelector, nullptr);
  EXPECT_EQ(rt::selIfKnown("pageFlood99Added:"), nullptr);

  // Known names keep working past the bound: registered ones and those taken before.
  sync("__exec", {key, "takeSelector:", selectorArgument("nop")});
  EXPECT_EQ(probe->gotSelector, rt::sel("nop"));
  sync("__exec", {key, "takeSelector:", selectorArgument("pageFlood0Argument")});
  EXPECT_EQ(probe->gotSelector, rt::selIfKnown("pageFlood0Argument"));
  EXPECT_EQ(sync("__exec", {key, "minusOne", Json::array()}), (Json{{"type", "basic"}, {"value", -1}}));
  EXPECT_EQ(sync("invoke", {"BridgeProbe", "classSeven", Json::array()}), (Json{{"type", "basic"}, {"value", 7}}));
  // A second object under a new key can use this name because round 0 already took it. Methods
  // live on the class, while the callback belongs to the object, so the answer goes to cb-flood2.
  sync("implements", {"flooding2", "", {"pageFlood0Added:"}, "cb-flood2"});
  rt::send(bridge()->objectForKey("flooding2").get(), rt::sel("pageFlood0Added:"), static_cast<rt::Object*>(nullptr));
  EXPECT_EQ(app.sink().answersFor("cb-flood2").size(), 1u);
  EXPECT_EQ(rt::outsideSelectorCountForTesting(), before + 8);
  rt::setOutsideSelectorLimitForTesting(0);
}

TEST_F(BridgeActions, AlertViewCallsRunLaterAndAnswerNull) {
  int previous = KWDeviceOSInfo::systemVersion();
  // Selects the path where an alert-view call is put on the main queue and not waited for. The
  // setting is process-wide, hence the saved value.
  KWDeviceOSInfo::setSystemVersion(1);
  std::string key = keyOf(make("UIAlertView"));
  ASSERT_FALSE(key.empty());
  // The answer leaves before the call has run, so it cannot carry a result. Once the version is
  // put back, the same call waits and returns its object.
  EXPECT_EQ(sync("__exec", {key, "class", Json::array()}), kNull);
  KWDeviceOSInfo::setSystemVersion(previous);
  EXPECT_EQ(sync("__exec", {key, "class", Json::array()})["type"], "object");
}

TEST_F(BridgeActions, ImplementsAddsMethodsThatAnswerThePage) {
  // The 5 among the selectors is not text and is passed over without spoiling the rest. The form
  // carries the page's own key, not a generated one.
  Json form = sync("implements", {"d1", "BridgeProbeDelegate", {"probeDidCount:sender:", "probeDidMeasure:", 5}, "cb-d1"});
  EXPECT_EQ(form, (Json{{"type", "object"}, {"className", "JSImplements"}, {"value", "d1"}}));
  auto d1 = bridge()->objectForKey("d1");
  ASSERT_TRUE(rt::cast<JSImplements>(d1.get()));
  // Conformance is recorded on the class, so it holds for other JSImplements objects in the
  // process as well, not just for d1.
  EXPECT_TRUE(rt::conformsTo(JSImplements::rtClass(), rt::getProtocol("BridgeProbeDelegate")));
  // The optional description's types win over the required one's.
  const rt::Method* m = rt::findMethod(JSImplements::rtClass(), rt::sel("probeDidCount:sender:"));
  ASSERT_TRUE(m);
  EXPECT_EQ(rt::typeKey(m->types), rt::typeKey("v@:d@"));

  auto probe = rt::make<BridgeProbe>();
  // Passed as a double and an object pointer, matching the "v@:d@" the method was added with; the
  // arguments are read back by that encoding.
  rt::send(d1.get(), rt::sel("probeDidCount:sender:"), 2.5, static_cast<rt::Object*>(probe.get()));
  rt::send(d1.get(), rt::sel("probeDidMeasure:"), 0.5);
  auto answers = app.sink().answersFor("cb-d1");
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(answers[0].keepCallback);
  // One callback serves every method of the object, so the message has to name the one that was
  // called.
  EXPECT_EQ(answers[0].message["method"], "probeDidCount:sender:");
  EXPECT_EQ(answers[0].message["arguments"][0], (Json{{"type", "basic"}, {"value", 2.5}}));
  EXPECT_EQ(answers[0].message["arguments"][1]["className"], "BridgeProbe");
  EXPECT_EQ(answers[1].message, (Json{{"method", "probeDidMeasure:"},
                                      {"arguments", {{{"type", "basic"}, {"value", 0.5}}}}}));

  // Twice with the same key: the first callback stays, only missing methods are added.
  sync("implements", {"d1", "NoSuchProtocol", {"probeDidMeasure:", "bridgeTestOther:"}, "cb-other"});
  rt::send(d1.get(), rt::sel("probeDidMeasure:"), 1.0);
  rt::send(d1.get(), rt::sel("bridgeTestOther:"), static_cast<rt::Object*>(probe.get()));
  // The two answers from before plus the two just sent. A method added in the second round also
  // answers through the first callback, because that is stored in the object d1.
  EXPECT_EQ(app.sink().answersFor("cb-d1").size(), 4u);
  EXPECT_TRUE(app.sink().answersFor("cb-other").empty());
  const rt::Method* other = rt::findMethod(JSImplements::rtClass(), rt::sel("bridgeTestOther:"));
  ASSERT_TRUE(other);
  // With no protocol to describe it, the method gets a default encoding: no result, and one object
  // argument for its single colon.
  EXPECT_EQ(rt::typeKey(other->types), rt::typeKey("v@:@"));

  // Native code calling through an invocation reaches it too.
  auto sig = rt::signatureFor(d1.get(), rt::sel("bridgeTestOther:"));
  rt::Invocation inv(sig);
  inv.setTarget(d1.get());
  inv.setSelector(rt::sel("bridgeTestOther:"));
  // Index 2 is the first real argument, after the target and the selector. The null is expected to
  // reach the page as {}.
  inv.setObjectArgument(2, nullptr);
  inv.invoke();
  EXPECT_EQ(app.sink().answersFor("cb-d1").back().message["arguments"], Json::array({Json::object()}));

  // A key naming another kind of object gets null and changes no class.
  std::string probeKey = keyOf(make("BridgeProbe"));
  // The key is checked before methods are added. Otherwise a page could add methods to the class
  // of whatever object it holds.
  EXPECT_EQ(sync("implements", {probeKey, "BridgeProbeDelegate", {"bridgeTestOnProbe:"}, "cb"}), kNull);
  EXPECT_FALSE(rt::instancesRespondTo(BridgeProbe::rtClass(), rt::sel("bridgeTestOnProbe:")));
}

TEST_F(BridgeActions, ImplementedCallAfterTheBridgeIsGoneDoesNothing) {
  auto f = frame("gone");
  sync("implements", {"d2", "", {"bridgeTestGone:"}, "cb-gone"}, "gone");
  // The test's own reference keeps the object alive after the table that held it is gone.
  rt::Ref<rt::Object> d2 = bridge("gone")->objectForKey("d2");
  ASSERT_TRUE(d2);
  // Given up before closing; this reference could otherwise keep the frame, and with it the
  // bridge, alive and defeat the test.
  f.reset();
  ASSERT_TRUE(app.app()->appWindow()->closeFrame("gone"));
  app.loop().runUntilIdle();
  // The method is still on the class, so the call does arrive, but the object's weak link to its
  // bridge no longer leads anywhere and no answer is sent.
  rt::send(d2.get(), rt::sel("bridgeTestGone:"), static_cast<rt::Object*>(nullptr));
  EXPECT_TRUE(app.sink().answersFor("cb-gone").empty());
}

TEST_F(BridgeActions, FrameCloseDropsOnlyThatFramesWebViewKeys) {
  frame("closing");
  frame("staying");
  Json closing = sync("getWebviewById", {"closing"});
  Json staying = sync("getWebviewById", {"staying"});
  // Asked from the closing frame itself, so this key sits in that frame's own table, while the two
  // before it sit in the default frame's.
  Json current = sync("currentWebview", Json::array(), "closing");
  Json plain = make("BridgeProbe");
  EXPECT_EQ(closing["type"], "object");
  EXPECT_EQ(closing["className"], rt::className(app.app()->appWindow()->getFrameByID("closing")->webEngine()->webview()));
  // The table holds the web view itself, so a forgotten entry would keep it alive after its frame
  // has closed.
  EXPECT_EQ(bridge()->objectForKey(keyOf(closing)).get(),
            app.app()->appWindow()->getFrameByID("closing")->webEngine()->webview());
  EXPECT_EQ(sync("getWebviewById", {"nosuchframe"}), kNull);
  // Taken while the frame exists, so that its table can still be examined after the close.
  auto closingBridge = bridge("closing");

  ASSERT_TRUE(app.app()->appWindow()->closeFrame("closing"));
  app.loop().runUntilIdle();
  EXPECT_EQ(bridge()->objectForKey(keyOf(closing)), nullptr);
  EXPECT_NE(bridge()->objectForKey(keyOf(staying)), nullptr);
  EXPECT_NE(bridge()->objectForKey(keyOf(plain)), nullptr);
  EXPECT_EQ(closingBridge->objectForKey(keyOf(current)), nullptr);
  // The staying frame's key is the one left. The plain object was not tracked, as its life does
  // not depend on a frame.
  EXPECT_EQ(bridge()->trackedCountForTesting(), 1u);

  // Released keys leave the tracking table: a later object under a reused page key
  // survives the close of the frame the old key was tracked with.
  frame("third");
  Json third = sync("getWebviewById", {"third"});
  EXPECT_EQ(sync("__release", {keyOf(third)}), kNull);
  EXPECT_EQ(bridge()->trackedCountForTesting(), 1u);
  EXPECT_EQ(sync("__Instance", {keyOf(third), "BridgeProbe"}), kNoValue);
  ASSERT_TRUE(app.app()->appWindow()->closeFrame("third"));
  app.loop().runUntilIdle();
  // Had the release left the old tracking entry behind, closing the frame would have removed this
  // unrelated object, which merely shares the key.
  EXPECT_NE(bridge()->objectForKey(keyOf(third)), nullptr);
}

TEST_F(BridgeActions, PlainFunctionPreparationAnswersNull) {
  std::string key = keyOf(make("BridgeProbe"));
  // Covers an unknown type, an empty list, a good entry followed by a bad one, valid entries of
  // several types with a number far out of range, a value that is no list, and entries that are
  // not typed forms. The answer is null whether or not the arguments can be prepared, so what
  // matters is that each call returns.
  const Json lists[] = {
      Json::array({{{"type", "weird"}}}),
      Json::array(),
      Json::array({{{"type", "number"}, {"value", 1}}, {{"type", "weird"}, {"value", 2}}}),
      Json::array({{{"type", "object"}, {"value", key}}, {{"type", "string"}, {"value", "s"}},
                   {{"type", "null"}}, {{"type", "boolean"}, {"value", true}}, {{"type", "number"}, {"value", 1e300}}}),
      Json("not a list"),
      Json::array({1, "x", nullptr}),
  };
  for (const Json& list : lists) {
    SCOPED_TRACE(list.dump());
    EXPECT_EQ(sync("__execCFunction", {nullptr, list}), kNull);
  }
  EXPECT_EQ(sync("__execCFunction", Json::array()), kNull);
}

TEST_F(BridgeActions, SelfContainingCollectionDescribesBounded) {
  std::string key = keyOf(make("NSMutableArray"));
  // The array is added to itself twice. A description that followed both entries would double its
  // work at each level, over a thousand visits by the tenth, and would not end by itself.
  ASSERT_EQ(sync("__exec", {key, "addObject:", {{{"type", "object"}, {"value", key}}}}), kNull);
  ASSERT_EQ(sync("__exec", {key, "addObject:", {{{"type", "object"}, {"value", key}}}}), kNull);
  Json text = sync("__exec", {key, "description", Json::array()});
  ASSERT_EQ(text["type"], "basic");
  // The bound is on the length of the text, which a limit on depth alone might not keep when each
  // level doubles.
  EXPECT_LT(text["value"].get<std::string>().size(), 4096u);
  // Let the cycle go so the test leaks nothing.
  sync("__exec", {key, "removeAllObjects", Json::array()});
}

TEST_F(BridgeActions, HostileArguments) {
  // Each row has too few arguments or values of the wrong kind: objects and lists for names,
  // numbers for keys, text for a list.
  const std::pair<const char*, Json> calls[] = {
      {"__newObject", {Json::object()}},
      {"__Instance", {1, 2}},
      {"invoke", {Json::array(), "x", "y"}},
      {"__exec", {nullptr}},
      {"__quibSetAttribute", {"k", ""}},
      {"implements", {Json::object(), 1, 2, 3}},
      {"implements", {"h1", 1, "notalist", 3}},
      {"__release", {Json::array()}},
      {"getWebviewById", {5}},
  };
  for (const auto& [action, args] : calls) {
    SCOPED_TRACE(action);
    Json got = sync(action, args);
    // The exact answer is left open, as it differs by action. What is required is one of the
    // bridge's normal answers, not an exception or a stray value.
    EXPECT_TRUE(got == kNull || got == kNoValue || got.is_object()) << got.dump();
  }
  // Selector names a page gives are bounded in length.
  std::string longName(KXInvocation::kMaxSelectorLength + 1, 'a');
  sync("implements", {"h2", "", {longName + ":"}, "cb"});
  EXPECT_EQ(rt::selIfKnown(longName + ":"), nullptr);
}

}  // namespace
