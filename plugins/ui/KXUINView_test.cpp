// Native views in web views: created views, placing views and web views into web views,
// taking them out, the look-up of another plugin's views, and findViewById.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/engine/LMRFeatureManager.h"
#include "core/web/LMRNView.h"
#include "plugins/ui/testing/KXUITestSupport.h"
#include "runtime/Boxing.h"

namespace vor {
namespace {

const Json kManifest = {
    {"features",
     {{"UI",
       {{"class", "KXUI"},
        {"extends",
         {{"TestView", "UITestNView"},
          {"NView", "KXNativeView"},
          {"Plain", "UIView"},
          {"Missing", "NoSuchViewClass"},
          {"Empty", ""},
          {"Numbered", 7}}}}},
      {"NativeObj", "UITestNativeObj"},
      {"Video", "UITestVideo"},
      {"NoLookup", "UITestNoLookup"}}}};

class NViews : public KXUITest {
 protected:
  NViews() : KXUITest(kManifest) {}

  void create(const std::string& type, Json uuid, Json options = nullptr, Json callback = "view-cb") {
    exec("createView", Json::array({t_.mainFrameID(), {type, std::move(uuid), std::move(options), std::move(callback)}}));
  }
  std::optional<Json> find(const std::string& id) {
    auto r = t_.call("UI", "NViewsyncExecMethod",
                     Json::array({nullptr, nullptr, "JSWindow_findViewById:", Json::array({"w", {id}})}), true);
    EXPECT_TRUE(r.ok());
    if (!r.ok() || !r.value()) return std::nullopt;
    return Json::parse(*r.value());
  }
  rt::Ref<LMRNView> created(const std::string& uuid) {
    auto r = find(uuid);
    if (!r) return nullptr;
    // Reach the stored view through the page method dispatcher.
    rt::Ref<LMRNView> out;
    KXUI::registerViewPageMethod(UITestNView::rtClass(), "grab",
                                 [&out](UIView* v, const Json*) { out = rt::cast<LMRNView>(rt::Ref<UIView>(v)); });
    exec("grab", Json::array({uuid, {}}), "TestView");
    return out;
  }
};

TEST_F(NViews, CreateViewTable) {
  struct Case {
    const char* name;
    std::string type;
    Json uuid;
    Json options;
    bool stored;
  };
  const std::vector<Case> cases = {
      {"type not configured", "Unknown", "u1", nullptr, false},
      {"empty class name", "Empty", "u2", nullptr, false},
      {"class name not a string", "Numbered", "u3", nullptr, false},
      {"unknown class", "Missing", "u4", nullptr, false},
      {"not a created-view class", "Plain", "u5", nullptr, false},
      {"a core native view is not one either", "NView", "u6", nullptr, false},
      {"missing uuid", "TestView", nullptr, {{"id", "named"}}, false},
      {"uuid not a string", "TestView", 9, nullptr, false},
      {"created", "TestView", "u7", {{"id", "seven"}, {"left", 3}}, true},
  };
  for (const Case& c : cases) {
    create(c.type, c.uuid, c.options);
    if (!c.uuid.is_string()) continue;
    EXPECT_EQ(find(c.uuid.get<std::string>()).has_value(), c.stored) << c.name;
  }
  EXPECT_TRUE(answers("view-cb").empty()) << "creation never answers";

  rt::Ref<LMRNView> v = created("u7");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->viewName(), "seven");
  EXPECT_EQ(v->viewUUID(), "u7");
  EXPECT_EQ(v->jsCallbackId(), "view-cb");
  EXPECT_EQ(v->identity(), "TestView");
  EXPECT_EQ(v->options(), (Json{{"id", "seven"}, {"left", 3}}));
  EXPECT_EQ(v->JSContext(), plugin());
  EXPECT_EQ(*find("u7"), (Json{{"identity", "TestView"}, {"uuid", "u7"}, {"option", {{"id", "seven"}, {"left", 3}}}}));

  // Options that are not a dictionary: no options and no name.
  create("TestView", "u8", Json::array({1}), 5);
  rt::Ref<LMRNView> plain = created("u8");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->options(), std::nullopt);
  EXPECT_EQ(plain->viewName(), std::nullopt);
  EXPECT_EQ(plain->jsCallbackId(), std::nullopt);
  EXPECT_EQ(*find("u8"), (Json{{"identity", "TestView"}, {"uuid", "u8"}}));
}

TEST_F(NViews, FindViewByIdOfAWebViewAndOfNothing) {
  rt::Ref<LMRCoreAppFrame> w2 = open("w2", Json::array({"index.html", {{"top", "10px"}}}));
  EXPECT_EQ(*find("w2"), (Json{{"identity", "NWindow"}, {"uuid", "w2"}, {"option", {{"top", "10px"}}}}));
  EXPECT_EQ(find("nothing"), std::nullopt);
  for (const Json& argument : {Json::array({"w"}), Json("w"), Json::array({"w", {7}})}) {
    auto r = t_.call("UI", "NViewsyncExecMethod", Json::array({nullptr, nullptr, "JSWindow_findViewById:", argument}), true);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), std::nullopt) << argument;
  }
}

TEST_F(NViews, AppendTable) {
  create("TestView", "v1");
  rt::Ref<LMRNView> v1 = created("v1");
  rt::Ref<LMRCoreAppFrame> main = frame(t_.mainFrameID());
  rt::Ref<LMRCoreAppFrame> w2 = open("w2");
  rt::Ref<LMRCoreAppFrame> w3 = open("w3");
  rt::Ref<LMRCoreAppFrame> w4 = open("w4");
  window()->showFrame(w3.get());
  ASSERT_EQ(w3->superview().get(), window()->contentView());

  auto append = [&](const std::string& parent, Json args) { exec("append", Json::array({parent, std::move(args)})); };

  // A created view goes into the parent under its id.
  append("w2", Json::array({"view", "v1"}));
  EXPECT_EQ(v1->superview(), w2);
  // Already inside a superview: stays where it is.
  append("w4", Json::array({"view", "v1"}));
  EXPECT_EQ(v1->superview(), w2);

  // A shown top-level web view is detached from the window, then appended.
  append("w2", Json::array({"NWindow", "w3"}));
  EXPECT_EQ(w3->superview(), w2);
  EXPECT_EQ(w3->parent(), "w2");
  // A web view that has a parent stays.
  append("w4", Json::array({"NWindow", "w3"}));
  EXPECT_EQ(w3->superview(), w2);

  // A web view cannot take itself or a web view it is inside.
  append("w3", Json::array({"NWindow", "w3"}));
  window()->showFrame(w2.get());
  append("w3", Json::array({"NWindow", "w2"}));
  EXPECT_EQ(w2->superview().get(), window()->contentView());
  EXPECT_EQ(w3->superview(), w2);

  // An unknown parent still detaches a top-level child, which then shows nowhere.
  window()->showFrame(w4.get());
  append("nowhere", Json::array({"NWindow", "w4"}));
  EXPECT_FALSE(w4->superview());
  EXPECT_EQ(w4->parent(), std::nullopt);

  // Groups go to the window manager.
  append("w2", Json::array({"WebviewGroup", "g1"}));
  EXPECT_EQ(window()->webviewGroupRequests(), (std::vector<std::pair<std::string, std::string>>{{"g1", "w2"}}));

  // Ignored: unknown child, short or mistyped lists.
  for (const Json& params : {Json::array({"w2", {"view", "ghost"}}), Json::array({"w2", {"view"}}), Json::array({"w2"}),
                             Json::array({"w2", {"view", 5}})}) {
    exec("append", params);
  }
  EXPECT_EQ(main->superview().get(), window()->contentView());
}

TEST_F(NViews, RemoveAndRemoveFromParent) {
  create("TestView", "v1");
  rt::Ref<LMRNView> v1 = created("v1");
  rt::Ref<LMRCoreAppFrame> w2 = open("w2");
  rt::Ref<LMRCoreAppFrame> w3 = open("w3");
  exec("append", Json::array({"w2", {"view", "v1"}}));
  exec("append", Json::array({"w2", {"NWindow", "w3"}}));

  struct Case {
    const char* action;
    Json args;
    bool removed;  // by this call (the frame lays out again only then)
  };
  const std::vector<Case> cases = {
      {"removeNativeView", Json::array({"v1"}), false},  // reads argument 1
      {"remove", Json::array({nullptr, "v1"}), false},   // reads argument 0
      {"remove", Json::array({7}), false},
      {"remove", Json::array({"ghost"}), false},
      {"removeNativeView", Json::array({nullptr, "v1"}), true},
      {"remove", Json::array({"v1"}), false},  // gone already
  };
  for (const Case& c : cases) {
    const bool before = static_cast<bool>(v1->superview());
    const size_t layouts = w2->layoutApplyCountForTesting();
    exec(c.action, Json::array({"w2", c.args}));
    EXPECT_EQ(before && !v1->superview(), c.removed) << c.action << " " << c.args;
    EXPECT_EQ(w2->layoutApplyCountForTesting(), layouts + (c.removed ? 1 : 0)) << c.action << " " << c.args;
  }
  // Still the plugin's: it can be appended again.
  exec("append", Json::array({"w2", {"view", "v1"}}));
  EXPECT_EQ(v1->superview(), w2);
  exec("remove", Json::array({"w2", {"v1"}}));
  EXPECT_FALSE(v1->superview());

  // removeFromParent: no parent, or no such web view, does nothing.
  exec("removeFromParent", Json::array({"w2"}));
  exec("removeFromParent", Json::array({"nowhere"}));
  EXPECT_EQ(w3->superview(), w2);
  exec("removeFromParent", Json::array({"w3"}));
  EXPECT_FALSE(w3->superview());
  EXPECT_EQ(w3->parent(), std::nullopt);
}

TEST_F(NViews, AppendNativeViewFromTheWindowOrTheOwningPlugin) {
  rt::Ref<LMRCoreAppFrame> w2 = open("w2");
  rt::Ref<LMRCoreAppFrame> w3 = open("w3");
  rt::Ref<KXNativeView> own = window()->createNativeViewById("n1", std::string("js1"), std::nullopt, std::nullopt);
  window()->showNView(own.get());
  auto appendNative = [&](const std::string& to, Json args) {
    exec("appendNativeView", Json::array({to, std::move(args)}));
  };

  // The window's registry answers first: the named plugin is never asked.
  appendNative("w2", Json::array({"NoSuchFeature", "n1"}));
  EXPECT_EQ(own->superview(), w2);
  EXPECT_EQ(w2->nViewForKey("n1"), own);
  // A view inside another web view is moved, not copied.
  appendNative("w3", Json::array({"NativeObj", "n1"}));
  EXPECT_EQ(own->superview(), w3);
  EXPECT_EQ(w2->nViewForKey("n1"), nullptr);

  // The video plugin's player view, by player id.
  auto video = rt::cast<UITestVideo>(t_.app()->feature()->getPluginObjFromName("Video"));
  ASSERT_TRUE(video);
  rt::Ref<UIView> player = video->playerView("player1");
  appendNative("w2", Json::array({"Video", "player1"}));
  EXPECT_EQ(player->superview(), w2);
  appendNative("w3", Json::array({"Video", "player1"}));
  EXPECT_EQ(player->superview(), w3);

  // Nothing: an unknown player, a plugin without the look-up, one not configured.
  for (const Json& args : {Json::array({"Video", "player2"}), Json::array({"NoLookup", "player1"}),
                           Json::array({"Nowhere", "player1"}), Json::array({"Video"}), Json::array({"Video", 1})}) {
    appendNative("w2", args);
  }
  EXPECT_EQ(player->superview(), w3);

  // An id that names no web view still takes the view out of where it was.
  appendNative("nowhere", Json::array({"Video", "player1"}));
  EXPECT_FALSE(player->superview());
}

// The look-up show, hide and close use for views named in their extras.
TEST_F(NViews, NativeViewLookUpFallsBackToThePageId) {
  rt::Ref<KXNativeView> v = window()->createNativeViewById("native-1", std::string("page-1"), std::nullopt, std::nullopt);
  rt::Ref<KXUI> p = plugin();
  EXPECT_EQ(p->__getNativeView("native-1"), v);
  EXPECT_EQ(p->__getNativeView("page-1"), v);
  EXPECT_EQ(p->__getNativeView("none"), nullptr);
}

class NViewsJSIdOnly : public KXUITest {
 protected:
  NViewsJSIdOnly()
      : KXUITest(Json{{"features", {{"UI", {{"class", "KXUI"}}}, {"NativeObj", "UITestNativeObjByJSIdOnly"}}}}) {}
};

// Without the look-up by native id the look-up by page id is not tried.
TEST_F(NViewsJSIdOnly, NoLookUpByIdGivesNothing) {
  window()->createNativeViewById("native-1", std::string("page-1"), std::nullopt, std::nullopt);
  rt::Ref<KXUI> p = plugin();
  EXPECT_EQ(p->__getNativeView("page-1"), nullptr);
}

TEST_F(NViews, UpdateSubNViewsHandsTheArrayToTheFrame) {
  rt::Ref<LMRCoreAppFrame> w2 = open("w2");
  const Json views = Json::array({{{"id", "a"}, {"styles", {{"left", 1}}}}});
  for (const Json& params : {Json::array({"w2", {"not an array"}}), Json::array({"w2", "x"}), Json::array({"w2"}),
                             Json::array({"nowhere", {views}})}) {
    exec("updateSubNViews", params);
  }
  EXPECT_EQ(w2->subNViewDescriptions(), nullptr);
  exec("updateSubNViews", Json::array({"w2", {views}}));
  EXPECT_EQ(w2->subNViewDescriptions(), views);
}

// The page thread reads created views and the title bar's text while the main thread
// creates views and sets the text.
TEST_F(NViews, PageThreadQueriesRaceNothing) {
  rt::Ref<LMRCoreAppFrame> w2 = open("w2");
  rt::Ref<KXUI> p = plugin();
  std::atomic<bool> done{false};
  std::thread page([&] {
    rt::Ref<rt::Object> text = rt::box(Json::array({"w2"}));
    for (int i = 0; i < 200; ++i) {
      rt::Ref<rt::Object> find = rt::box(Json::array({"w", {"v" + std::to_string(i % 20)}}));
      (void)p->JSWindow_findViewById(find.get());
      (void)p->JSWindow_Sync_getTitleNViewSearchInputText(text.get());
    }
    done = true;
  });
  // At least one round of every id, however soon the page thread is through.
  for (int i = 0; !done || i < 20; ++i) {
    create("TestView", "v" + std::to_string(i % 20), {{"id", std::to_string(i)}});
    exec("setTitleNViewSearchInputText", Json::array({"w2", {std::to_string(i)}}));
  }
  page.join();
  EXPECT_TRUE(find("v0").has_value());
}

}  // namespace
}  // namespace vor
