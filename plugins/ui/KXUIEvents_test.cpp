// Web view events: registration, the delivery forms and their payloads, the application
// filter, the back key, and the channel's memory under a long run of kept answers.
#include <gtest/gtest.h>

#include <set>

#include "core/base/LMRKeys.h"
#include "core/channel/LMRPageChannel.h"
#include "platform/foundation/NotificationCenter.h"
#include "plugins/ui/testing/KXUITestSupport.h"
#include "runtime/Boxing.h"
#include "runtime/NSArray.h"
#include "runtime/NSNumber.h"
#include "runtime/NSString.h"

namespace vor {
namespace {

class Events : public KXUITest {
 protected:
  Events() {
    // The main page opened w2 with callback "cb": w2's registry holds "cb" for it.
    w2_ = open("w2", Json::array({"index.html", {}, "cb"}));
  }
  void listen(const std::string& target, const std::string& event) {
    exec("addEventListener", Json::array({target, {event}}));
  }
  void unlisten(const std::string& target, const std::string& event) {
    exec("removeEventLisenter", Json::array({target, {event}}));
  }
  void post(const std::string& name, rt::Object* object, Json userInfo = nullptr) {
    NotificationCenter::defaultCenter().post(name, object, std::move(userInfo));
  }
  // The "args" of the answers on `cb` since the last call (null when left out).
  std::vector<Json> take(const std::string& cb) {
    std::vector<Json> out;
    auto all = answers(cb);
    for (size_t i = seen_[cb]; i < all.size(); ++i) {
      EXPECT_EQ(all[i].status, 1);
      EXPECT_TRUE(all[i].keepCallback);
      out.push_back(all[i].message.value("args", Json()));
    }
    seen_[cb] = all.size();
    return out;
  }
  rt::Ref<LMRCoreAppFrame> w2_;
  std::map<std::string, size_t> seen_;
};

TEST_F(Events, RegistrationBookkeeping) {
  auto& center = NotificationCenter::defaultCenter();
  const size_t before = center.observerCountForTesting();
  listen("w2", "loaded");
  EXPECT_EQ(center.observerCountForTesting(), before + 1);
  listen("w2", "loaded");
  EXPECT_EQ(center.observerCountForTesting(), before + 1);
  post(LMRCoreAppFrameDidLoadNotificationKey, w2_.get());
  EXPECT_EQ(take("cb").size(), 2u);
  EXPECT_EQ(answers("cb").back().message, (Json{{"evt", "loaded"}}));

  // One removal removes both; the observation stays, and a new registration adds none.
  unlisten("w2", "loaded");
  post(LMRCoreAppFrameDidLoadNotificationKey, w2_.get());
  EXPECT_TRUE(take("cb").empty());
  listen("w2", "loaded");
  EXPECT_EQ(center.observerCountForTesting(), before + 1);
  post(LMRCoreAppFrameDidLoadNotificationKey, w2_.get());
  EXPECT_EQ(take("cb").size(), 1u);

  // popGesture stands for three notifications.
  listen("w2", "popGesture");
  EXPECT_EQ(center.observerCountForTesting(), before + 4);

  // Ignored: unknown names, wrong types, short lists.
  for (const Json& params : {Json::array({"w2", {"teleport"}}), Json::array({"w2", {7}}), Json::array({7, {"close"}}),
                             Json::array({"w2"}), Json("w2")}) {
    exec("addEventListener", params);
  }
  EXPECT_EQ(center.observerCountForTesting(), before + 4);
  // Events of a web view nobody listens to go nowhere.
  post(LMRCoreAppFrameDidLoadNotificationKey, frame(t_.mainFrameID()).get());
  EXPECT_TRUE(take("cb").empty());
}

TEST_F(Events, ListenersOfAnEventAreBounded) {
  for (int i = 0; i < 100; ++i) listen("w2", "loaded");
  post(LMRCoreAppFrameDidLoadNotificationKey, w2_.get());
  EXPECT_EQ(take("cb").size(), 64u);
}

TEST_F(Events, FrameFormPayloads) {
  struct Case {
    const char* event;
    const char* notification;
    Json userInfo;
    Json args;  // null: left out
  };
  CGRect r = w2_->webEngine()->webview()->frame();
  const Json descriptor = KXUI::warp(w2_.get());
  const std::vector<Case> cases = {
      {"close", LMRCoreAppFrameDidCloseNotificationKey, nullptr, nullptr},
      {"loading", LMRCoreAppFrameWillLoadNotificationKey, nullptr, nullptr},
      {"failed", LMRCoreAppFrameLoadFailedNotificationKey, {{"error", "x"}}, nullptr},
      {"show", LMRCoreAppFrameShowNotificationKey, nullptr, nullptr},
      {"hide", LMRCoreAppFrameHideNotificationKey, nullptr, nullptr},
      {"maskClick", LMRCoreAppFrameMaskClickNotificationKey, nullptr, nullptr},
      {"recovery", LMRCoreAppFrameRecoveryEventName, nullptr, nullptr},
      {"rendered", LMRCoreAppFrameRenderedNotificationKey, nullptr, nullptr},
      {"rendering", LMRCoreAppFrameRenderingNotificationKey, nullptr, nullptr},
      {"pullToRefresh", LMRCoreAppFrameRefreshTableHeaderEndNotificationKey, nullptr, nullptr},
      {"titleUpdate", LMRCoreAppFrameTitleUpdaedNotificationKey, nullptr, {{"title", "Test page"}}},
      {"popGesture", LMRCoreAppFramePopGestureStartNotificationKey, nullptr, {{"private_args", descriptor}}},
      {"popGesture", LMRCoreAppFramePopGestureMoveNotificationKey, {{"progress", 0.5}},
       {{"private_args", descriptor}, {"progress", 0.5}}},
      {"popGesture", LMRCoreAppFramePopGestureEndNotificationKey, {{"private_args", "mine"}},
       {{"private_args", "mine"}}},
      {"slideBounce", LMRCoreAppFrameSlideBounceNotificationKey, {{"offset", 12}}, {{"offset", 12}}},
      {"slideBounce", LMRCoreAppFrameSlideBounceNotificationKey, "not a dictionary", nullptr},
      {"resize", LMRCoreAppFrameResizeNotificationKey, nullptr, {{"width", r.size.width}, {"height", r.size.height}}},
  };
  std::set<std::string> events;
  for (const Case& c : cases) events.insert(c.event);
  for (const std::string& e : events) listen("w2", e);
  for (const Case& c : cases) {
    post(c.notification, w2_.get(), c.userInfo);
    auto got = answers("cb");
    ASSERT_FALSE(got.empty()) << c.notification;
    EXPECT_EQ(got.back().message.value("evt", ""), c.event) << c.notification;
    EXPECT_EQ(take("cb"), std::vector<Json>{c.args}) << c.notification;
  }
}

TEST_F(Events, ProgressSearchInputAndGroupForms) {
  frame(t_.mainFrameID())->setCallBack("g1", "group-cb");
  for (const char* e : {"progressChanged", "titleNViewSearchInputChanged", "titleNViewSearchInputConfirmed",
                        "titleNViewSearchInputClicked", "titleNViewSearchInputFocusChanged"}) {
    listen("w2", e);
  }
  listen("g1", "selectchanged");

  auto progress = [&](Json value) {
    std::vector<rt::Ref<rt::Object>> items{rt::Ref<rt::Object>(w2_.get()), rt::box(value)};
    auto pair = rt::make<NSArray>(items);
    post(LMRCoreAppFrameProgressChangeNotificationKey, pair.get());
  };
  progress(0.42);
  EXPECT_EQ(take("cb"), (std::vector<Json>{{{"progress", 42.0}}}));
  progress("0.5");  // not a number
  post(LMRCoreAppFrameProgressChangeNotificationKey, w2_.get());  // not a pair
  EXPECT_TRUE(take("cb").empty());

  struct Input {
    const char* notification;
    Json object;
    Json args;
  };
  const std::vector<Input> inputs = {
      {LMRCoreAppFrameTitleNViewSearchInputChangedNotificationKey, {{"NwindowId", "w2"}, {"text", "ab"}}, {{"text", "ab"}}},
      {LMRCoreAppFrameTitleNViewSearchInputConfirmedNotificationKey, {{"NwindowId", "w2"}}, Json::object()},
      {LMRCoreAppFrameTitleNViewSearchInputClickedNotificationKey, {{"NwindowId", "w2"}, {"text", ""}}, {{"text", ""}}},
      {LMRCoreAppFrameTitleNViewSearchInputFocusChangedNotificationKey, {{"NwindowId", "w2"}, {"focus", "true"}},
       {{"focus", true}}},
      {LMRCoreAppFrameTitleNViewSearchInputFocusChangedNotificationKey, {{"NwindowId", "w2"}, {"focus", "TRUE"}},
       {{"focus", false}}},
      {LMRCoreAppFrameTitleNViewSearchInputFocusChangedNotificationKey, {{"NwindowId", "w2"}, {"focus", "1"}},
       {{"focus", false}}},
      {LMRCoreAppFrameTitleNViewSearchInputFocusChangedNotificationKey, {{"NwindowId", "w2"}, {"focus", true}},
       {{"focus", false}}},
      {LMRCoreAppFrameTitleNViewSearchInputFocusChangedNotificationKey, {{"NwindowId", "w2"}}, {{"focus", false}}},
  };
  for (const Input& in : inputs) {
    rt::Ref<rt::Object> object = rt::box(in.object);
    post(in.notification, object.get());
    EXPECT_EQ(take("cb"), std::vector<Json>{in.args}) << in.object;
  }
  rt::Ref<rt::Object> other = rt::box(Json{{"NwindowId", "w3"}, {"text", "x"}});
  post(LMRCoreAppFrameTitleNViewSearchInputChangedNotificationKey, other.get());
  EXPECT_TRUE(take("cb").empty());

  // The group form answers on the callback the listener's own registry holds for the group.
  post(H5CoreWebviewGroupSelectchanged, nullptr, {{"id", "g1"}, {"page", 2}});
  post(H5CoreWebviewGroupSelectchanged, nullptr, {{"id", "g1"}});
  post(H5CoreWebviewGroupSelectchanged, nullptr, {{"id", "g2"}, {"page", 1}});
  EXPECT_EQ(take("group-cb"), (std::vector<Json>{{{"selectIndex", 2}}, Json::object()}));
}

// Only the frame and progress forms test that the firing web view is of the
// listener's application.
TEST_F(Events, ApplicationContextFilter) {
  auto foreign = rt::make<LMRCoreAppFrame>("w2", "", nullptr);
  foreign->setCallBack(t_.mainFrameID(), "cb");
  for (const char* e : {"loaded", "progressChanged", "titleNViewSearchInputChanged"}) listen("w2", e);
  post(LMRCoreAppFrameDidLoadNotificationKey, foreign.get());
  auto pair = rt::make<NSArray>(std::vector<rt::Ref<rt::Object>>{rt::Ref<rt::Object>(foreign.get()), rt::make<NSNumber>(0.1)});
  post(LMRCoreAppFrameProgressChangeNotificationKey, pair.get());
  EXPECT_TRUE(take("cb").empty());
  // The search input names its web view by id only: it cannot tell.
  rt::Ref<rt::Object> object = rt::box(Json{{"NwindowId", "w2"}});
  post(LMRCoreAppFrameTitleNViewSearchInputChangedNotificationKey, object.get());
  EXPECT_EQ(take("cb").size(), 1u);
}

// Each listener hears a web view's events on the callback that web view's registry
// holds for the listener's web view.
TEST_F(Events, DeliveryUsesTheFiringWebViewsRegistryForTheListener) {
  rt::Ref<LMRCoreAppFrame> w3 = open("w3");  // opened without a callback
  exec("addEventListener", Json::array({"w3", {"loaded"}}), "UI", "w2");
  listen("w3", "loaded");
  post(LMRCoreAppFrameDidLoadNotificationKey, w3.get());
  // No entry for either listener: answered to no callback, nobody hears it.
  EXPECT_TRUE(t_.sink().answersFor("").empty());

  exec("setcallbackid", Json::array({"w3", {"main-hears-w3"}}));
  exec("setcallbackid", Json::array({"w3", {"w2-hears-w3"}}), "UI", "w2");
  post(LMRCoreAppFrameDidLoadNotificationKey, w3.get());
  ASSERT_EQ(answers("main-hears-w3").size(), 1u);
  EXPECT_EQ(answers("main-hears-w3")[0].webview, t_.mainFrameID());
  ASSERT_EQ(answers("w2-hears-w3").size(), 1u);
  EXPECT_EQ(answers("w2-hears-w3")[0].webview, "w2");

  // A callback id that is not a string removes the entry.
  exec("setcallbackid", Json::array({"w3", {7}}));
  EXPECT_EQ(w3->callBackFor(t_.mainFrameID()), std::nullopt);
  exec("setcallbackid", Json::array({"nowhere", {"x"}}));
}

// The back key: counted listeners after the page has loaded, a flag before.
TEST_F(Events, BackKeyStateMachine) {
  exec("setcallbackid", Json::array({"w2", {"back-cb"}}), "UI", "w2");
  rt::Ref<KXUI> p = plugin("w2");
  ASSERT_TRUE(p);
  auto call = [&](const char* action) {
    rt::Ref<rt::Object> params = rt::box(Json::array({"w2", {"back"}}));
    if (std::string(action) == "add") {
      p->JSWindow_addEventListener(params.get());
    } else {
      p->JSWindow_removeEventLisenter(params.get());
    }
  };
  rt::Ref<NSString> back = rt::str("back");
  struct Step {
    const char* what;  // "add", "remove", "reload" (the load starts), "loaded"
    bool canHandle;
    bool delivered;  // a back key now reaches the page
  };
  const std::vector<Step> steps = {
      {"reload", false, false},
      // Before the load: accepted at once, but not handled before a count exists.
      {"add", true, false},
      {"loaded", true, true},
      {"add", true, true},
      {"remove", true, true},  // two adds, one removal: still one listener
      {"remove", false, false},
      {"add", true, true},
      // A reload drops the previous document's listeners.
      {"reload", true, true},
      {"loaded", false, false},
      // Withdrawn before the load: stays withdrawn. (Once a count was ever stored, a
      // listener added during a load hears the back key at once.)
      {"reload", false, false},
      {"add", true, true},
      {"remove", false, false},
      {"loaded", false, false},
      // Two before the load, one withdrawn: one remains.
      {"reload", false, false},
      {"add", true, true},
      {"add", true, true},
      {"remove", true, true},
      {"loaded", true, true},
      {"remove", false, false},
  };
  size_t delivered = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    const std::string what = s.what;
    if (what == "reload") {
      w2_->reload();
    } else if (what == "loaded") {
      t_.loop().runUntilIdle();
    } else {
      call(s.what);
    }
    if (what == "reload" || what == "loaded") {
      ASSERT_EQ(w2_->isLoaded(), what == "loaded") << "step " << i;
    }
    EXPECT_EQ(p->canHandleKeyEvent(back.get()), s.canHandle) << "step " << i << " " << s.what;
    EXPECT_EQ(w2_->dispatchKeyEvent(0, "back", nullptr), s.delivered) << "step " << i << " " << s.what;
    if (s.delivered) ++delivered;
    EXPECT_FALSE(p->handleKeyEvent(1, nullptr)) << "other key types are never handled";
  }
  auto got = answers("back-cb");
  ASSERT_EQ(got.size(), delivered);
  EXPECT_EQ(got[0].message, (Json{{"evt", "back"}, {"args", {{"keyType", "backbutton"}, {"keyCode", ""}}}}));
  EXPECT_TRUE(got[0].keepCallback);
}

// Kept event answers are written as they come; the channel remembers each callback
// once however often it was answered.
TEST_F(Events, ChannelMemoryStaysFlatUnderALongRunOfEvents) {
  size_t lines = 0;
  auto channel = std::make_shared<LMRPageChannel>([&](const std::string&) { ++lines; });
  std::shared_ptr<LMRPageSink> recording = t_.app()->pageSink();
  t_.app()->setPageSink(channel);
  listen("w2", "titleUpdate");
  for (int i = 0; i < 20000; ++i) post(LMRCoreAppFrameTitleUpdaedNotificationKey, w2_.get());
  t_.loop().runUntilIdle();
  channel->close();
  t_.app()->setPageSink(recording);
  EXPECT_EQ(lines, 20000u);
  EXPECT_EQ(channel->rememberedCountForTesting(), 1u);
}

}  // namespace
}  // namespace vor
