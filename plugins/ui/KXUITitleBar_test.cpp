// Title-bar actions and pull-to-refresh.
#include <gtest/gtest.h>

#include "core/base/LMRKeys.h"
#include "platform/foundation/NotificationCenter.h"
#include "plugins/ui/testing/KXUITestSupport.h"

namespace vor {
namespace {

class TitleBar : public KXUITest {
 protected:
  TitleBar() { w2_ = open("w2", Json::array({"index.html", {}, "events"})); }
  rt::Ref<LMRCoreAppFrame> w2_;
};

TEST_F(TitleBar, ActionsHandTheFrameTheWholeParameterList) {
  struct Case {
    const char* action;
    const char* frameMethod;
  };
  const std::vector<Case> cases = {
      {"setTitleNViewSearchInputFocus", "setTitleNViewSearchInputFocus"},
      {"setTitleNViewSearchInputText", "setTitleNViewSearchInputText"},
      {"setTitleNViewButtonBadge", "setTitleNViewButtonBadge"},
      {"removeTitleNViewButtonBadge", "removeTitleNViewButtonBadge"},
      {"showTitleNViewButtonRedDot", "showTitleNViewButtonRedDot"},
      {"hideTitleNViewButtonRedDot", "hideTitleNViewButtonRedDot"},
      {"setTitleNViewButtonStyle", "setTitleNViewButtonStyle"},
  };
  for (const Case& c : cases) {
    const Json params = Json::array({"w2", {{{"index", 1}, {"text", "3"}}, "extra"}});
    exec(c.action, params);
    auto calls = w2_->titleNViewCalls();
    ASSERT_FALSE(calls.empty()) << c.action;
    EXPECT_EQ(calls.back().method, c.frameMethod);
    EXPECT_EQ(calls.back().params, params) << c.action;
    // No such web view, or no id: no call.
    exec(c.action, Json::array({"nowhere", {{{"index", 1}}}}));
    exec(c.action, Json::array({7, {{{"index", 1}}}}));
    exec(c.action, Json("w2"));
    EXPECT_EQ(w2_->titleNViewCalls().size(), calls.size()) << c.action;
  }
  // An operation number outside 1 to 5 calls nothing.
  const size_t before = w2_->titleNViewCalls().size();
  plugin()->titleNViewButtonCom(Json::array({"w2", {}}), 6);
  plugin()->titleNViewButtonCom(Json::array({"w2", {}}), 0);
  EXPECT_EQ(w2_->titleNViewCalls().size(), before);
}

// A page calling in a loop leaves only the latest calls kept.
TEST_F(TitleBar, OnlyTheLatestCallsAreKept) {
  for (int i = 0; i < 40; ++i) exec("setTitleNViewButtonBadge", Json::array({"w2", {{{"index", 0}, {"text", i}}}}));
  auto calls = w2_->titleNViewCalls();
  ASSERT_EQ(calls.size(), LMRCoreAppFrame::kMaxKeptCalls);
  EXPECT_EQ(calls.front().params[1][0]["text"], 40 - int(LMRCoreAppFrame::kMaxKeptCalls));
  EXPECT_EQ(calls.back().params[1][0]["text"], 39);
}

TEST_F(TitleBar, SearchInputTextQuery) {
  EXPECT_EQ(sync("getTitleNViewSearchInputText", Json::array({"w2"})), "\"\"");
  exec("setTitleNViewSearchInputText", Json::array({"w2", {"cats"}}));
  EXPECT_EQ(sync("getTitleNViewSearchInputText", Json::array({"w2"})), "\"cats\"");
  EXPECT_EQ(sync("getTitleNViewSearchInputText", Json::array({"nowhere"})), std::nullopt);
  EXPECT_EQ(sync("getTitleNViewSearchInputText", Json::array({})), std::nullopt);
  EXPECT_EQ(sync("getTitleNViewSearchInputText", Json("w2")), std::nullopt);
}

TEST_F(TitleBar, PullToRefreshRegistration) {
  auto& center = NotificationCenter::defaultCenter();
  const size_t observers = center.observerCountForTesting();
  exec("setPullToRefresh", Json::array({"w2", {{{"support", true}}, "first"}}));
  EXPECT_EQ(center.observerCountForTesting(), observers + 1);
  exec("setPullToRefresh", Json::array({"w2", {{{"support", true}, {"height", 50}}, "second"}}));
  EXPECT_EQ(center.observerCountForTesting(), observers + 1);
  EXPECT_EQ(w2_->pullToRefreshStyle(), (Json{{"support", true}, {"height", 50}}));

  // Each pull answers the latest callback, status 1 without payload, kept.
  w2_->userPulledToRefresh();
  w2_->userPulledToRefresh();
  EXPECT_TRUE(answers("first").empty());
  auto got = answers("second");
  ASSERT_EQ(got.size(), 2u);
  for (const auto& a : got) {
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.message, nullptr);
    EXPECT_TRUE(a.keepCallback);
  }

  // A callback that is not a string keeps the one registered, but the style changes;
  // a style that is not a dictionary counts as none.
  exec("setPullToRefresh", Json::array({"w2", {"not a style", 42}}));
  EXPECT_EQ(w2_->pullToRefreshStyle(), std::nullopt);
  w2_->userPulledToRefresh();
  EXPECT_EQ(answers("second").size(), 3u);

  // Begin refreshes as a pull does; end closes the header.
  exec("beginPullToRefresh", Json::array({"w2"}));
  EXPECT_TRUE(w2_->isRefreshing());
  EXPECT_EQ(answers("second").size(), 4u);
  exec("endPullToRefresh", Json::array({"w2"}));
  EXPECT_FALSE(w2_->isRefreshing());
  exec("beginPullToRefresh", Json::array({"nowhere"}));
  exec("endPullToRefresh", Json::array({"nowhere"}));
  EXPECT_EQ(answers("second").size(), 4u);

  // Another web view without a callback answers nothing; no web view, nothing set.
  rt::Ref<LMRCoreAppFrame> w3 = open("w3");
  w3->userPulledToRefresh();
  EXPECT_EQ(answers("second").size(), 4u);
  exec("setPullToRefresh", Json::array({"nowhere", {{{"support", true}}, "lost"}}));
  exec("setPullToRefresh", Json::array({7, {{{"support", true}}, "lost"}}));
  w3->userPulledToRefresh();
  EXPECT_TRUE(answers("lost").empty());
}

// The refresh callback and a "pullToRefresh" listener are answered independently.
TEST_F(TitleBar, RefreshCallbackAndEventListenerBothHearAPull) {
  exec("addEventListener", Json::array({"w2", {"pullToRefresh"}}));
  exec("setPullToRefresh", Json::array({"w2", {{{"support", true}}, "refresh"}}));
  w2_->userPulledToRefresh();
  ASSERT_EQ(answers("refresh").size(), 1u);
  ASSERT_EQ(answers("events").size(), 1u);
  EXPECT_EQ(answers("events")[0].message, (Json{{"evt", "pullToRefresh"}}));
}

}  // namespace
}  // namespace vor
