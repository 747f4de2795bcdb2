/*
 * Runs the "NativeObj" plugin the way a page does, with JSON argument arrays, and checks the
 * native views that result. `call` returns once the loop is idle, so a test can look at the view
 * straight after it; `sync` gives the answer as JSON text, which is why the results are compared
 * with strings such as "true" and "null". A view has two ids, one chosen by the page and a native
 * one; "View" takes the page id first and the native id second, while calls on an existing view
 * name it by the native id in the second place. Events come back through the sink as answers to
 * callback ids.
 */
#include "plugins/nativeobj/KXNativeObj.h"

#include <gtest/gtest.h>

#include "core/base/QXJSON.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TouchDriver.h"
#include "platform/ui/testing/PixelAssert.h"
#include "plugins/nativeobj/testing/NativeObjFixture.h"
#include "runtime/Send.h"

namespace {

using vor::Json;

class KXNativeObjViewTest : public NativeObjFixture {};

// The text answer separates two cases: "false" is a view that exists but cannot be seen, "null" is
// an id that names no view or is not a string.
TEST_F(KXNativeObjViewTest, IsVisibleNeedsASuperviewAndNotHidden) {
  struct Case {
    bool inContainer;
    bool hidden;
    const char* want;
  } cases[] = {
      {false, false, "false"},
      {false, true, "false"},
      {true, true, "false"},
      {true, false, "true"},
  };
  for (const Case& c : cases) {
    call("View", Json::array({"p", "v1", Json::object()}));
    rt::Ref<KXNativeView> v = view("v1");
    ASSERT_TRUE(v);
    // Adding the view directly, rather than through "show", lets the superview and the hidden flag
    // vary independently.
    if (c.inContainer) appWindow()->contentView()->addSubview(v.get());
    v->setHidden(c.hidden);
    EXPECT_EQ(sync("isVisible", Json::array({nullptr, "v1"})), c.want) << c.inContainer << c.hidden;
    call("view_close", Json::array({nullptr, "v1"}));
  }
  EXPECT_EQ(sync("isVisible", Json::array({nullptr, "nobody"})), "null");
  EXPECT_EQ(sync("isVisible", Json::array({nullptr, 7})), "null");
}

TEST_F(KXNativeObjViewTest, GetViewByIdAnswersDefaultsAndNullForAnUnknownId) {
  call("View", Json::array({"page1", "n1"}));
  auto got = sync("getViewById", Json::array({"page1"}));
  ASSERT_TRUE(got);
  // `value_or(Json())` turns an answer that does not parse into JSON null, so the comparison fails
  // instead of reading an empty optional.
  EXPECT_EQ(qx_JSONValue(*got).value_or(Json()), Json::parse(R"({"id":"page1","uuid":"n1","type":"","styles":{}})"));
  EXPECT_EQ(sync("getViewById", Json::array({"nobody"})), "null");
  EXPECT_EQ(sync("getViewById", Json::array({Json::object()})), "null");

  // The fourth argument is passed as null here; the type is the fifth.
  call("View", Json::array({"page2", "n2", {{"top", 5}}, nullptr, "ImageSlider"}));
  got = sync("getViewById", Json::array({"page2"}));
  ASSERT_TRUE(got);
  Json d = qx_JSONValue(*got).value_or(Json());
  EXPECT_EQ(d["type"], "ImageSlider");
  EXPECT_EQ(d["styles"]["top"], 5);
  // With a string as type, the styles gain a "baseURL" key beside the page's own.
  EXPECT_TRUE(d["styles"].contains("baseURL"));
}

TEST_F(KXNativeObjViewTest, ViewWithATypeThatIsNoStringHasNoTypeAndNoBaseURL) {
  call("View", Json::array({"p", "n1", {{"left", 3}}, nullptr, 12}));
  rt::Ref<KXNativeView> v = view("n1");
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->identity());
  // The exact comparison proves that no "baseURL" was added: the styles are just what the page
  // passed.
  EXPECT_EQ(*v->options(), Json({{"left", 3}}));
  EXPECT_EQ(v->context(), plugin());
  // A view made by "View" belongs to the window, while those made by "crateSubNViews" belong to
  // the calling frame.
  EXPECT_EQ(v->belongTo(), KXNativeView::kBelongToAppWindow);
  // Styles of the wrong kind count as none.
  call("View", Json::array({"p", "n2", "red"}));
  EXPECT_FALSE(view("n2")->options());
}

// Runs twice, without and with an opener, because the draws made from "tags" carry the opener's id
// when there is one and the calling frame's id otherwise.
TEST_F(KXNativeObjViewTest, CrateSubNViewsGeneratesIdsAndAppendsToTheCallingFrame) {
  for (std::string opener : {"", "openerView"}) {
    frame_->setOpener(opener);
    Json tags = Json::array({{{"tag", "rect"}, {"id", "r1"}}});
    // No entry has a "uuid", so the ids must be generated. The string between the two objects must
    // be passed over without ending the loop, or "b" would be missing.
    call("crateSubNViews", Json::array({{{"id", "a"}, {"tags", tags}}, "skipped", {{"id", "b"}, {"tags", tags}}}));
    // The generated native ids are not known in advance, so the views are found by their page ids.
    rt::Ref<KXNativeView> a = appWindow()->getNativeViewByJSId("a");
    rt::Ref<KXNativeView> b = appWindow()->getNativeViewByJSId("b");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->viewUUID(), b->viewUUID());
    for (const auto& v : {a, b}) {
      EXPECT_TRUE(v->viewUUID().starts_with("N__nativeView")) << v->viewUUID();
      EXPECT_EQ(frame_->nViewForKey(v->viewUUID()), v);
      EXPECT_EQ(v->superview(), frame_);
      EXPECT_EQ(v->belongTo(), KXNativeView::kBelongToFrame);
      EXPECT_EQ(v->featureMask() & 2, 2u);
      ASSERT_EQ(v->draws().size(), 1u);
      EXPECT_EQ(v->draws()[0]["_options"]["_A"], opener.empty() ? t_.mainFrameID() : opener);
    }
    // Both rounds use the page ids "a" and "b"; closing the views here keeps the second round from
    // finding those of the first.
    call("view_close", Json::array({nullptr, a->viewUUID()}));
    call("view_close", Json::array({nullptr, b->viewUUID()}));
  }
}

TEST_F(KXNativeObjViewTest, UpdateSubNViewsRestylesAndRedrawsByPageId) {
  call("crateSubNViews", Json::array({{{"id", "a"}, {"uuid", "ua"}, {"styles", {{"height", 10}}}}}));
  // Entries are matched by page id, not by "uuid". The unknown id and the bare number must not
  // make the call fail, since `call` asserts success.
  call("updateSubNViews", Json::array({{{"id", "a"}, {"styles", {{"height", 40}}}, {"tags", {{{"id", "t"}}}}},
                                       {{"id", "missing"}}, 3}));
  rt::Ref<KXNativeView> a = view("ua");
  EXPECT_EQ(a->frame().size.height, 40);
  ASSERT_EQ(a->draws().size(), 1u);
  EXPECT_EQ(a->draws()[0]["_options"]["_A"], t_.mainFrameID());
}

TEST_F(KXNativeObjViewTest, NavigationbarForAnExistingBarOnlyRestylesIt) {
  call("Navigationbar", Json::array({nullptr, "bar", {{"titleText", "One"}}, t_.mainFrameID()}));
  rt::Ref<KXNativeView> bar = view("bar");
  ASSERT_TRUE(bar);
  EXPECT_TRUE(rt::isKindOf<KXNativeNavigationbar>(bar.get()));
  EXPECT_EQ(bar->superview(), frame_);
  // No size was given: the bar takes the frame's width of 200 and a height of 44.
  EXPECT_EQ(bar->frame(), CGRectMake(0, 0, 200, 44));
  // Remembered so that a second bar added by the next call would show up as a higher count.
  size_t subviews = frame_->subviews().size();

  call("Navigationbar", Json::array({nullptr, "bar", {{"titleText", "Two"}}, t_.mainFrameID()}));
  // Compares the objects themselves: the bar must be the same one, not a new bar under the old id.
  EXPECT_EQ(view("bar"), bar);
  EXPECT_EQ((*bar->options())["titleText"], "Two");
  EXPECT_EQ(frame_->subviews().size(), subviews);

  // Without a frame id nothing happens.
  call("Navigationbar", Json::array({nullptr, "bar2", Json::object()}));
  EXPECT_FALSE(view("bar2"));
  // A frame that does not exist: the bar is made but placed nowhere.
  call("Navigationbar", Json::array({nullptr, "bar3", Json::object(), "noframe"}));
  ASSERT_TRUE(view("bar3"));
  EXPECT_FALSE(view("bar3")->superview());
}

TEST_F(KXNativeObjViewTest, ShowHideCloseResetRestore) {
  call("View", Json::array({"p", "v", {{"left", 10}, {"top", "10%"}, {"width", "50%"}, {"height", 20}}}));
  rt::Ref<KXNativeView> v = view("v");
  call("show", Json::array({nullptr, "v"}));
  EXPECT_EQ(v->superview().get(), appWindow()->contentView());
  // Percentages are taken from the 200 × 300 content view: a top of 10% is 30 and a width of 50%
  // is 100.
  EXPECT_EQ(v->frame(), CGRectMake(10, 30, 100, 20));
  EXPECT_EQ(sync("isVisible", Json::array({nullptr, "v"})), "true");
  call("hide", Json::array({nullptr, "v"}));
  EXPECT_EQ(sync("isVisible", Json::array({nullptr, "v"})), "false");
  call("show", Json::array({nullptr, "v"}));
  EXPECT_EQ(sync("isVisible", Json::array({nullptr, "v"})), "true");

  v->appendDraw({{"id", "a"}});
  // A draw with an id already in the list replaces the earlier one, so the count stays 1 and the
  // restore below must bring back the version with "n" 2.
  v->appendDraw({{"id", "a"}, {"n", 2}});
  EXPECT_EQ(v->draws().size(), 1u);
  call("view_reset", Json::array({nullptr, "v"}));
  EXPECT_TRUE(v->draws().empty());
  call("view_restore", Json::array({nullptr, "v"}));
  ASSERT_EQ(v->draws().size(), 1u);
  EXPECT_EQ(v->draws()[0]["n"], 2);

  call("view_close", Json::array({nullptr, "v"}));
  EXPECT_FALSE(view("v"));
  // The test's own reference keeps the closed view alive, which allows a check that closing also
  // took it out of its superview, not just out of the lookup.
  EXPECT_FALSE(v->superview());
  EXPECT_EQ(sync("isVisible", Json::array({nullptr, "v"})), "null");
}

// New styles are always stored, but the view is laid out again only if its owner can be found: the
// window, or a frame whose id is in `parent`. The frame "gone" and the owner kind 7 therefore
// leave the height at 20 while the stored option says 60.
TEST_F(KXNativeObjViewTest, SetStyleRelaysOutByOwnerKind) {
  struct Case {
    int belongTo;
    std::optional<std::string> parent;
    double wantHeight;  // the height after the restyle; 20 when not laid out again
  } cases[] = {
      {KXNativeView::kBelongToAppWindow, std::nullopt, 60},
      {KXNativeView::kBelongToFrame, std::string("testapp"), 60},
      {KXNativeView::kBelongToFrame, std::string("gone"), 20},
      {7, std::nullopt, 20},
  };
  for (const Case& c : cases) {
    call("View", Json::array({"p", "v", {{"height", 20}}}));
    rt::Ref<KXNativeView> v = view("v");
    call("show", Json::array({nullptr, "v"}));
    ASSERT_EQ(v->frame().size.height, 20);
    // The owner is changed after "show", so the first layout to 20 is the same in each case and
    // only the restyle depends on the owner.
    v->setBelongTo(c.belongTo);
    v->setParent(c.parent);
    call("setStyle", Json::array({nullptr, "v", {{"height", 60}}}));
    EXPECT_EQ((*v->options())["height"], 60);
    EXPECT_EQ(v->frame().size.height, c.wantHeight) << c.belongTo;
    // Styles that are not an object must leave the stored ones untouched.
    call("setStyle", Json::array({nullptr, "v", "not styles"}));
    EXPECT_EQ((*v->options())["height"], 60);
    call("view_close", Json::array({nullptr, "v"}));
  }
}

// Action 2 shows the view, 3 hides it and 4 closes it; the neighbours 1 and 5 check that numbers
// outside that range do nothing.
TEST_F(KXNativeObjViewTest, DragViewActsOnlyOnViewsWithActionsTwoToFour) {
  struct Case {
    int64_t action;
    bool visible;
    bool registered;
  } cases[] = {{1, false, true}, {2, true, true}, {3, false, true}, {4, false, false}, {5, false, true}};
  for (const Case& c : cases) {
    call("View", Json::array({"p", "v"}));
    rt::Ref<KXNativeView> v = view("v");
    // Hiding can only be seen on a view that is showing, so action 3 starts from a visible one.
    if (c.action == 3) appWindow()->showNView(v.get());
    rt::send(plugin(), rt::sel("drag_view:doAction:"), static_cast<rt::Object*>(v.get()), c.action);
    EXPECT_EQ(v->superview() && !v->isHidden(), c.visible) << c.action;
    EXPECT_EQ(static_cast<bool>(view("v")), c.registered) << c.action;
    // After action 4 the view is already closed, so this call also checks that closing an unknown
    // id still succeeds.
    call("view_close", Json::array({nullptr, "v"}));
  }
  // A plain view and a null one have no state to compare afterwards; the test passes if both sends
  // return normally.
  auto other = rt::make<UIView>();
  rt::send(plugin(), rt::sel("drag_view:doAction:"), static_cast<rt::Object*>(other.get()), int64_t{4});
  rt::send(plugin(), rt::sel("drag_view:doAction:"), static_cast<rt::Object*>(nullptr), int64_t{2});
}

TEST_F(KXNativeObjViewTest, LookupByNativeIdThenPageIdThroughSelectors) {
  // The two ids differ so that a lookup using the wrong one finds nothing, as the last selector
  // call shows.
  call("View", Json::array({"page", "native"}));
  rt::Ref<KXNativeObj> p = plugin();
  ASSERT_TRUE(rt::respondsTo(p.get(), rt::sel("__getNativeViewById:")));
  auto byId = rt::send<rt::Ref<KXNativeView>>(p, rt::sel("__getNativeViewById:"), rt::str("native").get());
  auto byPage = rt::send<rt::Ref<KXNativeView>>(p, rt::sel("__getNativeViewByJSId:"), rt::str("page").get());
  EXPECT_EQ(byId, view("native"));
  EXPECT_EQ(byPage, view("native"));
  EXPECT_FALSE(rt::send<rt::Ref<KXNativeView>>(p, rt::sel("__getNativeViewById:"), rt::str("page").get()));
  // Views are the window's: another web view's plugin finds them too.
  auto second = appWindow()->createFrame("second", "second");
  auto other = t_.app()->feature()->pluginFor("NativeObj", "second");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(rt::cast<KXNativeObj>(*other)->nativeViewByJSId("page"), view("native"));
  // The page channel cannot reach the lookup.
  auto r = t_.call("NativeObj", "__getNativeViewById", Json::array({"native"}), true);
  EXPECT_FALSE(r.ok());
}

TEST_F(KXNativeObjViewTest, AViewsListenersAreBounded) {
  call("View", Json::array({"p", "v", {{"width", 100}, {"height", 100}}}));
  call("show", Json::array({nullptr, "v"}));
  for (int i = 0; i < 100; ++i) {
    call("addEventListener", Json::array({nullptr, "v", "click", "cb" + std::to_string(i)}));
  }
  // The first 64 listeners, "cb0" to "cb63", are kept and later ones are dropped, which the tap
  // confirms at the boundary.
  EXPECT_EQ(view("v")->listeners().size(), 64u);
  vor::TouchDriver finger(window_.get());
  ASSERT_TRUE(finger.tap(nullptr, {30, 40}));
  t_.loop().runUntilIdle();
  EXPECT_EQ(t_.sink().answersFor("cb63").size(), 1u);
  EXPECT_TRUE(t_.sink().answersFor("cb64").empty());
}

TEST_F(KXNativeObjViewTest, EventsGoToTheListenersWebViewAsKeptAnswers) {
  call("View", Json::array({"p", "v", {{"width", 100}, {"height", 100}}}));
  call("show", Json::array({nullptr, "v"}));
  call("addEventListener", Json::array({nullptr, "v", "click", "cb1"}));
  call("addEventListener", Json::array({nullptr, "v", "click", "cb2"}));
  call("addEventListener", Json::array({nullptr, "v", "click", 5}));  // no callback: ignored
  vor::TouchDriver finger(window_.get());
  ASSERT_TRUE(finger.tap(nullptr, {30, 40}));
  t_.loop().runUntilIdle();
  auto a1 = t_.sink().answersFor("cb1");
  ASSERT_EQ(a1.size(), 1u);
  EXPECT_EQ(a1[0].webview, t_.mainFrameID());
  // The callback is kept because a listener can be answered many times.
  EXPECT_TRUE(a1[0].keepCallback);
  EXPECT_EQ(a1[0].status, 1);
  EXPECT_EQ(a1[0].message["clientX"], 30);
  EXPECT_EQ(a1[0].message["pageY"], 40);
  // The event names its target by the page id "p", not by the native id "v".
  EXPECT_EQ(a1[0].message["target"], "p");
  EXPECT_EQ(t_.sink().answersFor("cb2").size(), 1u);

  // Setting a listener replaces those added before: after the next tap "cb1" still has its one
  // answer and "cb3" has its first.
  call("setEventListener", Json::array({nullptr, "v", "click", "cb3"}));
  ASSERT_TRUE(finger.tap(nullptr, {30, 40}));
  t_.loop().runUntilIdle();
  EXPECT_EQ(t_.sink().answersFor("cb1").size(), 1u);
  EXPECT_EQ(t_.sink().answersFor("cb3").size(), 1u);

  // Touches outside the touch rectangle, or with interception off, fall through.
  call("setTouchEventRect", Json::array({nullptr, "v", {{"left", 0}, {"top", 0}, {"width", "50%"}, {"height", 20}}}));
  // The rectangle is 20 high, so the tap at y 40 misses and the one at y 10 hits; "cb3" goes from
  // one answer to two.
  ASSERT_TRUE(finger.tap(nullptr, {30, 40}));
  ASSERT_TRUE(finger.tap(nullptr, {30, 10}));
  t_.loop().runUntilIdle();
  EXPECT_EQ(t_.sink().answersFor("cb3").size(), 2u);
  call("interceptTouchEvent", Json::array({nullptr, "v", false}));
  ASSERT_TRUE(finger.tap(nullptr, {30, 10}));
  // Without the flag, interception is switched on again. Of the two taps at y 10 only the one
  // after this call counts, which makes three.
  call("interceptTouchEvent", Json::array({nullptr, "v"}));
  ASSERT_TRUE(finger.tap(nullptr, {30, 10}));
  t_.loop().runUntilIdle();
  EXPECT_EQ(t_.sink().answersFor("cb3").size(), 3u);
}

TEST_F(KXNativeObjViewTest, UpdateFromHtmlMovesTheView) {
  call("crateSubNViews", Json::array({{{"id", "a"}, {"uuid", "ua"}, {"styles", {{"height", 10}}}}}));
  call("updateFromHtml", Json::array({nullptr, "ua", {{"left", 5}, {"top", 7}, {"width", 50}, {"height", 60}}}));
  EXPECT_EQ(view("ua")->frame(), CGRectMake(5, 7, 50, 60));
  call("updateFromHtml", Json::array({nullptr, "ua", "nonsense"}));
  // An argument that is not an object leaves the frame as it was.
  EXPECT_EQ(view("ua")->frame(), CGRectMake(5, 7, 50, 60));
}

TEST_F(KXNativeObjViewTest, PageSizesAreCappedBeforeAnythingIsDrawn) {
  call("View", Json::array({"p", "huge", {{"width", 1e9}, {"height", 1e9}}}));
  call("show", Json::array({nullptr, "huge"}));
  CGSize s = view("huge")->frame().size;
  EXPECT_LE(s.width, KXNativeView::kMaxSide);
  // The area is checked as well as the side, because a limit on the width alone does not bound the
  // number of pixels.
  EXPECT_LE(s.width * s.height, KXNativeView::kMaxPixels);
}

TEST_F(KXNativeObjViewTest, ClosingTheFrameDropsItsViews) {
  auto second = appWindow()->createFrame("second", "second");
  call("crateSubNViews", Json::array({{{"id", "a"}, {"uuid", "ua"}}}), "second");
  ASSERT_TRUE(view("ua"));
  // The view's parent is the web view that made the call, and that link is what closing the frame
  // acts on.
  EXPECT_EQ(view("ua")->parent(), "second");
  appWindow()->closeFrame("second");
  EXPECT_FALSE(view("ua"));
}

TEST_F(KXNativeObjViewTest, ANavigationBarOverAWebViewRendersItsColourAndTitle) {
  // Gives the area outside the bar and the box a known colour for the third pixel check.
  frame_->setBackgroundColor(UIColor::whiteColor());
  call("Navigationbar", Json::array({nullptr, "bar",
                                     {{"backgroundColor", "#3366CC"}, {"titleText", "Vorland"}, {"titleColor", "#FFFFFF"}},
                                     t_.mainFrameID()}));
  call("View", Json::array({"box", "box", {{"left", 20}, {"top", 100}, {"width", 60}, {"height", 60},
                                          {"backgroundColor", "rgba(255,0,0,1)"}}}));
  call("show", Json::array({nullptr, "box"}));
  // Drawn at scale 2, so 200 × 300 points become 400 × 600 pixels and pixel coordinates below are
  // twice the points.
  rt::Ref<UIImage> image = vor::renderView(appWindow()->contentView(), 2);
  ASSERT_TRUE(image);
  vor::TempDir dir;
  std::string png = dir.path() + "/navigationbar.png";
  ASSERT_TRUE(vor::writePNG(image.get(), png).ok());
  rt::Ref<UIImage> back = UIImage::imageWithContentsOfFile(png);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->pixelWidth(), 400);
  ASSERT_EQ(back->pixelHeight(), 600);
  const vor::RGBABitmap& px = back->bitmap();
  EXPECT_TRUE(vor::testing::pixelNear(px.at(4, 4), {0x33, 0x66, 0xCC, 255}, 2));
  // Pixel (100, 250) is point (50, 125), inside the box that spans 20 to 80 across and 100 to 160
  // down; pixel (300, 400) is point (150, 200), outside both views.
  EXPECT_TRUE(vor::testing::pixelNear(px.at(100, 250), {255, 0, 0, 255}, 2));
  EXPECT_TRUE(vor::testing::pixelNear(px.at(300, 400), {255, 255, 255, 255}, 2));
  // The title: white strokes in the middle of the bar, none near its ends.
  int white = 0;
  for (int y = 0; y < 88; ++y) {
    // Red and blue must both be high: the bar's own blue is 0xCC, or 204, and would pass alone,
    // but its red is only 0x33. The 88 rows are the bar's 44 points at scale 2.
    for (int x = 120; x < 280; ++x) white += px.at(x, y).r > 200 && px.at(x, y).b > 200 ? 1 : 0;
  }
  EXPECT_GT(white, 50);
  for (int y = 0; y < 88; ++y) EXPECT_EQ(px.at(10, y).r, 0x33);
}

}  // namespace
