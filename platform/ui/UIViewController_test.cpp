/*
 * Drives view controllers through loading, presentation, navigation, containment, rotation rules
 * and memory warnings, and checks the exact order of their callbacks. Probe controllers write into
 * a log owned by the fixture, and the tests add entries from completion and refusal handlers, so
 * one list shows how they interleave. A test makes requests, reads what happened at once, then
 * advances the fixture's loop to let queued or animated transitions end. Reading through take()
 * empties the log, so an expectation covers just the events since the previous read.
 */
#include "platform/ui/UIViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/UINavigationController.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

using Log = std::vector<std::string>;

// Logs its callbacks as "<name>.<callback>".
struct ProbeController : UIViewController {
  RT_DECLARE(ProbeController)
  ProbeController() = default;
  // The log is borrowed, not owned: it must outlive the probe. A default-constructed probe has
  // none and stays silent.
  ProbeController(std::string n, Log* l) : name(std::move(n)), log(l) {}

  void note(const std::string& s) {
    if (log) log->push_back(name + "." + s);
  }
  void loadView() override {
    // Noted before the base call, which must still run because the probe builds no view of its
    // own.
    note("loadView");
    UIViewController::loadView();
  }
  void viewDidLoad() override { note("viewDidLoad"); }
  void viewWillAppear(bool) override { note("willAppear"); }
  void viewDidAppear(bool) override { note("didAppear"); }
  void viewWillDisappear(bool) override { note("willDisappear"); }
  void viewDidDisappear(bool) override { note("didDisappear"); }
  void didReceiveMemoryWarning() override { note("memoryWarning"); }
  void viewWillTransitionToSize(CGSize size, UIViewControllerTransitionCoordinator* c) override {
    // The casts drop fractions, so a width of 390.5 would be logged as 390.
    note("willTransitionTo " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
    UIViewController::viewWillTransitionToSize(size, c);
  }
  void willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation o, double d) override {
    // The orientation is logged as its integer value, not by name.
    note("willAnimateRotation " + std::to_string(o));
    UIViewController::willAnimateRotationToInterfaceOrientation(o, d);
  }
  // These three getters return plain fields, so a test can change an answer at any time and then
  // see when the system asks again.
  bool prefersStatusBarHidden() const override { return hideStatusBar; }
  UIStatusBarStyle preferredStatusBarStyle() const override { return style; }
  bool prefersHomeIndicatorAutoHidden() const override { return hideHomeIndicator; }

  std::string name;
  Log* log = nullptr;
  bool hideStatusBar = false;
  bool hideHomeIndicator = false;
  UIStatusBarStyle style = UIStatusBarStyleDefault;
};

}  // namespace

RT_DEFINE(ProbeController, UIViewController)

namespace {

class UIViewControllerTest : public vor::UIFixture {
 protected:
  // Probes made here share the fixture's log by address, which is what lets a test compare the
  // order of events across controllers.
  rt::Ref<ProbeController> probe(const std::string& name) { return rt::make<ProbeController>(name, &log); }
  // The exchange hands over the entries and leaves an empty log behind, so calling it without
  // using the result discards setup noise.
  Log take() { return std::exchange(log, {}); }
  Log log;
};

TEST_F(UIViewControllerTest, LoadsItsViewOnceOnFirstUse) {
  auto vc = probe("a");
  EXPECT_FALSE(vc->isViewLoaded());
  EXPECT_EQ(vc->viewIfLoaded().get(), nullptr);
  // The first view() call triggers loading and the second returns the same object, so the log
  // below holds one loadView and one viewDidLoad despite two calls.
  rt::Ref<UIView> v = vc->view();
  EXPECT_EQ(vc->view().get(), v.get());
  EXPECT_EQ(take(), (Log{"a.loadView", "a.viewDidLoad"}));
  EXPECT_EQ(v->bounds(), UIScreen::mainScreen()->bounds());
  EXPECT_EQ(v->nextResponder().get(), vc.get()) << "a controller's view answers to it";
}

TEST_F(UIViewControllerTest, PresentAndDismissRunCallbacksThenCompletionsInOrder) {
  auto root = probe("root");
  auto window = makeKeyWindow(root.get());
  EXPECT_EQ(take(), (Log{"root.loadView", "root.viewDidLoad", "root.willAppear", "root.didAppear"}));

  auto sheet = probe("sheet");
  // Full screen matters here: it makes root disappear and reappear around the sheet. The later
  // presentation of other keeps the default style and gives root no callbacks.
  sheet->setModalPresentationStyle(UIModalPresentationFullScreen);
  root->presentViewController(sheet.get(), true, [&] { log.push_back("presented"); });
  EXPECT_EQ(root->presentedViewController().get(), sheet.get());
  EXPECT_EQ(sheet->presentingViewController().get(), root.get());
  EXPECT_TRUE(sheet->isBeingPresented());
  // Loading and the "will" callbacks run inside the present call itself, before the loop turns.
  // The "did" callbacks and the completion wait for the animation to end.
  EXPECT_EQ(take(), (Log{"sheet.loadView", "sheet.viewDidLoad", "sheet.willAppear", "root.willDisappear"}));
  EXPECT_EQ(sheet->view()->window().get(), window.get());

  // Asked in the same turn: each waits for the one before it.
  sheet->dismissViewControllerAnimated(false, [&] { log.push_back("dismissed"); });
  auto other = probe("other");
  root->presentViewController(other.get(), false, [&] { log.push_back("other presented"); });
  EXPECT_TRUE(log.empty());

  loop().advance(vor::seconds(0.299));
  EXPECT_TRUE(log.empty()) << "the animated presentation takes its time";
  // 0.299 + 0.001 reaches the 0.3 seconds of the animated presentation, which releases the whole
  // queue.
  loop().advance(vor::seconds(0.001));
  // The presentation ends; the dismissal and the next presentation, not animated,
  // follow in the same instant. A sheet leaves its presenter on screen: no callbacks
  // for root then.
  EXPECT_EQ(take(), (Log{"sheet.didAppear", "root.didDisappear", "presented",                  //
                         "sheet.willDisappear", "root.willAppear",                              //
                         "sheet.didDisappear", "root.didAppear", "dismissed",                   //
                         "other.loadView", "other.viewDidLoad", "other.willAppear", "other.didAppear",
                         "other presented"}));
  EXPECT_EQ(sheet->presentingViewController().get(), nullptr);
  EXPECT_EQ(sheet->viewIfLoaded()->window().get(), nullptr);

  // Refused: already presenting; the completion never runs, the caller hears why, and so
  // does whoever runs the program (a screen that never came is otherwise silent).
  ::testing::internal::CaptureStderr();
  // The presenter, root, is still presenting other. The two lambdas are alternatives: the first is
  // the completion, the second receives the reason for a refusal.
  root->presentViewController(probe("third").get(), false, [&] { log.push_back("third presented"); },
                              [&](const std::string& why) { log.push_back("refused: " + why); });
  loop().runUntilIdle();
  // The message is built from class names, not probe names, so the same class appears three times
  // in it.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "vorland: ProbeController was not presented: ProbeController presents ProbeController already\n");
  EXPECT_EQ(take(), Log{"refused: ProbeController presents ProbeController already"});
  EXPECT_EQ(root->presentedViewController().get(), other.get());

  // Dismissing from the presenter; then nothing is left, yet the completion runs.
  root->dismissViewControllerAnimated(false, [&] { log.push_back("other dismissed"); });
  // This one waits behind the first dismissal. By the time it runs root presents nothing, so it
  // moves no view and just calls its completion.
  root->dismissViewControllerAnimated(false, [&] { log.push_back("nothing to dismiss"); });
  loop().runUntilIdle();
  EXPECT_EQ(take(), (Log{"other.willDisappear", "other.didDisappear", "other dismissed", "nothing to dismiss"}));
}

// Presentations from the top asked while the top is still leaving: each takes as its
// presenter what stands on top when it begins, never the controller that left.
TEST_F(UIViewControllerTest, APresentationFromTheTopChoosesItsPresenterWhenItBegins) {
  auto root = probe("root");
  auto window = makeKeyWindow(root.get());
  auto leaving = probe("leaving");
  root->presentViewController(leaving.get(), false, nullptr);
  loop().runUntilIdle();
  ASSERT_EQ(root->presentedViewController().get(), leaving.get());

  // Animated on purpose: leaving is still on its way out when the next two presentations are asked
  // for, so neither can begin yet.
  leaving->dismissViewControllerAnimated(true, [&] { log.push_back("left"); });
  auto second = probe("second"), third = probe("third");
  root->presentViewControllerFromTop(second.get(), true, [&] { log.push_back("second presented"); });
  root->presentViewControllerFromTop(third.get(), false, [&] { log.push_back("third presented"); });
  // Throws away what has been logged so far, including leaving.willDisappear, which came at once
  // with the dismissal. The list below therefore starts at didDisappear.
  take();
  loop().advance(vor::seconds(1));
  EXPECT_EQ(take(), (Log{"leaving.didDisappear", "left",                                                   //
                         "second.loadView", "second.viewDidLoad", "second.willAppear", "second.didAppear",  //
                         "second presented",                                                              //
                         "third.loadView", "third.viewDidLoad", "third.willAppear", "third.didAppear",      //
                         "third presented"}));
  // The two requests went through root, yet they stack: second found root on top when it began,
  // and third found second.
  EXPECT_EQ(root->presentedViewController().get(), second.get());
  EXPECT_EQ(second->presentedViewController().get(), third.get());
  EXPECT_EQ(second->viewIfLoaded()->window().get(), window.get());
}

// A controller answered before its presentation began (a quick user) leaves right after
// it, before a presentation asked later begins: that one never takes the leaving
// controller as its presenter, nor leaves with it.
TEST_F(UIViewControllerTest, ADismissalAskedBeforeItsPresentationBeganWaitsBehindIt) {
  auto root = probe("root");
  auto window = makeKeyWindow(root.get());
  auto busy = probe("busy");
  root->presentViewController(busy.get(), true, nullptr);
  // Busy is still animating in, so this waits, and everything asked afterwards lines up behind it.
  busy->dismissViewControllerAnimated(true, nullptr);
  auto answered = probe("answered"), next = probe("next");
  root->presentViewControllerFromTop(answered.get(), true, [&] { log.push_back("answered presented"); });
  // At this point answered has not begun to appear. The dismissal has to be remembered and run
  // after the presentation, not dropped as having nothing to dismiss.
  answered->dismissViewControllerAnimated(true, [&] { log.push_back("answered left"); });
  root->presentViewControllerFromTop(next.get(), true, [&] { log.push_back("next presented"); });
  take();
  // Five animated transitions run one after another in this span: busy in and out, answered in and
  // out, then next in.
  loop().advance(vor::seconds(2));
  Log seen = take();
  // Gives the position of an entry, or seen.size() when it is missing. A missing "answered left"
  // thus fails the second comparison below, and the third one proves that next was presented at
  // all.
  auto at = [&](const std::string& s) { return std::find(seen.begin(), seen.end(), s) - seen.begin(); };
  EXPECT_LT(at("answered presented"), at("answered left")) << ::testing::PrintToString(seen);
  EXPECT_LT(at("answered left"), at("next.willAppear")) << ::testing::PrintToString(seen);
  EXPECT_LT(at("next presented"), static_cast<long>(seen.size())) << ::testing::PrintToString(seen);
  // Next hangs directly from root, which shows that it did not pick answered as its presenter.
  EXPECT_EQ(root->presentedViewController().get(), next.get());
  EXPECT_EQ(next->presentedViewController().get(), nullptr);
  EXPECT_EQ(next->viewIfLoaded()->window().get(), window.get());
  EXPECT_EQ(answered->presentingViewController().get(), nullptr);
  EXPECT_EQ(answered->viewIfLoaded()->window().get(), nullptr);
}

TEST_F(UIViewControllerTest, PresentingFromAControllerOutsideAWindowIsRefused) {
  // Loose is never given to a window, which is the condition for the refusal.
  auto loose = probe("loose");
  loose->presentViewController(probe("x").get(), false, [&] { log.push_back("presented"); },
                               [&](const std::string& why) { log.push_back("refused: " + why); });
  EXPECT_EQ(take(), Log{}) << "the caller hears it in a later turn, after its own bookkeeping";
  loop().runUntilIdle();
  EXPECT_EQ(loose->presentedViewController().get(), nullptr);
  // The refusal is the single entry: the completion did not run, and x did not even load its view.
  EXPECT_EQ(take(), Log{"refused: the controller asked to present it is not on screen"});
}

TEST_F(UIViewControllerTest, NavigationPushAndPopMoveViewsAndAppearance) {
  auto root = probe("root");
  // The navigation controller is not a probe, so its own callbacks never show in the log; only
  // those of the controllers it holds do.
  auto nav = rt::make<UINavigationController>(root.get());
  EXPECT_EQ(root->navigationController().get(), nav.get());
  EXPECT_EQ(nav->childViewControllers().size(), 1u);
  makeKeyWindow(nav.get());
  EXPECT_EQ(take(), (Log{"root.loadView", "root.viewDidLoad", "root.willAppear", "root.didAppear"}));

  auto a = probe("a");
  auto b = probe("b");
  // Two pushes in one turn. The stack holds both at once, but the views move one transition at a
  // time: a loads now, while b is not loaded until a has arrived.
  nav->pushViewController(a.get(), true);
  nav->pushViewController(b.get(), false);
  EXPECT_EQ(nav->viewControllers(), (std::vector<rt::Ref<UIViewController>>{root, a, b})) << "the stack changes at once";
  EXPECT_EQ(nav->topViewController().get(), b.get());
  EXPECT_EQ(take(), (Log{"a.loadView", "a.viewDidLoad", "a.willAppear", "root.willDisappear"}));
  loop().advance(vor::seconds(0.3));
  // The second push begins when the first ends and, not animated, ends in the same
  // instant.
  EXPECT_EQ(take(), (Log{"root.didDisappear", "a.didAppear", "b.loadView", "b.viewDidLoad", "b.willAppear",
                         "a.willDisappear", "a.didDisappear", "b.didAppear"}));
  // The views of root and a have been taken out again, so the container holds just the view of the
  // top controller.
  EXPECT_EQ(nav->viewIfLoaded()->subviews(), (std::vector<rt::Ref<UIView>>{b->view()}));

  // The popped controller is returned at once, although its parent link lasts until the loop has
  // run the transition.
  EXPECT_EQ(nav->popViewControllerAnimated(false).get(), b.get());
  EXPECT_EQ(b->parentViewController().get(), nav.get()) << "it leaves its parent when the transition ends";
  loop().runUntilIdle();
  EXPECT_EQ(take(), (Log{"a.willAppear", "b.willDisappear", "b.didDisappear", "a.didAppear"}));
  EXPECT_EQ(b->parentViewController().get(), nullptr);
  EXPECT_EQ(b->navigationController().get(), nullptr);

  // Puts b back so that the stack is root, a, b and the pop to root has two controllers to remove.
  nav->pushViewController(b.get(), false);
  loop().runUntilIdle();
  take();
  // The removed controllers come back in stack order. Controller a was covered by b, so it gets no
  // appearance callbacks when it goes.
  auto popped = nav->popToRootViewControllerAnimated(false);
  EXPECT_EQ(popped, (std::vector<rt::Ref<UIViewController>>{a, b}));
  // The stack was already cut down to root by the line above, before its transition ran, so this
  // pop finds nothing it may remove.
  EXPECT_EQ(nav->popViewControllerAnimated(false).get(), nullptr) << "the root stays";
  loop().runUntilIdle();
  EXPECT_EQ(take(), (Log{"root.willAppear", "b.willDisappear", "b.didDisappear", "root.didAppear"}));
  EXPECT_EQ(nav->visibleViewController().get(), root.get());
}

TEST_F(UIViewControllerTest, ChildrenFollowTheirParentsAppearance) {
  auto parent = probe("parent");
  auto window = makeKeyWindow(parent.get());
  auto child = probe("child");
  take();
  parent->addChildViewController(child.get());
  // Asking for the child's view loads it, and adding it to a parent already on screen makes the
  // child appear. The calls go in containment order: add the child, add its view, then report the
  // move.
  parent->view()->addSubview(child->view().get());
  child->didMoveToParentViewController(parent.get());
  EXPECT_EQ(take(), (Log{"child.loadView", "child.viewDidLoad", "child.willAppear", "child.didAppear"}));

  // Taking the root away runs both "will" callbacks before either "did", parent first in each
  // pair.
  window->setRootViewController(nullptr);
  EXPECT_EQ(take(), (Log{"parent.willDisappear", "child.willDisappear", "parent.didDisappear", "child.didDisappear"}));
}

TEST_F(UIViewControllerTest, StatusBarAndHomeIndicatorFollowTheGoverningController) {
  auto top = probe("top");
  auto nav = rt::make<UINavigationController>(top.get());
  makeKeyWindow(nav.get());
  auto app = UIApplication::sharedApplication();

  top->hideStatusBar = true;
  top->style = UIStatusBarStyleLightContent;
  top->hideHomeIndicator = true;
  EXPECT_FALSE(app->isStatusBarHidden()) << "nothing until asked to re-read";
  top->setNeedsStatusBarAppearanceUpdate();
  EXPECT_TRUE(app->isStatusBarHidden()) << "the navigation controller defers to its top";
  EXPECT_EQ(app->statusBarStyle(), UIStatusBarStyleLightContent);
  EXPECT_EQ(top->statusBarAppearanceUpdateCountForTesting(), 1u);
  // The home indicator has a request of its own, so the status bar update above leaves it
  // unchanged.
  EXPECT_FALSE(app->isHomeIndicatorAutoHidden());
  top->setNeedsUpdateOfHomeIndicatorAutoHidden();
  EXPECT_TRUE(app->isHomeIndicatorAutoHidden());

  // A full-screen presented controller governs while it is up.
  auto cover = probe("cover");
  cover->setModalPresentationStyle(UIModalPresentationFullScreen);
  nav->presentViewController(cover.get(), false, nullptr);
  // The cover keeps the probe defaults, a visible bar in default style. Had top still governed,
  // the values read below would be hidden and light.
  cover->setNeedsStatusBarAppearanceUpdate();
  EXPECT_FALSE(app->isStatusBarHidden());
  EXPECT_EQ(app->statusBarStyle(), UIStatusBarStyleDefault);
}

TEST_F(UIViewControllerTest, NavigationOrientationRulesApplyToControllersThatDoNotAnswer) {
  auto nav = rt::make<UINavigationController>(probe("root").get());
  EXPECT_EQ(nav->supportedInterfaceOrientations(), UIInterfaceOrientationMaskAllButUpsideDown);
  // The default mask depends on the device idiom: with the pad idiom upside down is allowed too.
  UIDevice::currentDevice()->setUserInterfaceIdiomForTesting(UIUserInterfaceIdiomPad);
  EXPECT_EQ(nav->supportedInterfaceOrientations(), UIInterfaceOrientationMaskAll);
  EXPECT_TRUE(nav->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationPortraitUpsideDown));

  // The rules are static, shared by navigation controllers, so the empty set at the end is needed
  // to bring back the defaults for whatever runs next.
  UINavigationController::setOrientationRules(
      {[](const UINavigationController&) { return UIInterfaceOrientationMaskPortrait; },
       [](const UINavigationController&) { return false; }});
  EXPECT_EQ(nav->supportedInterfaceOrientations(), UIInterfaceOrientationMaskPortrait);
  EXPECT_FALSE(nav->shouldAutorotate());
  EXPECT_FALSE(nav->shouldAutorotateToInterfaceOrientation(UIInterfaceOrientationLandscapeLeft));
  UINavigationController::setOrientationRules({});
  EXPECT_TRUE(nav->shouldAutorotate());
}

TEST_F(UIViewControllerTest, MemoryWarningsReachEveryController) {
  auto root = probe("root");
  auto nav = rt::make<UINavigationController>(root.get());
  makeKeyWindow(nav.get());
  auto modal = probe("modal");
  // Modal is not in the navigation stack; the warning has to reach it through the presentation
  // link.
  nav->presentViewController(modal.get(), false, nullptr);
  loop().runUntilIdle();
  take();
  UIApplication::sharedApplication()->simulateMemoryWarning();
  EXPECT_EQ(take(), (Log{"root.memoryWarning", "modal.memoryWarning"}));
}

}  // namespace
