// The window plugin's dispatchers, descriptor, view types and lifetime.
#include <gtest/gtest.h>

#include "core/web/LMRCoreAnimation.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/base/LMRKeys.h"
#include "platform/foundation/NotificationCenter.h"
#include "plugins/ui/testing/KXUITestSupport.h"
#include "runtime/NSString.h"

// A native view with one page method ("grow") and one runtime method ("secret:") that
// pages must not reach.
class UITestView : public KXNativeView {
  RT_DECLARE(UITestView)

 public:
  UITestView() : KXNativeView("nv1", std::string("page-nv1"), std::nullopt) {}
  void secret(NSString*) { calls.push_back("secret"); }
  std::vector<std::string> calls;
};
// Only the runtime knows this selector; it is not a page method, so a dispatcher that looked names
// up in the runtime would show up in the calls list.
RT_DEFINE(UITestView, KXNativeView, [](auto& b) { b.template method<&UITestView::secret>("secret:"); })

namespace vor {
namespace {

// Calls the plugin's dispatchers directly, past the core, so that a test sees what a dispatcher
// itself returns.
class Dispatch : public KXUITest {
 protected:
  // GoogleTest builds a new fixture for each test, so this registration runs repeatedly in one
  // process and has to stay repeatable. A call without an argument hands the method a null
  // pointer, recorded as "grow absent".
  Dispatch() {
    KXUI::registerViewPageMethod(UITestView::rtClass(), "grow", [](UIView* v, const Json* arg) {
      static_cast<UITestView*>(v)->calls.push_back("grow " + (arg ? arg->dump() : std::string("absent")));
    });
  }
  // True means that an action or page method was found, not that it had an effect: "setVisible" on
  // "x" gives true although no window "x" was opened.
  bool execDirect(Json args) {
    auto m = rt::make<KXMethod>("UI", "execMethod", std::move(args), t_.mainFrameID());
    return plugin()->execMethod(m.get());
  }
  // The trailing true marks the call as synchronous. Any selector other than "syncExecMethod" goes
  // to NViewsyncExecMethod, so a misspelt one would test the wrong dispatcher.
  std::optional<std::string> syncDirect(const std::string& selector, Json args) {
    auto m = rt::make<KXMethod>("UI", selector, std::move(args), t_.mainFrameID(), true);
    rt::Ref<rt::Object> r = selector == "syncExecMethod" ? plugin()->syncExecMethod(m.get())
                                                         : plugin()->NViewsyncExecMethod(m.get());
    return LMRPluginResult::bytesOfSyncResult(r.get());
  }
};

TEST_F(Dispatch, AsynchronousCallsReachOnlyTheActionsOfTheOwnKindsOrTheViewsPageMethods) {
  rt::Ref<UITestView> view = rt::make<UITestView>();
  plugin()->addWindowAppendView("nv1", view.get());
  struct Case {
    const char* name;
    Json args;
    bool ran;
    std::vector<std::string> viewCalls;
  };
  // The first element picks the route: UI, NWindow and WebviewGroup lead to window actions,
  // anything else, even null, to a held view whose id is the first parameter. So {"nv1", {1, 2}}
  // calls "grow" on nv1 with [1,2].
  const std::vector<Case> cases = {
      {"UI show", Json::array({"UI", "setVisible", {"x", {true}}}), true, {}},
      {"NWindow show", Json::array({"NWindow", "setVisible", {"x", {true}}}), true, {}},
      {"WebviewGroup show", Json::array({"WebviewGroup", "setVisible", {"x", {true}}}), true, {}},
      {"unknown action", Json::array({"UI", "explode", {"x"}}), false, {}},
      {"a synchronous action", Json::array({"UI", "Sync_isVisible", {"x"}}), false, {}},
      {"a name with its colon", Json::array({"UI", "show:", {"x"}}), false, {}},
      {"the dispatcher itself", Json::array({"UI", "execMethod", {"x"}}), false, {}},
      {"action not a string", Json::array({"UI", 7, {"x"}}), false, {}},
      {"no parameter list", Json::array({"UI", "close"}), true, {}},
      {"a view's page method", Json::array({"NView", "grow", {"nv1", {1, 2}}}), true, {"grow [1,2]"}},
      {"any other kind", Json::array({nullptr, "grow", {"nv1"}}), true, {"grow absent"}},
      {"a view's other method", Json::array({"NView", "secret", {"nv1", "x"}}), false, {}},
      {"a view id not held", Json::array({"NView", "grow", {"nv2", 1}}), false, {}},
      {"a view id not a string", Json::array({"NView", "grow", {7, 1}}), false, {}},
      {"the view's method through an own kind", Json::array({"UI", "grow", {"nv1", 1}}), false, {}},
  };
  for (const Case& c : cases) {
    // One view serves all rows, so the calls of the row before must not count in this one.
    view->calls.clear();
    EXPECT_EQ(execDirect(c.args), c.ran) << c.name;
    EXPECT_EQ(view->calls, c.viewCalls) << c.name;
  }
}

TEST_F(Dispatch, SynchronousCallsNeverReachViewsNorAsynchronousActions) {
  rt::Ref<UITestView> view = rt::make<UITestView>();
  plugin()->addWindowAppendView("nv1", view.get());
  const std::string main = t_.mainFrameID();
  struct Case {
    const char* name;
    const char* selector;
    Json args;
    std::optional<std::string> result;
  };
  // syncExecMethod takes a kind and a short name such as "isVisible"; NViewsyncExecMethod takes
  // the full "JSWindow_Sync_isVisible:" in third place and the parameters in fourth. Asynchronous
  // actions give nothing in either form.
  const std::vector<Case> cases = {
      {"UI", "syncExecMethod", Json::array({"UI", "isVisible", {main}}), "true"},
      {"NWindow", "syncExecMethod", Json::array({"NWindow", "isVisible", {main}}), "true"},
      {"WebviewGroup", "syncExecMethod", Json::array({"WebviewGroup", "isVisible", {main}}), "true"},
      {"other kind", "syncExecMethod", Json::array({"NView", "isVisible", {main}}), std::nullopt},
      {"view method", "syncExecMethod", Json::array({"NView", "grow", {"nv1"}}), std::nullopt},
      {"an asynchronous action", "syncExecMethod", Json::array({"UI", "close", {main, {}}}), std::nullopt},
      {"unknown", "syncExecMethod", Json::array({"UI", "nothing", {main}}), std::nullopt},
      {"full name", "NViewsyncExecMethod", Json::array({nullptr, nullptr, "JSWindow_Sync_isVisible:", {main}}), "true"},
      {"full name of an asynchronous action", "NViewsyncExecMethod",
       Json::array({nullptr, nullptr, "JSWindow_close:", {main, {}}}), std::nullopt},
      {"without the prefix", "NViewsyncExecMethod", Json::array({nullptr, nullptr, "syncExecMethod:", {}}),
       std::nullopt},
      {"unknown full name", "NViewsyncExecMethod", Json::array({nullptr, nullptr, "JSWindow_nothing:", {}}),
       std::nullopt},
      {"name not a string", "NViewsyncExecMethod", Json::array({nullptr, nullptr, 3, {}}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(syncDirect(c.selector, c.args), c.result) << c.name;
  // The list is not cleared between rows, so this one check covers the whole table.
  EXPECT_TRUE(view->calls.empty());
  ASSERT_TRUE(frame(main));  // the close above never ran
}

TEST_F(Dispatch, ThePageReachesTheDispatchersButNotTheActionsByTheirOwnNames) {
  for (const char* action : {"JSWindow_show", "JSWindow_Sync_enumWindow", "show", "warp"}) {
    auto r = t_.call("UI", action, Json::array({"x", Json::array()}));
    EXPECT_FALSE(r.ok()) << action;
  }
  // ok() says only that the page reached the dispatcher: the unknown action "explode" passes here,
  // while execMethod itself returns false for it.
  EXPECT_TRUE(t_.call("UI", "execMethod", Json::array({"UI", "explode", {}})).ok());
  auto r = t_.call("UI", "syncExecMethod", Json::array({"UI", "enumWindow", Json::array()}), true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r.value(), R"([{"uuid":"testapp","id":"testapp","extras":{}}])");
}

TEST(KXUIDescriptor, FormsAndKeyOrder) {
  // The key b stands before a because the text must keep insertion order; sorting the keys would
  // swap them.
  const Json extras = {{"b", 1}, {"a", 2}};
  const Json notADictionary = Json::array({1});
  struct Case {
    const char* name;
    std::optional<std::string> id;
    std::optional<std::string> name_;
    const Json* extras;
    std::string text;
  };
  // The id fills "uuid" and the name fills "id". A missing name becomes null and missing or
  // unusable extras an empty object, but a missing id empties the whole descriptor.
  const std::vector<Case> cases = {
      {"full", "W1", "home", &extras, R"({"uuid":"W1","id":"home","extras":{"b":1,"a":2}})"},
      {"no name", "W1", std::nullopt, &extras, R"({"uuid":"W1","id":null,"extras":{"b":1,"a":2}})"},
      {"no extras", "W1", "home", nullptr, R"({"uuid":"W1","id":"home","extras":{}})"},
      {"extras not a dictionary", "W1", "home", &notADictionary, R"({"uuid":"W1","id":"home","extras":{}})"},
      {"no id", std::nullopt, "home", &extras, "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(KXUI::warp(c.id, c.name_, c.extras).dump(), c.text) << c.name;
}

TEST_F(Dispatch, ViewTypesComeFromTheUIFeaturesExtendsTable) {
  EXPECT_EQ(plugin()->getViewInstance("NView"), "KXNativeView");
  EXPECT_EQ(plugin()->getViewInstance(""), std::nullopt);
  EXPECT_EQ(plugin()->getViewInstance("Video"), std::nullopt);
  // Without its application the plugin knows no types.
  plugin()->setAppContext(nullptr);
  EXPECT_EQ(plugin()->getViewInstance("NView"), std::nullopt);
}

TEST(KXUIViewTypes, NoExtendsTableGivesNothing) {
  // Here the feature is a bare class name instead of an object, so there is no place for an
  // "extends" table.
  LMRTestApplication t(Json{{"features", {{"UI", "KXUI"}}}});
  t.app()->mainFrame();
  auto p = t.app()->feature()->pluginFor("UI", t.mainFrameID());
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(dynamic_cast<KXUI*>(p.value().get())->getViewInstance("NView"), std::nullopt);
}

TEST_F(Dispatch, OnlyItsOwnFrameClosingEndsThePluginsUseOfIt) {
  open("w2");
  rt::Ref<KXUI> p = plugin();
  // The hook is called by hand and no frame really closes, which is why w2 can still be looked up
  // further down.
  p->onAppFrameWillClose(frame("w2").get());
  EXPECT_TRUE(p->JSFrameContext());
  EXPECT_TRUE(p->appContext());
  p->onAppFrameWillClose(frame(t_.mainFrameID()).get());
  EXPECT_FALSE(p->JSFrameContext());
  EXPECT_FALSE(p->appContext());
  // Actions that need the application do nothing now.
  auto m = rt::make<KXMethod>("UI", "execMethod", Json::array({"UI", "show", {"w2", {"none", 0, nullptr, "cb"}}}),
                              t_.mainFrameID());
  // The action is still found, so the dispatcher returns true; the missing answer and the hidden
  // w2 show that it did nothing.
  EXPECT_TRUE(p->execMethod(m.get()));
  advance(1);
  EXPECT_TRUE(answers("cb").empty());
  EXPECT_FALSE(frame("w2")->isInViewTree());
  auto s = rt::make<KXMethod>("UI", "syncExecMethod", Json::array({"UI", "enumWindow", Json::array()}),
                              t_.mainFrameID(), true);
  EXPECT_EQ(LMRPluginResult::bytesOfSyncResult(p->syncExecMethod(s.get()).get()), "[]");
}

TEST_F(Dispatch, AnAnimationThatOutlivesThePluginEndsWithoutReachingIt) {
  // This reference keeps the frame object alive past its closing, as the notifications below are
  // posted with it.
  rt::Ref<LMRCoreAppFrame> w2 = open("w2");
  ASSERT_TRUE(w2);
  // The plugin of w2 starts a show animation of the main frame's sibling, then w2
  // closes and takes its plugins with it.
  exec("show", Json::array({"w2", {"slide-in-right", 300, nullptr, "cb"}}), "UI", "w2");
  // A strong reference would keep the plugin alive and defeat the check. exec ran the loop without
  // moving the clock, so the animation has had no time to finish.
  rt::WeakRef<KXUI> weak = plugin("w2");
  window()->closeFrame("w2");
  t_.loop().runUntilIdle();
  EXPECT_FALSE(weak.lock());
  // An observer left registered would be called here for a plugin that is gone.
  for (const char* name : KXUI::observedNotificationNames()) {
    NotificationCenter::defaultCenter().post(name, w2.get());
  }
  advance(1);
  EXPECT_TRUE(answers("cb").empty());
}

TEST_F(Dispatch, ThePluginIsTrackedAsAnAnimationDelegateOnlyWhileItLives) {
  open("w2");
  exec("show", Json::array({"w2", {"none", 0, nullptr, "cb"}}));
  rt::Ref<KXUI> p = plugin();
  EXPECT_TRUE(LMRCoreAnimation::Instance()->isTracked(p.get()));
  // Only the address is kept, to ask about the plugin after its end. The test's own reference has
  // to go before destroyPluginsOfFrame, or the plugin would outlive that call.
  const rt::Object* raw = p.get();
  p = nullptr;
  t_.app()->feature()->destroyPluginsOfFrame(t_.mainFrameID());
  EXPECT_FALSE(LMRCoreAnimation::Instance()->isTracked(raw));
}

}  // namespace
}  // namespace vor
