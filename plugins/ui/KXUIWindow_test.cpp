// Opening web views, showing, hiding and closing them, and their visibility.
#include <gtest/gtest.h>

#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRCore.h"
#include "core/base/LMRKeys.h"
#include "platform/foundation/NotificationCenter.h"
#include "plugins/ui/testing/KXUITestSupport.h"

namespace vor {
namespace {

using Creation = KXUITest;

// Follows web views through the UI plugin from creation to closing. The first tests open them with
// NWindow and check which arguments are kept, what an id in use or a full window does, and when
// the page is loaded. The Visibility fixture then opens "w2" without showing it, so tests that
// need it on screen first show it with no animation and advance the clock by zero. Animation ends,
// and the answers tied to them, are observed by advancing that clock just short of a duration and
// then past it.
TEST_F(Creation, OpensAWebViewWithTheCallersOptions) {
  // The argument list holds the address, the styles, the callback id, the base URL and the extras,
  // in that order.
  rt::Ref<LMRCoreAppFrame> w = open("w2", Json::array({"second.html", {{"delay", false}}, "cb",
                                                       "http://example.com/app/page.html",
                                                       {{"id", "dropped"}, {"k", "v"}}}));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->opener(), t_.mainFrameID());
  EXPECT_EQ(w->options(), (Json{{"delay", false}}));
  // "id" is taken out of the extras before they are kept, while other keys pass through.
  EXPECT_EQ(w->userData(), (Json{{"k", "v"}}));
  EXPECT_EQ(w->callBackFor(t_.mainFrameID()), "cb");
  EXPECT_EQ(w->kind(), 1);
  EXPECT_EQ(w->belongTo(), LMRCoreAppFrame::kBelongToNone);
  EXPECT_FALSE(w->isInViewTree());
  // Loaded now, against the base URL's folder.
  EXPECT_EQ(w->webEngine()->history(), std::vector<std::string>{"http://example.com/app/second.html"});
  EXPECT_TRUE(answers("cb").empty());
}

TEST_F(Creation, ArgumentsTable) {
  struct Case {
    const char* name;
    Json params;
    bool created;
    Json extras;
    std::optional<std::string> callback;
  };
  // Address, styles, callback and extras may be missing or of the wrong type without stopping
  // creation; a wrong type counts as absent. What does stop it is a list of one element or
  // parameters that are not a list.
  const std::vector<Case> cases = {
      {"extras not a dictionary", Json::array({"a", {"index.html", {}, "cb", nullptr, "x"}}), true, nullptr, "cb"},
      {"no fifth element", Json::array({"b", {"index.html", {}, "cb"}}), true, nullptr, "cb"},
      {"no callback", Json::array({"c", {"index.html"}}), true, nullptr, std::nullopt},
      {"callback not a string", Json::array({"d", {"index.html", {}, 7}}), true, nullptr, std::nullopt},
      {"argument array not an array", Json::array({"e", "index.html"}), true, nullptr, std::nullopt},
      {"one element", Json::array({"f"}), false, nullptr, std::nullopt},
      {"not a list", Json("g"), false, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    exec("NWindow", c.params);
    // The last row passes a bare string, so the id to look up is the parameter itself and not its
    // first element.
    std::string id = c.params.is_array() ? c.params[0].get<std::string>() : c.params.get<std::string>();
    rt::Ref<LMRCoreAppFrame> w = frame(id);
    ASSERT_EQ(static_cast<bool>(w), c.created) << c.name;
    if (!w) continue;
    EXPECT_EQ(w->userData(), c.extras) << c.name;
    EXPECT_EQ(w->callBackFor(t_.mainFrameID()), c.callback) << c.name;
  }
}

TEST_F(Creation, AnIdInUseChangesNothingOfThatWebView) {
  open("w2", Json::array({"index.html", {}, "first", nullptr, {{"k", 1}}}));
  // Repeats the id with every argument different, so that any of them leaking into the existing
  // web view would show. The next call does the same to the main frame, which started with no
  // extras and no callback.
  exec("NWindow", Json::array({"w2", {"other.html", {}, "second", nullptr, {{"k", 2}}}}));
  exec("NWindow", Json::array({t_.mainFrameID(), {"other.html", {}, "third", nullptr, {{"k", 3}}}}));
  EXPECT_EQ(frame("w2")->userData(), (Json{{"k", 1}}));
  EXPECT_EQ(frame("w2")->callBackFor(t_.mainFrameID()), "first");
  EXPECT_EQ(frame(t_.mainFrameID())->userData(), nullptr);
  EXPECT_EQ(frame(t_.mainFrameID())->callBackFor(t_.mainFrameID()), std::nullopt);
  // One history entry means that other.html was not loaded into the existing web view either.
  EXPECT_EQ(frame("w2")->webEngine()->history().size(), 1u);
}

TEST_F(Creation, RunMode1CreatesNothingButTheInternalCreationStillDoes) {
  t_.core()->setRunModeForTesting(1);
  open("w2");
  EXPECT_FALSE(frame("w2"));
  // The internal creation skips the run mode check that stopped the action above, and the false
  // passed here leaves the page unloaded.
  rt::Ref<LMRCoreAppFrame> w = plugin()->__JSWindow_NWindow(Json::array({"w3", {"index.html"}}), false);
  ASSERT_TRUE(w);
  // Not loaded until it is first shown.
  EXPECT_TRUE(w->webEngine()->history().empty());
  t_.core()->setRunModeForTesting(0);
  exec("show", Json::array({"w3"}));
  EXPECT_EQ(w->webEngine()->history().size(), 1u);
}

// Each web view is a browser page with its own process: a page may have only so many.
TEST_F(Creation, WebViewsAreBoundedAndAClosedOneMakesRoom) {
  // The main frame is open already and yet the full number can be added, so it does not use up a
  // place.
  for (size_t i = 0; i < LMRAppContext::kMaxWebviews; ++i) ASSERT_TRUE(open("w" + std::to_string(i))) << i;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(open("one-more"));
  // Members of a group are web views too.
  Json members = Json::array({Json::array({"member", {"index.html"}})});
  // The group is created with the window full, so its member meets the same bound as a web view
  // opened alone.
  exec("createGroup", Json::array({"g", {members, Json::object(), "g-cb"}}));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(window()->getFrameByID("member"));
  EXPECT_NE(err.find("\"one-more\" is not opened: " + std::to_string(LMRAppContext::kMaxWebviews) + " are open"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("\"member\" is not opened"), std::string::npos) << err;

  // The web view is shown first so that the close below takes down one that is on screen;
  // advancing the clock lets the close finish and free its place.
  exec("show", Json::array({"w0", {"none", 0}}));
  advance(0);
  exec("close", Json::array({"w0", {"none", 0}}));
  advance(1);
  EXPECT_TRUE(open("one-more"));
}

class Visibility : public KXUITest {
 protected:
  Visibility() { w_ = open("w2"); }
  rt::Ref<LMRCoreAppFrame> w_;
};

TEST_F(Visibility, ShowAnswersWhenTheAnimationEnds) {
  struct Case {
    const char* name;
    Json duration;
    double seconds;
  };
  // Durations are in milliseconds, and a string is read up to its unit, so "200ms" gives 0.2 s.
  // Text without a number and negative values give 0, which ends at once. Null falls back to the
  // frame's own duration, which is held in seconds.
  const std::vector<Case> cases = {
      {"number", 500, 0.5},     {"numeric string", "500", 0.5}, {"string with a unit", "200ms", 0.2},
      {"not numeric", "soon", 0}, {"negative", -300, 0},          {"null: the frame's own", nullptr, 0.7},
  };
  w_->setDuration(0.7);
  int n = 0;
  for (const Case& c : cases) {
    std::string cb = "cb" + std::to_string(++n);
    // Each row has to start hidden, because showing a web view that is already visible answers at
    // once and would hide the effect of the duration.
    exec("hide", Json::array({"w2", {"none", 0}}));
    advance(1);
    exec("show", Json::array({"w2", {"slide-in-right", c.duration, nullptr, cb}}));
    if (c.seconds > 0) {
      // Stops 10 ms before the end, where no answer may exist yet; the next step of 20 ms lands 10
      // ms past it. With 500 that is 0.49 s and then 0.51 s.
      advance(c.seconds - 0.01);
      EXPECT_TRUE(answers(cb).empty()) << c.name;
    }
    advance(0.02);
    auto a = answers(cb);
    ASSERT_EQ(a.size(), 1u) << c.name;
    EXPECT_EQ(a[0].text, R"({"status":1,"keepCallback":false})") << c.name;
    EXPECT_TRUE(w_->isInViewTree() && !w_->isHidden()) << c.name;
  }
}

TEST_F(Visibility, ShowWithoutArgumentArrayAnimatesForAThirdOfASecondAndAnswersNothing) {
  int shown = 0;
  auto token = NotificationCenter::defaultCenter().addObserver(
      this, LMRCoreAppFrameShowNotificationKey, w_.get(), [&](const Notification&) { ++shown; });
  exec("show", Json::array({"w2"}));
  EXPECT_TRUE(w_->isInViewTree());
  EXPECT_EQ(w_->belongTo(), LMRCoreAppFrame::kBelongToWindow);
  // The notification is absent at 0.29 s and present at 0.31 s, which pins the default duration
  // between the two.
  advance(0.29);
  EXPECT_EQ(shown, 0);
  advance(0.02);
  EXPECT_EQ(shown, 1);
  // The observer captured a local counter by reference, so it must be gone before the test
  // returns.
  NotificationCenter::defaultCenter().removeObserver(token);
  EXPECT_TRUE(t_.sink().answers().empty());
}

// Which show the core makes, and when the page hears of it, by where the web view is.
TEST_F(Visibility, ShowPathTable) {
  struct Case {
    const char* name;
    bool inTree;
    bool hidden;
    int belongTo;
    bool delay;
    bool answeredAtOnce;
    // Counts answers in total after the animation, so the row answered at once must still have
    // exactly one here and not a second.
    bool answeredAtEnd;
  };
  const std::vector<Case> cases = {
      {"not in the tree", false, false, LMRCoreAppFrame::kBelongToNone, false, false, true},
      {"in the tree, hidden", true, true, LMRCoreAppFrame::kBelongToWindow, false, false, true},
      {"in the tree, shown", true, false, LMRCoreAppFrame::kBelongToWindow, false, true, true},
      {"in the tree, shown, delayed", true, false, LMRCoreAppFrame::kBelongToWindow, true, false, false},
      {"in the tree unowned", true, false, LMRCoreAppFrame::kBelongToNone, false, false, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "p" + std::to_string(++n);
    rt::Ref<LMRCoreAppFrame> w =
        open(id, Json::array({"missing.html", c.delay ? Json{{"delay", true}} : Json::object()}));
    advance(0);
    // Tree membership, hidden flag and owner are set directly, to reach combinations such as "in
    // the tree unowned" that a plain show would not leave behind.
    if (c.inTree) window()->contentView()->addSubview(w.get());
    w->setHidden(c.hidden);
    w->setBelongTo(c.belongTo);
    std::string cb = "cb-" + id;
    exec("show", Json::array({id, {"fade-in", 200, nullptr, cb}}));
    EXPECT_EQ(answers(cb).size(), c.answeredAtOnce ? 1u : 0u) << c.name;
    // The fade takes 200 ms, so this is 10 ms past its end.
    advance(0.21);
    EXPECT_EQ(answers(cb).size(), c.answeredAtEnd ? 1u : 0u) << c.name;
    EXPECT_TRUE(w->isInViewTree()) << c.name;
    // The delayed row began visible and ends hidden: its page has not loaded, so the show hides it
    // until then. The other rows end visible.
    EXPECT_EQ(w->isHidden(), c.delay) << c.name;
  }
}

TEST_F(Visibility, ShowingAVisibleWebViewAgainAnswersAtOnceUnlessTheCoreDelaysIt) {
  exec("show", Json::array({"w2", {"none", 0}}));
  advance(0);
  // Five seconds are asked for, but the clock is not advanced before the check, so an answer tied
  // to the animation could not have arrived.
  exec("show", Json::array({"w2", {"slide-in-right", 5000, nullptr, "again"}}));
  EXPECT_EQ(answers("again").size(), 1u);  // no animation: answered at once

  // A web view whose styles ask to wait for its page: shown when the page has loaded,
  // and that show answers nothing.
  rt::Ref<LMRCoreAppFrame> w3 = open("w3", Json::array({"missing.html", {{"delay", true}}}));
  exec("show", Json::array({"w3", {"none", 0}}));
  advance(0);
  // The rest depends on the page still being unloaded; with a loaded page there would be nothing
  // to delay.
  ASSERT_FALSE(w3->isLoaded());
  exec("show", Json::array({"w3", {"none", 0, nullptr, "delayed"}}));
  EXPECT_TRUE(w3->isHidden());
  EXPECT_TRUE(answers("delayed").empty());
}

TEST_F(Visibility, WebViewsOfAGroupAreNeverShownHiddenOrClosed) {
  // Marks the web view as a group's member directly, without building a group.
  w_->setBelongTo(LMRCoreAppFrame::kBelongToGroup);
  exec("show", Json::array({"w2", {"none", 0, nullptr, "cb"}}));
  advance(1);
  EXPECT_FALSE(w_->isInViewTree());
  EXPECT_TRUE(answers("cb").empty());
  exec("close", Json::array({"w2", {"none", 0}}));
  advance(1);
  EXPECT_TRUE(frame("w2"));
}

TEST_F(Visibility, HideAndCloseNeedExactlyTwoElements) {
  exec("show", Json::array({"w2", {"none", 0}}));
  advance(0);
  // Differs from the 100 ms requested below, so the moment of hiding tells which of the two was
  // used.
  w_->setDuration(0.4);
  // Three elements, and below just one, make the call do nothing; a full second would outlast
  // either duration if a hide had started.
  exec("hide", Json::array({"w2", {"fade-out", 100}, "extra"}));
  advance(1);
  EXPECT_FALSE(w_->isHidden());
  exec("hide", Json::array({"w2"}));
  advance(1);
  EXPECT_FALSE(w_->isHidden());
  // Hide reads a numeric string as show does: 100 ms, not the frame's own 0.4 s.
  exec("hide", Json::array({"w2", {"fade-out", "100"}}));
  advance(0.09);
  EXPECT_FALSE(w_->isHidden());
  advance(0.02);
  EXPECT_TRUE(w_->isHidden());
  EXPECT_TRUE(t_.sink().answers().empty());
}

TEST_F(Visibility, CloseStopsLayoutAtOnceAndClosesWhenTheAnimationEnds) {
  exec("show", Json::array({"w2", {"none", 0}}));
  advance(0);
  exec("close", Json::array({"w2", {"slide-out-right", 200}}));
  // Both the frame and its engine stop laying out while the animation runs, so that nothing moves
  // the view under it.
  EXPECT_TRUE(w_->preventLayout());
  EXPECT_TRUE(w_->webEngine()->preventLayout());
  EXPECT_FALSE(frame("w2"));  // closing: no longer found
  // Lookup and view tree part ways here: the web view can no longer be found by id but stays on
  // screen until the 200 ms are over.
  EXPECT_TRUE(w_->isInViewTree());
  advance(0.21);
  EXPECT_FALSE(w_->isInViewTree());
  EXPECT_FALSE(window()->getFrameByID("w2"));
}

TEST_F(Visibility, ACapturedNativeViewMovesIntoTheWebViewAndOnlyShowUnhidesIt) {
  // Gives a native view an id and a different page id, puts it in the window and hides it, so that
  // a later change of parent or visibility comes from the capture.
  auto makeView = [&](const std::string& id) {
    rt::Ref<KXNativeView> v = window()->createNativeViewById(id, id + "-page", std::nullopt, std::nullopt);
    window()->showNView(v.get());
    v->setHidden(true);
    return v;
  };
  rt::Ref<KXNativeView> a = makeView("nA");
  rt::Ref<KXNativeView> b = makeView("nB");
  exec("show", Json::array({"w2", {"none", 0, nullptr, nullptr, {{"capture", {{"__uuid__", "nA"}}}}}}));
  EXPECT_EQ(a->superview().get(), w_.get());
  EXPECT_FALSE(a->isHidden());
  // Found by its page id too; hide moves it but leaves it hidden.
  exec("hide", Json::array({"w2", {"none", 0, {{"capture", {{"__uuid__", "nB-page"}}}}}}));
  EXPECT_EQ(b->superview().get(), w_.get());
  EXPECT_TRUE(b->isHidden());
  std::vector<std::string> inside;
  for (const auto& v : w_->allSubNViews()) inside.push_back(v->viewUUID());
  // Captured views are kept in the order they were taken in.
  EXPECT_EQ(inside, (std::vector<std::string>{"nA", "nB"}));
}

TEST_F(Visibility, ShowBehindAndSetVisible) {
  exec("show", Json::array({"w2", {"none", 0}}));
  advance(0);
  rt::Ref<LMRCoreAppFrame> w3 = open("w3");
  exec("showBehind", Json::array({"w3", {nullptr, "w2"}}));
  advance(0);
  auto subviews = window()->contentView()->subviews();
  // Gives a view's index among the subviews; a lower index is drawn further back, so "behind"
  // means a smaller one.
  auto pos = [&](UIView* v) { return std::find(subviews.begin(), subviews.end(), rt::Ref<UIView>(v)) - subviews.begin(); };
  EXPECT_LT(pos(w3.get()), pos(w_.get()));
  exec("setVisible", Json::array({"w3", {false}}));
  EXPECT_TRUE(w3->isHidden());
  exec("setVisible", Json::array({"w3", {true}}));
  EXPECT_FALSE(w3->isHidden());
  exec("setVisible", Json::array({"w3", {"yes"}}));  // not a boolean: invisible
  EXPECT_TRUE(w3->isHidden());
  exec("showBehind", Json::array({"w3", {nullptr, 7}}));  // behind id not a string: nothing
  EXPECT_TRUE(w3->isHidden());
}

TEST_F(Visibility, IsVisibleTable) {
  const std::string main = t_.mainFrameID();
  rt::Ref<LMRCoreAppFrame> inTreeButUnowned = open("w4");
  // On screen but never shown through the plugin, so it has no owner; being in the tree is not
  // enough to count as visible.
  window()->contentView()->addSubview(inTreeButUnowned.get());
  struct Case {
    const char* name;
    Json params;
    std::string result;
  };
  // A well-formed id that matches nothing is "false", while a missing id or one that is not a
  // string is "null", so a page can tell a hidden web view from a malformed question.
  std::vector<Case> cases = {
      {"main frame", Json::array({main}), "true"},
      {"created, never shown", Json::array({"w2"}), "false"},
      {"on screen but owner kind 0", Json::array({"w4"}), "false"},
      {"unknown id", Json::array({"nope"}), "false"},
      {"no id", Json::array(), "null"},
      {"id not a string", Json::array({3}), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(sync("isVisible", c.params), c.result) << c.name;
  frame(main)->setHidden(true);
  EXPECT_EQ(sync("isVisible", Json::array({main})), "false");
  // Here the parameters themselves are null rather than an empty list, which gives "null" as well.
  auto r = t_.call("UI", "syncExecMethod", Json::array({"UI", "isVisible", nullptr}), true);
  EXPECT_EQ(r.value(), "null");
}

}  // namespace
}  // namespace vor
