// The synchronous web view queries, also from another thread.
#include <gtest/gtest.h>

#include <thread>

#include "core/base/LMRKeys.h"
#include "plugins/ui/testing/KXUITestSupport.h"

namespace vor {
namespace {

// Checks the text that the window plugin's synchronous queries return, against three web views:
// the main one, "testapp", and the two that the fixture adds, "w2" and "hc". The tests send an
// action with its parameters and compare the whole answer as a string, so key order and spacing
// count as part of the result. Some tests first change the window state, such as a parent, a
// hidden flag or an extra web view. The last one runs the queries on a second thread while the
// main thread changes that state.
class Queries : public KXUITest {
 protected:
  Queries()
      : KXUITest(Json{{"features", {{"UI", "KXUI"}}}, {"secondwebview", {{"id", "w2"}}}}) {
    // The second element comes back from getOption and the last one as "extras" in the
    // descriptors. No name is given here, so the descriptor's "id" is null.
    w2_ = open("w2", Json::array({"index.html", {{"top", "10px"}}, "cb", nullptr, {{"k", "v"}}}));
    hidden_ = t_.app()->appWindow()->createFrame("hc", "control");
    advance(0);
  }
  rt::Ref<LMRCoreAppFrame> w2_;
  rt::Ref<LMRCoreAppFrame> hidden_;
};

TEST_F(Queries, DescriptorsOfTheWindowManagersWebViews) {
  // In a descriptor "uuid" is the id the web view was created under and "id" is its name, as "hc"
  // and "control" show.
  const std::string main = R"({"uuid":"testapp","id":"testapp","extras":{}})";
  const std::string w2 = R"({"uuid":"w2","id":null,"extras":{"k":"v"}})";
  const std::string hc = R"({"uuid":"hc","id":"control","extras":{}})";
  struct Case {
    const char* action;
    Json params;
    std::optional<std::string> result;
  };
  // An unknown web view gives "null" for opened but "[]" for children and getSubNViews.
  // findWindowByName takes the name from the list at index 1, not from index 0.
  const std::vector<Case> cases = {
      {"enumWindow", Json::array(), "[" + main + "," + w2 + "," + hc + "]"},
      {"getTopWebview", Json::array(), hc},
      {"getLaunchWebview", Json::array(), main},
      {"getSecondWebview", Json::array(), w2},
      {"currentWebview", Json::array({"w2"}), w2},
      {"currentWebview", Json::array({"nope"}), "null"},
      {"currentWebview", Json::array(), "null"},
      {"findWindowByName", Json::array({nullptr, {"control"}}), hc},
      {"findWindowByName", Json::array({nullptr, {"nobody"}}), "null"},
      {"findWindowByName", Json::array({nullptr}), "null"},
      {"opener", Json::array({"w2"}), main},
      {"opener", Json::array({"testapp"}), "null"},
      {"opened", Json::array({"testapp"}), "[" + w2 + "]"},
      {"opened", Json::array({"nope"}), "null"},
      {"parent", Json::array({"w2"}), "null"},
      {"children", Json::array({"nope"}), "[]"},
      {"getSubNViews", Json::array({"nope"}), "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(sync(c.action, c.params), c.result) << c.action << " " << c.params.dump();
}

TEST_F(Queries, AHideControlWebViewIsNotListedButFoundById) {
  // The "HideControl" text is only in the third argument, so the list has to filter on that, while
  // currentWebview finds the view by "ctl". The empty name reads as a null id.
  window()->createFrame("ctl", "", std::string("HideControl-7"));
  auto list = Json::parse(*sync("enumWindow", Json::array()));
  ASSERT_EQ(list.size(), 3u);
  for (const auto& e : list) EXPECT_NE(e["uuid"], "ctl");
  EXPECT_EQ(sync("currentWebview", Json::array({"ctl"})), R"({"uuid":"ctl","id":null,"extras":{}})");
}

// A page names the view UUID when it creates a web view: a "HideControl" one it made
// is left out of the list like the core's own.
TEST_F(Queries, AWebViewsUUIDIsTheIdItWasCreatedUnder) {
  rt::Ref<LMRCoreAppFrame> hc = open("HideControlX1", Json::array({"index.html"}));
  ASSERT_TRUE(hc);
  EXPECT_EQ(hc->viewUUID(), "HideControlX1");
  EXPECT_EQ(w2_->viewUUID(), "w2");
  auto list = Json::parse(*sync("enumWindow", Json::array()));
  for (const auto& e : list) EXPECT_NE(e["uuid"], "HideControlX1") << list.dump();
  EXPECT_EQ(list.size(), 3u) << list.dump();
  EXPECT_EQ(sync("currentWebview", Json::array({"HideControlX1"})), R"({"uuid":"HideControlX1","id":null,"extras":{}})");
}

TEST_F(Queries, LaunchWebViewIsTheFirstOfKind0EvenWhenHidden) {
  // The answer stays the same as for a visible main web view, so hiding must not move the launch
  // role to "w2".
  frame(t_.mainFrameID())->setHidden(true);
  EXPECT_EQ(sync("getLaunchWebview", Json::array()), R"({"uuid":"testapp","id":"testapp","extras":{}})");
}

TEST_F(Queries, OpenerIsNullForAGroupsWebView) {
  // "w2" otherwise has "testapp" as its opener, so this setting alone turns the answer into null.
  w2_->setBelongTo(LMRCoreAppFrame::kBelongToGroup);
  EXPECT_EQ(sync("opener", Json::array({"w2"})), "null");
}

TEST_F(Queries, ParentAndChildren) {
  rt::Ref<LMRCoreAppFrame> child = open("c1", Json::array({"index.html", {}, nullptr, nullptr, {{"n", 1}}}));
  child->setParent("w2");
  rt::Ref<LMRCoreAppFrame> named = t_.app()->appWindow()->createFrame("c2", "kid");
  named->setParent("w2");
  EXPECT_EQ(sync("parent", Json::array({"c1"})), R"({"uuid":"w2","id":null,"extras":{"k":"v"}})");
  // Unlike the other descriptors, a child without a name has no "id" key at all, and a named child
  // has "id" ahead of "uuid".
  EXPECT_EQ(sync("children", Json::array({"w2"})),
            R"([{"uuid":"c1","extras":{"n":1}},{"id":"kid","uuid":"c2","extras":{}}])");
}

TEST_F(Queries, AddressTitleSelfAndOptionTexts) {
  struct Case {
    const char* action;
    Json params;
    // No value means the query returned no text, which differs from the text "null": getTitle
    // gives "null" for an unknown web view but nothing when the id is left out.
    std::optional<std::string> result;
  };
  const std::string base = "file://" + t_.appDir() + "/www/index.html";
  // getSelfWindow and getOption return JavaScript source, not JSON: a single-quoted object literal
  // and a function call that yields the options.
  const std::vector<Case> cases = {
      {"getUrl", Json::array({"w2"}), "\"" + base + "\""},
      {"getUrl", Json::array({"nope"}), "\"\""},
      {"getUrl", Json::array(), std::nullopt},
      {"getTitle", Json::array({"w2"}), "\"Test page\""},
      {"getTitle", Json::array({"nope"}), "null"},
      {"getTitle", Json::array(), std::nullopt},
      {"getSelfWindow", Json::array({"testapp"}), "{'uuid':'testapp', 'id':'testapp'}"},
      {"getSelfWindow", Json::array({"w2"}), "{'uuid':'w2', 'id':null}"},
      {"getSelfWindow", Json::array({"nope"}), std::nullopt},
      {"getOption", Json::array({"w2"}), R"((function(){return {"top":"10px"};})();)"},
      {"getOption", Json::array({"nope"}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sync(c.action, c.params), c.result) << c.action << " " << c.params.dump();
}

TEST_F(Queries, ANameCannotEndTheSelfWindowText) {
  // The name holds what could break a single-quoted script literal: a quote, a backslash, a
  // closing script tag, a newline and U+2028, given as its three UTF-8 bytes. Each must come out
  // as an escape.
  t_.app()->appWindow()->createFrame("x'1", "a'b\\c</script>\n\xE2\x80\xA8");
  EXPECT_EQ(sync("getSelfWindow", Json::array({"x'1"})),
            "{'uuid':'x\\'1', 'id':'a\\'b\\\\c\\x3c/script\\x3e\\n\\u2028'}");
}

TEST_F(Queries, NativeViewsInsideAWebView) {
  rt::Ref<KXNativeView> v = t_.app()->appWindow()->createNativeViewById("nv", "page-nv", std::nullopt, std::nullopt);
  w2_->appendFllowNView(v.get());
  // Without a page id the descriptor's "id" is null, and the views are listed in the order they
  // were appended.
  rt::Ref<KXNativeView> anon = t_.app()->appWindow()->createNativeViewById("nv2", std::nullopt, std::nullopt, std::nullopt);
  w2_->appendFllowNView(anon.get());
  EXPECT_EQ(sync("getSubNViews", Json::array({"w2"})),
            R"([{"uuid":"nv","id":"page-nv","extras":{}},{"uuid":"nv2","id":null,"extras":{}}])");
}

// Queries run on the page thread while the main thread opens, shows and closes web
// views (ThreadSanitizer's build watches this).
TEST_F(Queries, QueriesFromThePageThreadWhileMainChangesTheWebViews) {
  rt::Ref<KXUI> p = plugin();
  std::atomic<bool> stop{false};
  // The answers are dropped, as they depend on timing. The lambda holds p and stop by reference,
  // so the thread must be joined before they go out of scope.
  std::thread page([&] {
    const char* actions[] = {"enumWindow", "getTopWebview", "isVisible", "getUrl", "getTitle", "children",
                             "opened", "getSelfWindow", "getSubNViews", "currentWebview"};
    while (!stop) {
      for (const char* a : actions) {
        auto m = rt::make<KXMethod>("UI", "syncExecMethod", Json::array({"UI", a, {"w2"}}), "testapp", true);
        (void)p->syncExecMethod(m.get());
      }
    }
  });
  for (int i = 0; i < 20; ++i) {
    std::string id = "t" + std::to_string(i);
    open(id, Json::array({"index.html", {}, nullptr, nullptr, {{"i", i}}}));
    exec("show", Json::array({id, {"fade-in", 10}}));
    exec("show", Json::array({"w2", {"none", 0}}));
    advance(0.02);
    exec("hide", Json::array({"w2", {"none", 0}}));
    // Each round closes the web view it opened, while "w2" is only hidden, so the count is back at
    // the fixture's three at the end.
    exec("close", Json::array({id, {"none", 0}}));
    advance(0.02);
  }
  // Must come before the join, since the page thread loops until it sees the flag. Leaving the
  // test early, as a failed ASSERT would, destroys a joinable thread and ends the process.
  stop = true;
  page.join();
  EXPECT_EQ(window()->allFrames().size(), 3u);
}

}  // namespace
}  // namespace vor
