// Groups of web views, the end of a drag and paired animations.
#include <gtest/gtest.h>

#include "core/app/LMRCore.h"
#include "core/app/LMRWebviewGroup.h"
#include "plugins/ui/testing/KXUITestSupport.h"

// A native view that handles its own drag end.
class GroupTestDragView : public UIView {
  RT_DECLARE(GroupTestDragView)

 public:
  // Records the raw pointers it is handed and keeps nothing alive, so a test must hold the view
  // for as long as it looks at the recorded calls.
  void drag_view(rt::Object* view, int64_t action) { calls.emplace_back(view, action); }
  std::vector<std::pair<rt::Object*, int64_t>> calls;
};

// Registers the method under its runtime name. Code that knows the object only as a UIView can
// then still reach drag_view.
RT_DEFINE(GroupTestDragView, UIView,
          [](auto& b) { b.template method<&GroupTestDragView::drag_view>("drag_view:doAction:"); })

namespace vor {
namespace {

class Group : public KXUITest {};

TEST_F(Group, MembersAreCreatedUnloadedInOrderAndTheCallbackRegistered) {
  // Single creation is refused in run mode 1; groups are not.
  t_.core()->setRunModeForTesting(1);
  // Four entries give two members: the second "m1" repeats an id and "short" has no argument list,
  // so both are dropped while m1 and m2 keep their order.
  Json members = Json::array({Json::array({"m1", {"index.html"}}), Json::array({"m1", {"index.html"}}), Json::array({"short"}),
                              Json::array({"m2", {"index.html", {{"top", 0}}}})});
  exec("createGroup", Json::array({"g1", {members, {{"styles", 1}}, "group-cb"}}));
  // Restored before the first ASSERT, which would leave the test early and skip the reset.
  t_.core()->setRunModeForTesting(0);
  rt::Ref<LMRWebviewGroup> group = window()->getWebviewGroupByID("g1");
  ASSERT_TRUE(group);
  auto subs = group->subWebviews();
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0]->frameID(), "m1");
  EXPECT_EQ(subs[1]->frameID(), "m2");
  EXPECT_EQ(group->styles(), (Json{{"styles", 1}}));
  for (const auto& m : subs) {
    // Every member named index.html, yet none has an address: creating a group does not load its
    // pages.
    EXPECT_EQ(m->webEngine()->pageurl(), "") << m->frameID();
    EXPECT_EQ(m->belongTo(), LMRCoreAppFrame::kBelongToGroup);
  }
  // The callback goes into the creating page's own registry under the group's id, not into the
  // group.
  EXPECT_EQ(frame("testapp")->callBackFor("g1"), "group-cb");

  // An empty member list and null styles still make a group, and its callback is registered as
  // well.
  exec("createGroup", Json::array({"g2", {Json::array(), nullptr, "g2-cb"}}));
  ASSERT_TRUE(window()->getWebviewGroupByID("g2"));
  EXPECT_TRUE(window()->getWebviewGroupByID("g2")->subWebviews().empty());
  EXPECT_EQ(frame("testapp")->callBackFor("g2"), "g2-cb");
}

TEST_F(Group, SelectIndexTakesOnlyAnIntegerOfAKnownGroup) {
  Json members = Json::array();
  for (const char* id : {"a", "b", "c"}) members.push_back(Json::array({id, {"index.html"}}));
  exec("createGroup", Json::array({"g", {members}}));
  rt::Ref<LMRWebviewGroup> group = window()->getWebviewGroupByID("g");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->selectIndex(), 0);
  struct Case {
    Json params;
    int64_t selected;
  };
  // The order matters, as all cases act on one group and the selection carries over. The first
  // selects 2; the negative, string, fractional and unknown-group cases must leave it there. Then
  // 1 is taken, and 9, past the three members, leaves 1.
  const std::vector<Case> cases = {
      {Json::array({"g", {2}}), 2},    {Json::array({"g", {-1}}), 2},   {Json::array({"g", {"1"}}), 2},
      {Json::array({"g", {1.5}}), 2},  {Json::array({"nope", {1}}), 2}, {Json::array({"g", {1}}), 1},
      {Json::array({"g", {9}}), 1},
  };
  for (const Case& c : cases) {
    exec("setSelectIndex", c.params);
    EXPECT_EQ(group->selectIndex(), c.selected) << c.params.dump();
  }
  // The selection ended on index 1, so "b" is visible and "a", selected at the start, is hidden.
  EXPECT_TRUE(frame("a")->isHidden());
  EXPECT_FALSE(frame("b")->isHidden());
}

TEST_F(Group, DragEndsShowHideOrCloseAWebViewOrReachTheNativeView) {
  struct Case {
    int64_t action;
    bool shown;
    bool closed;
  };
  // Action 2 shows, 3 hides and 4 closes; 9 stands for an unknown action, which changes nothing.
  const std::vector<Case> cases = {{2, true, false}, {3, false, false}, {4, false, true}, {9, false, false}};
  for (const Case& c : cases) {
    std::string id = "d" + std::to_string(c.action);
    rt::Ref<LMRCoreAppFrame> f = open(id);
    rt::Ref<UIView> holder = rt::make<UIView>();
    // A parent other than the window's content view, so that a change of superview reveals whether
    // the web view was shown.
    holder->addSubview(f.get());
    f->setHidden(true);
    exec("drag", Json::array({id, {{{"direction", "left"}}, "other", "testapp", "drag-cb"}}));
    const auto drags = window()->drags();
    ASSERT_FALSE(drags.empty());
    EXPECT_EQ(drags.back().options, (Json{{"direction", "left"}}));
    EXPECT_EQ(drags.back().callbackId, "drag-cb");
    ASSERT_TRUE(window()->endDrag(id, f.get(), c.action));
    advance(0);
    std::string where = "action " + std::to_string(c.action);
    EXPECT_EQ(f->superview() == window()->contentView(), c.shown) << where;
    if (c.shown) {
      EXPECT_FALSE(f->isHidden()) << where;
    }
    if (c.action == 3) {
      EXPECT_TRUE(f->isHidden()) << where;
    }
    EXPECT_EQ(frame(id) == nullptr, c.closed) << where;
    if (c.action == 9) {
      EXPECT_EQ(f->superview(), holder.get()) << where;
    }
  }
  // Calls the plugin directly, without a registered drag: the view gets itself and the unchanged
  // action number.
  auto native = rt::make<GroupTestDragView>();
  plugin()->drag_view(native.get(), 3);
  ASSERT_EQ(native->calls.size(), 1u);
  EXPECT_EQ(native->calls[0], (std::pair<rt::Object*, int64_t>{native.get(), 3}));
  plugin()->drag_view(rt::make<UIView>().get(), 2);  // neither: nothing
}

TEST_F(Group, PairedAnimationAnswersItsEndKept) {
  rt::Ref<LMRCoreAppFrame> a = open("a");
  rt::Ref<LMRCoreAppFrame> b = open("b");
  exec("startAnimation", Json::array({"ignored", {{{"webview", "a"}, {"left", 50}, {"duration", 200}},
                                                  {{"webview", "b"}, {"left", 150}},
                                                  "ignored too",
                                                  "anim-cb"}}));
  // 100 ms into an animation of 200 ms: too early for an answer.
  advance(0.1);
  EXPECT_TRUE(answers("anim-cb").empty());
  advance(0.2);
  EXPECT_EQ(a->frame().origin.x, 50);
  EXPECT_EQ(b->frame().origin.x, 150);
  // Two web views moved, but there is one answer, and it names the first of the pair.
  auto got = answers("anim-cb");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, (Json{{"id", "a"}, {"target", {{"uuid", "a"}}}}));
  EXPECT_TRUE(got[0].keepCallback);
  // No callback id: the animation runs, nobody is answered.
  exec("startAnimation", Json::array({nullptr, {{{"webview", "a"}, {"left", 0}}, nullptr, nullptr, 7}}));
  advance(1);
  EXPECT_EQ(a->frame().origin.x, 0);
}

}  // namespace
}  // namespace vor
