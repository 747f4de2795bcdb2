/*
 * Checks the view tree on its own: coordinate conversion and hit testing, autoresizing, layout
 * passes, tree hooks, subview order, safe areas and animation completions, plus the main-thread
 * rule for mutators. Geometry is compared with values worked out by hand within a small tolerance.
 * Behaviour over time is seen through probe views that count or log their hooks, with the
 * fixture's loop advanced explicitly between checks. The last test uses no fixture and makes its
 * own loop, because it runs mutators on other threads and expects the process to stop.
 */
#include "platform/ui/UIView.h"

#include <gtest/gtest.h>

#include <functional>
#include <numbers>
#include <string>
#include <thread>

#include "platform/foundation/ThreadCheck.h"
#include "platform/foundation/testing/MainLoopFixture.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"

namespace {

// Rotations and scalings leave rounding residue, since pi/2 is not exact, so coordinates are
// compared within 1e-9 instead of for equality.
void expectPoint(CGPoint actual, CGPoint expected, const std::string& what = {}) {
  EXPECT_NEAR(actual.x, expected.x, 1e-9) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-9) << what;
}

void expectRect(CGRect actual, CGRect expected, const std::string& what = {}) {
  expectPoint(actual.origin, expected.origin, what);
  EXPECT_NEAR(actual.size.width, expected.size.width, 1e-9) << what;
  EXPECT_NEAR(actual.size.height, expected.size.height, 1e-9) << what;
}

// Records hooks into a shared log as "<name>.<hook>".
struct HookProbeView : UIView {
  RT_DECLARE(HookProbeView)
  HookProbeView() = default;
  HookProbeView(std::string n, std::vector<std::string>* l, CGRect f = {}) : UIView(f), name(std::move(n)), log(l) {}

  void note(const std::string& what) {
    // Some tests pass no log and read the counters alone.
    if (log) log->push_back(name + "." + what);
  }
  // A null destination is spelled out in the entry, so a removal can be told from an insertion.
  void willMoveToSuperview(UIView* s) override { note(s ? "willMoveToSuperview" : "willMoveToSuperview(nil)"); }
  void didMoveToSuperview() override { note("didMoveToSuperview"); }
  void willMoveToWindow(UIWindow* w) override { note(w ? "willMoveToWindow" : "willMoveToWindow(nil)"); }
  void didMoveToWindow() override { note("didMoveToWindow"); }
  void didAddSubview(UIView*) override { note("didAddSubview"); }
  void willRemoveSubview(UIView*) override { note("willRemoveSubview"); }
  // Counts as well as logs, so layout tests can compare numbers without picking entries out of the
  // shared log.
  void layoutSubviews() override {
    ++layouts;
    note("layoutSubviews");
  }
  // Counted but not logged, so safe area changes do not disturb the hook sequences compared
  // elsewhere.
  void safeAreaInsetsDidChange() override { ++safeAreaChanges; }
  // Ignores the proposed size and answers with whatever the test stored in fits.
  CGSize sizeThatFits(CGSize) const override { return fits; }

  std::string name;
  std::vector<std::string>* log = nullptr;
  int layouts = 0;
  int safeAreaChanges = 0;
  CGSize fits{};
};

}  // namespace

RT_DEFINE(HookProbeView, UIView)

namespace {

class UIViewTest : public vor::MainLoopFixture {};

TEST_F(UIViewTest, ConvertsThroughBoundsOriginsAndTransforms) {
  auto window = rt::make<UIWindow>(CGRectMake(0, 0, 390, 844));
  auto a = rt::make<UIView>(CGRectMake(10, 20, 200, 100));
  auto b = rt::make<UIView>(CGRectMake(5, 5, 50, 50));
  auto r = rt::make<UIView>(CGRectMake(150, 275, 100, 50));
  window->addSubview(a.get());
  a->addSubview(b.get());
  window->addSubview(r.get());

  // A scrolled superview: its bounds origin shifts what its subviews show.
  a->setBounds(CGRectMake(0, 10, 200, 100));
  // The origin of b sits at (5,5) in a. Subtracting a's bounds origin (0,10) and adding its frame
  // origin (10,20) gives (15,15).
  expectPoint(b->convertPointToView({0, 0}, nullptr), {15, 15}, "scrolled");
  expectRect(a->frame(), CGRectMake(10, 20, 200, 100), "bounds origin leaves the frame");

  // Scaling about the center.
  a->setTransform(CGAffineTransformMakeScale(2, 2));
  expectRect(a->frame(), CGRectMake(-90, -30, 400, 200), "scaled frame");
  expectPoint(b->convertPointToView({0, 0}, window.get()), {-80, -40}, "scaled");

  // A quarter turn: (0,0) of a 100x50 view centred at (200,300) lands at (225,250).
  r->setTransform(CGAffineTransformMakeRotation(std::numbers::pi / 2));
  // The center (200,300) stays put while width and height swap, so the frame starts at (200-25,
  // 300-50).
  expectRect(r->frame(), CGRectMake(175, 250, 50, 100), "rotated frame");
  expectPoint(r->convertPointToView({0, 0}, nullptr), {225, 250}, "rotated");

  // Between two subtrees, and back again.
  CGPoint inR = b->convertPointToView({3, 4}, r.get());
  expectPoint(r->convertPointToView(inR, b.get()), {3, 4}, "round trip between subtrees");
  expectPoint(r->convertPointFromView({-80, -40}, nullptr), r->convertPointFromView(b->convertPointToView({0, 0}, nullptr), nullptr));
  expectPoint(b->convertPointFromView({-80, -40}, window.get()), {0, 0}, "from the window");

  // Rect conversion of a rotated view gives the bounding box.
  expectRect(r->convertRectToView(r->bounds(), nullptr), r->frame(), "rect through rotation");

  // Hit testing follows the same mapping: a point in b's area of the scaled a.
  CGPoint inB = b->convertPointToView({45, 30}, nullptr);
  // In a's coordinates the point is (50,35), which is (-50,-25) from the bounds middle. Doubled
  // and added to the center (110,70), it lands at (10,20).
  expectPoint(inB, {10, 20});
  EXPECT_EQ(window->hitTest(inB, nullptr).get(), b.get());
  // Each step takes away the deepest candidate, and the same point falls through to the next view:
  // b, then a, then the window.
  b->setUserInteractionEnabled(false);
  EXPECT_EQ(window->hitTest(inB, nullptr).get(), a.get());
  a->setHidden(true);
  EXPECT_EQ(window->hitTest(inB, nullptr).get(), window.get());
  // The window is 390 wide, so x = 500 is outside it and there is nothing to hit.
  EXPECT_EQ(window->hitTest({500, 500}, nullptr).get(), nullptr);
}

TEST_F(UIViewTest, ViewsInDifferentTreesConvertThroughTheirRootFrames) {
  auto w1 = rt::make<UIWindow>(CGRectMake(0, 0, 100, 100));
  auto w2 = rt::make<UIWindow>(CGRectMake(100, 0, 100, 100));
  auto v = rt::make<UIView>(CGRectMake(10, 10, 10, 10));
  w2->addSubview(v.get());
  // The point is (10,10) in w2, and w2 stands 100 to the right of w1, which gives (110,10). The
  // windows share no ancestor, so their frames are the link.
  expectPoint(v->convertPointToView({0, 0}, w1.get()), {110, 10});
  expectPoint(v->convertPointFromView({110, 10}, w1.get()), {0, 0});
}

TEST_F(UIViewTest, AutoresizingDistributesTheChangeOverFlexibleParts) {
  // In each row the parent grows from 100x100 to 200x150, so there are 100 extra points across and
  // 50 down for a child that starts at (10,10) with size 20x20.
  struct Case {
    const char* what;
    UIViewAutoresizing mask;
    CGRect expected;
  } cases[] = {
      {"none", UIViewAutoresizingNone, CGRectMake(10, 10, 20, 20)},
      {"width", UIViewAutoresizingFlexibleWidth, CGRectMake(10, 10, 120, 20)},
      {"left margin", UIViewAutoresizingFlexibleLeftMargin, CGRectMake(110, 10, 20, 20)},
      // Margins 10 and 70 share the extra 100 as 12.5 and 87.5.
      {"both margins", UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleRightMargin,
       CGRectMake(22.5, 10, 20, 20)},
      {"all horizontal",
       UIViewAutoresizingFlexibleLeftMargin | UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleRightMargin,
       CGRectMake(20, 10, 40, 20)},
      {"height and bottom", UIViewAutoresizingFlexibleHeight | UIViewAutoresizingFlexibleBottomMargin,
       CGRectMake(10, 10, 20, 20 + 50.0 * 20 / 90)},
      {"width and height", UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight,
       CGRectMake(10, 10, 120, 70)},
  };
  // A flexible part grows in proportion to its old size. With all three horizontal parts flexible,
  // 10, 20 and 70 double to 20, 40 and 140. For height and bottom, 20 and 70 share 50, so the
  // height gains 50*20/90. A new pair of views per row keeps the rows independent.
  for (const auto& c : cases) {
    auto parent = rt::make<UIView>(CGRectMake(0, 0, 100, 100));
    auto child = rt::make<UIView>(CGRectMake(10, 10, 20, 20));
    child->setAutoresizingMask(c.mask);
    parent->addSubview(child.get());
    parent->setFrame(CGRectMake(0, 0, 200, 150));
    expectRect(child->frame(), c.expected, c.what);
  }

  auto parent = rt::make<UIView>(CGRectMake(0, 0, 100, 100));
  auto child = rt::make<UIView>(CGRectMake(10, 10, 20, 20));
  child->setAutoresizingMask(UIViewAutoresizingFlexibleWidth);
  parent->addSubview(child.get());
  parent->setAutoresizesSubviews(false);
  // With the switch on, the flexible width would have grown by 200 to 220.
  parent->setBounds(CGRectMake(0, 0, 300, 100));
  expectRect(child->frame(), CGRectMake(10, 10, 20, 20), "autoresizesSubviews off");
  parent->setAutoresizesSubviews(true);
  parent->setCenter({500, 500});  // a move without a size change resizes nothing
  expectRect(child->frame(), CGRectMake(10, 10, 20, 20), "moved parent");
}

TEST_F(UIViewTest, LayoutRunsWhenMarkedAndInAWindowOnTheNextTurn) {
  std::vector<std::string> log;
  auto v = rt::make<HookProbeView>("v", &log, CGRectMake(0, 0, 50, 50));
  auto child = rt::make<HookProbeView>("c", &log, CGRectMake(0, 0, 10, 10));
  v->addSubview(child.get());
  // New views start out marked, so this first call lays out both, even though neither is in a
  // window.
  v->layoutIfNeeded();
  EXPECT_EQ(v->layouts, 1);
  EXPECT_EQ(child->layouts, 1) << "the subtree is laid out top down";
  v->layoutIfNeeded();
  EXPECT_EQ(v->layouts, 1) << "nothing marked, nothing to do";

  // A new origin alone leaves the layout valid; the change of width two lines further on is what
  // marks the view.
  v->setFrame(CGRectMake(5, 5, 50, 50));  // moved, same size
  EXPECT_FALSE(v->needsLayout());
  v->setFrame(CGRectMake(5, 5, 60, 50));
  EXPECT_TRUE(v->needsLayout());
  loop().runUntilIdle();
  EXPECT_EQ(v->layouts, 1) << "outside a window nothing lays out by itself";
  v->layoutIfNeeded();
  EXPECT_EQ(v->layouts, 2);

  auto window = rt::make<UIWindow>(CGRectMake(0, 0, 390, 844));
  window->addSubview(v.get());
  // Clears the marks left by joining the window, so the counts taken next are a steady baseline.
  window->layoutIfNeeded();
  int before = v->layouts, childBefore = child->layouts;
  // Both marks fall in the same turn and are served by one pass: each view's count goes up by one,
  // not two.
  v->setNeedsLayout();
  child->setNeedsLayout();
  EXPECT_EQ(v->layouts, before) << "not at once";
  loop().runUntilIdle();
  EXPECT_EQ(v->layouts, before + 1) << "one pass for both marks";
  EXPECT_EQ(child->layouts, childBefore + 1);

  v->fits = CGSizeMake(33, 44);
  // The size comes from the probe's sizeThatFits, here 33x44.
  v->sizeToFit();
  expectRect(v->frame(), CGRectMake(5, 5, 33, 44), "sizeToFit keeps the origin");
}

TEST_F(UIViewTest, TreeHooksRunInOrderAndOnlyWhenTheWindowChanges) {
  std::vector<std::string> log;
  auto window = rt::make<UIWindow>(CGRectMake(0, 0, 390, 844));
  auto p = rt::make<HookProbeView>("p", &log);
  auto c = rt::make<HookProbeView>("c", &log);
  auto g = rt::make<HookProbeView>("g", &log);
  // Joined before the log is cleared: g keeps its superview for the rest of the test, so from here
  // on it should report window hooks and no superview hooks.
  c->addSubview(g.get());
  log.clear();

  window->addSubview(p.get());
  p->addSubview(c.get());
  // The whole subtree hears willMoveToWindow, parent before child, before any of it hears
  // didMoveToWindow. The window is not a probe, so the insertion of p leaves no didAddSubview
  // entry.
  EXPECT_EQ(log, (std::vector<std::string>{"p.willMoveToSuperview", "p.willMoveToWindow", "p.didMoveToWindow",
                                           "p.didMoveToSuperview", "c.willMoveToSuperview", "c.willMoveToWindow",
                                           "g.willMoveToWindow", "c.didMoveToWindow", "g.didMoveToWindow",
                                           "c.didMoveToSuperview", "p.didAddSubview"}));
  EXPECT_EQ(g->window().get(), window.get());

  // Moving within the same window: no window hooks; the old parent hears the removal.
  auto q = rt::make<HookProbeView>("q", &log);
  window->addSubview(q.get());
  log.clear();
  // Adding a view that already has a parent moves it. There is no intermediate removal, so
  // willMoveToSuperview runs once, with the new parent.
  q->addSubview(c.get());
  EXPECT_EQ(log, (std::vector<std::string>{"c.willMoveToSuperview", "p.willRemoveSubview", "c.didMoveToSuperview",
                                           "q.didAddSubview"}));
  EXPECT_TRUE(p->subviews().empty());

  log.clear();
  // Here c leaves the window too, so the nil window hooks run through c and g around the old
  // parent's willRemoveSubview.
  c->removeFromSuperview();
  EXPECT_EQ(log, (std::vector<std::string>{"c.willMoveToSuperview(nil)", "c.willMoveToWindow(nil)",
                                           "g.willMoveToWindow(nil)", "q.willRemoveSubview", "c.didMoveToWindow",
                                           "g.didMoveToWindow", "c.didMoveToSuperview"}));
  EXPECT_EQ(g->window().get(), nullptr);
  EXPECT_EQ(c->superview().get(), nullptr);

  // A cycle is refused.
  g->addSubview(c.get());
  EXPECT_EQ(c->superview().get(), nullptr);
}

TEST_F(UIViewTest, SubviewOrderOperations) {
  auto p = rt::make<UIView>();
  rt::Ref<UIView> v[4];
  for (int i = 0; i < 4; ++i) {
    v[i] = rt::make<UIView>();
    v[i]->setTag(i + 1);
  }
  // Reads the subviews from back to front as a string of tags. Tags are index + 1, so v[2] shows
  // up as 3.
  auto tags = [&] {
    std::string s;
    for (auto& x : p->subviews()) s += std::to_string(x->tag());
    return s;
  };
  p->addSubview(v[0].get());
  p->addSubview(v[1].get());
  p->insertSubviewAtIndex(v[2].get(), 0);
  EXPECT_EQ(tags(), "312");
  // An index beyond the end is clamped, so the view goes to the front.
  p->insertSubviewAtIndex(v[3].get(), 99);
  EXPECT_EQ(tags(), "3124");
  p->bringSubviewToFront(v[2].get());
  EXPECT_EQ(tags(), "1243");
  p->sendSubviewToBack(v[3].get());
  EXPECT_EQ(tags(), "4123");
  // The view is taken out before its new place is found: without 4 the order is 123, and 4 goes
  // right after 2, giving 1243.
  p->insertSubviewAboveSubview(v[3].get(), v[1].get());
  EXPECT_EQ(tags(), "1243");
  p->insertSubviewBelowSubview(v[2].get(), v[0].get());
  EXPECT_EQ(tags(), "3124");
  p->addSubview(v[1].get());  // re-adding brings it to the front
  EXPECT_EQ(tags(), "3142");
  p->exchangeSubviewAtIndex(0, 3);
  EXPECT_EQ(tags(), "2143");
  EXPECT_EQ(p->viewWithTag(4).get(), v[3].get());
  EXPECT_EQ(p->viewWithTag(9).get(), nullptr);
}

TEST_F(UIViewTest, SafeAreaFollowsTheWindowInsetsAndPosition) {
  auto window = rt::make<UIWindow>(CGRectMake(0, 0, 390, 844));
  window->setSafeAreaInsets(UIEdgeInsetsMake(47, 0, 34, 0));
  auto top = rt::make<HookProbeView>("top", nullptr, CGRectMake(0, 0, 390, 100));
  auto bottom = rt::make<HookProbeView>("bottom", nullptr, CGRectMake(0, 800, 390, 44));
  window->addSubview(top.get());
  window->addSubview(bottom.get());
  // Each view gets just the part of the window's inset that overlaps it: top starts at y = 0 under
  // the 47 points, while bottom ends at 844, on the window's lower edge, and gets the 34.
  EXPECT_EQ(top->safeAreaInsets(), UIEdgeInsetsMake(47, 0, 0, 0));
  EXPECT_EQ(bottom->safeAreaInsets(), UIEdgeInsetsMake(0, 0, 34, 0));
  EXPECT_EQ(top->safeAreaChanges, 1);

  // At y = 200 the view is clear of both insets, so its own become zero and the hook fires a
  // second time.
  top->setFrame(CGRectMake(0, 200, 390, 100));
  EXPECT_EQ(top->safeAreaInsets(), UIEdgeInsetsZero);
  EXPECT_EQ(top->safeAreaChanges, 2);
  top->setFrame(CGRectMake(0, 300, 390, 100));
  EXPECT_EQ(top->safeAreaChanges, 2) << "no change, no hook";

  // A test may fix a view's insets; its subviews then derive from it.
  auto inner = rt::make<HookProbeView>("inner", nullptr, CGRectMake(0, 0, 390, 50));
  top->addSubview(inner.get());
  top->setSafeAreaInsets(UIEdgeInsetsMake(0, 44, 0, 44));
  // Inner fills the full width of top, so both side insets of 44 reach it whole.
  EXPECT_EQ(inner->safeAreaInsets(), UIEdgeInsetsMake(0, 44, 0, 44));
  // Bottom follows the window down to zero, while top keeps the insets that were fixed on it.
  window->setSafeAreaInsets(UIEdgeInsetsZero);
  EXPECT_EQ(bottom->safeAreaInsets(), UIEdgeInsetsZero);
  EXPECT_EQ(top->safeAreaInsets(), UIEdgeInsetsMake(0, 44, 0, 44)) << "the override stays";
}

TEST_F(UIViewTest, AnimationsApplyAtOnceAndCompleteOnTheClock) {
  auto v = rt::make<UIView>(CGRectMake(0, 0, 10, 10));
  auto other = rt::make<UIView>();
  std::vector<std::string> done;
  // Duration 0.3 plus delay 0.2 puts this completion at 0.5 seconds. The next animation has no
  // delay and ends at 0.25, so b finishes before a although it was started later.
  UIView::animateWithDuration(0.3, 0.2, UIViewAnimationOptionCurveLinear, [&] { v->setAlpha(0); },
                              [&](bool finished) { done.push_back(finished ? "a:yes" : "a:no"); });
  UIView::animateWithDuration(0.25, [&] { other->setCenter({5, 5}); },
                              [&](bool finished) { done.push_back(finished ? "b:yes" : "b:no"); });
  EXPECT_EQ(v->alpha(), 0) << "the model changes at once";
  loop().advance(vor::seconds(0.249));
  EXPECT_TRUE(done.empty());
  loop().advance(vor::seconds(0.001));
  EXPECT_EQ(done, (std::vector<std::string>{"b:yes"}));
  // The clock now stands at 0.499, one step short of a's end.
  loop().advance(vor::seconds(0.249));
  EXPECT_EQ(done.size(), 1u);
  loop().advance(vor::seconds(0.001));
  EXPECT_EQ(done, (std::vector<std::string>{"b:yes", "a:yes"}));

  // Removed animations finish with NO in a later turn, never with YES afterwards;
  // animations of other views go on.
  done.clear();
  UIView::animateWithDuration(1, [&] { v->setFrame(CGRectMake(0, 0, 20, 20)); },
                              [&](bool finished) { done.push_back(finished ? "c:yes" : "c:no"); });
  UIView::animateWithDuration(1, [&] { other->setAlpha(0.5); },
                              [&](bool finished) { done.push_back(finished ? "d:yes" : "d:no"); });
  // Sets alpha again with no animation and no completion, so it adds nothing to done; the removal
  // that follows concerns animation c.
  UIView::performWithoutAnimation([&] { v->setAlpha(1); });
  v->layer().removeAllAnimations();
  EXPECT_TRUE(done.empty()) << "not inside removeAllAnimations";
  loop().runUntilIdle();
  EXPECT_EQ(done, (std::vector<std::string>{"c:no"}));
  // Two seconds is past the one-second length of both: d finishes normally, and c, already
  // reported as no, is not reported again.
  loop().advance(vor::seconds(2));
  EXPECT_EQ(done, (std::vector<std::string>{"c:no", "d:yes"}));
}

}  // namespace

namespace {

// Every kind of UI object checks its mutators: one from each base class, off the main
// thread, stops with its rule.
TEST(UIThreadRuleDeathTest, MutatorsOffTheMainThreadStopWithTheirRule) {
  if (!vor::kThreadChecksOn) GTEST_SKIP() << "thread checks are compiled out of this build";
  // Death tests run the statement in a child process. The threadsafe style starts that child
  // afresh instead of going on from a fork, which suits statements that create threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Made before any view, since this test has no fixture to supply a main loop.
  vor::ScopedMainLoop loop;
  auto view = rt::make<UIView>(CGRectMake(0, 0, 10, 10));
  auto child = rt::make<UIView>();
  auto controller = rt::make<UIViewController>();
  struct Case {
    const char* rule;
    std::function<void()> mutate;
  };
  const Case cases[] = {
      {"view changes", [&] { view->setFrame(CGRectMake(1, 1, 5, 5)); }},
      {"view changes", [&] { view->addSubview(child.get()); }},
      {"view changes", [&] { view->setNeedsLayout(); }},
      {"layer changes", [&] { view->layer().setCornerRadius(3); }},
      {"view controller changes", [&] { controller->setTitle("t"); }},
  };
  for (const Case& c : cases) {
    // The mutator runs on a new thread, and join keeps the statement alive until the check stops
    // the process. The text is a regular expression matched against the child's stderr. The
    // parent's objects stay untouched.
    EXPECT_DEATH(std::thread(c.mutate).join(), std::string("main-thread rule \"") + c.rule + "\" broken") << c.rule;
  }
  // On the main thread the same calls pass.
  for (const Case& c : cases) c.mutate();
  EXPECT_EQ(child->superview().get(), view.get());
}

}  // namespace
