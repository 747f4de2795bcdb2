/*
 * Runs tap, pan and long-press recognizers through a simulated finger and compares the order of
 * their actions with an expected log. The fixture puts a logging view in a key window, and each
 * recognizer made with add writes its name and state to the shared log. Time comes from the
 * fixture's loop and moves when the tests advance it or the finger's gestures take time, so waits
 * and intervals can be checked without sleeping. Logs are cleared between steps, so each
 * expectation covers one gesture.
 */
#include "platform/ui/UIGestureRecognizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/ui/TouchDriver.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILongPressGestureRecognizer.h"
#include "platform/ui/UIPanGestureRecognizer.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

using Log = std::vector<std::string>;

const char* stateName(UIGestureRecognizerState s) {
  static const char* names[] = {"possible", "began", "changed", "ended", "cancelled", "failed"};
  // Indexed by the enum's value, so the names must stay in the order 0 to 5.
  return names[s];
}

// A delegate with switchable answers.
struct Answers : rt::Object, UIGestureRecognizerDelegate {
  RT_DECLARE(Answers)
  bool simultaneous = false;
  std::function<bool(UITouch*)> receive;
  bool gestureRecognizerShouldReceiveTouch(UIGestureRecognizer*, UITouch* t) override {
    // With no filter set each touch is accepted, as with the interface's default.
    return !receive || receive(t);
  }
  bool gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(UIGestureRecognizer*,
                                                                          UIGestureRecognizer*) override {
    return simultaneous;
  }
};

// Counts the touches that reach it.
struct TouchCountingView : UIView {
  RT_DECLARE(TouchCountingView)
  using UIView::UIView;
  void touchesBegan(const UITouchSet&, UIEvent*) override { log.push_back("view began"); }
  void touchesEnded(const UITouchSet&, UIEvent*) override { log.push_back("view ended"); }
  void touchesCancelled(const UITouchSet&, UIEvent*) override { log.push_back("view cancelled"); }
  Log log;
};

}  // namespace

RT_DEFINE(Answers, rt::Object)
RT_DEFINE(TouchCountingView, UIView)

namespace {

class GestureTest : public vor::UIFixture {
 protected:
  GestureTest() : root(rt::make<UIViewController>()), window(makeKeyWindow(root.get())) {
    // Placed 100 points down the root view, so a location left in window space would not match the
    // surface coordinates the tests expect.
    surface = rt::make<TouchCountingView>(CGRectMake(0, 100, 390, 400));
    root->view()->addSubview(surface.get());
  }

  // Logs "<name> <state>" for every action of `r`, which is added to `view`.
  template <class R>
  rt::Ref<R> add(UIView* view, const std::string& name) {
    auto r = rt::make<R>();
    // No target is given, so the action lasts as long as the recognizer. It reads the state while
    // the action runs, which is before the reset, and so logs "ended" and not "possible".
    r->addTarget(nullptr, [this, name](UIGestureRecognizer* g) { log.push_back(name + " " + stateName(g->state())); });
    view->addGestureRecognizer(r.get());
    return r;
  }

  double now() const { return std::chrono::duration<double>(loop().now().time_since_epoch()).count(); }

  // Must stay declared before `window`: members are initialised in declaration order and
  // makeKeyWindow takes the root controller.
  rt::Ref<UIViewController> root;
  rt::Ref<UIWindow> window;
  rt::Ref<TouchCountingView> surface;
  vor::TouchDriver finger;
  Log log;
};

TEST_F(GestureTest, TapAndPanThroughTheDriver) {
  auto tap = add<UITapGestureRecognizer>(surface.get(), "tap");
  auto pan = add<UIPanGestureRecognizer>(surface.get(), "pan");
  CGPoint tapAt{};
  tap->addTarget(nullptr, [&](UIGestureRecognizer* g) { tapAt = g->locationInView(surface.get()); });

  ASSERT_TRUE(finger.tap(surface.get(), {30, 40}));
  EXPECT_EQ(log, Log{"tap ended"});
  EXPECT_EQ(tapAt, (CGPoint{30, 40}));
  // Recognition happens while the touch is ending and cancels it in the view first, so "view
  // ended" never appears.
  EXPECT_EQ(surface->log, (Log{"view began", "view cancelled"})) << "the recognized tap takes the touch";
  EXPECT_EQ(tap->state(), UIGestureRecognizerStatePossible) << "ready for the next gesture";

  // A scaled child sees the same drag at half the size.
  auto half = rt::make<UIView>(CGRectMake(0, 0, 100, 100));
  half->setTransform(CGAffineTransformMakeScale(2, 2));
  surface->addSubview(half.get());
  std::vector<CGPoint> translations;
  pan->addTarget(nullptr, [&](UIGestureRecognizer* g) {
    translations.push_back(static_cast<UIPanGestureRecognizer*>(g)->translationInView(surface.get()));
  });
  log.clear();
  surface->log.clear();
  // 10 moves of 10 points: the first only reaches the hysteresis, the second begins.
  finger.drag(surface.get(), {200, 200}, {300, 200}, 10, 0.3);
  Log expected{"pan began"};
  // Moves 3 to 10 each report a change, which makes eight.
  for (int i = 0; i < 8; ++i) expected.push_back("pan changed");
  expected.push_back("pan ended");
  EXPECT_EQ(log, expected) << "the tap failed when the finger moved";
  EXPECT_EQ(translations.front(), (CGPoint{20, 0}));
  EXPECT_EQ(translations.back(), (CGPoint{100, 0}));
  // One point in the child covers two on the surface, so 100 becomes 50.
  EXPECT_EQ(pan->translationInView(half.get()), (CGPoint{50, 0}));
  // Each move covers 10 points in 0.3 / 10 = 0.03 seconds, about 333 points per second.
  EXPECT_NEAR(pan->velocityInView(surface.get()).x, 10 / 0.03, 0.01);
  EXPECT_EQ(surface->log, (Log{"view began", "view cancelled"}));

  pan->setTranslation({0, 0}, surface.get());
  EXPECT_EQ(pan->translationInView(surface.get()), (CGPoint{0, 0}));
}

TEST_F(GestureTest, AButtonKeepsItsTapFromTheRecognizerAroundIt) {
  auto tap = add<UITapGestureRecognizer>(surface.get(), "surface tap");
  auto doubleTap = add<UITapGestureRecognizer>(surface.get(), "surface double tap");
  doubleTap->setNumberOfTapsRequired(2);
  auto button = UIButton::buttonWithType(UIButtonTypeSystem);
  button->setFrame(CGRectMake(20, 20, 100, 44));
  surface->addSubview(button.get());
  button->addTarget(nullptr, [&](UIControl*, UIEvent*) { log.push_back("button"); }, UIControlEventTouchUpInside);

  finger.tap(button.get(), {50, 22});
  // The walk from the touched button up to the surface meets the control, which claims the single
  // tap, so the surface's recognizer fails.
  EXPECT_EQ(log, Log{"button"});
  loop().advance(vor::seconds(1));
  log.clear();
  finger.tap(surface.get(), {300, 300});
  EXPECT_EQ(log, Log{"surface tap ended"});

  // A double tap is not the button's gesture: the surface's double-tap recognizer
  // takes it (the button hears the first tap and then a cancel).
  loop().advance(vor::seconds(1));
  log.clear();
  tap->setEnabled(false);
  finger.doubleTap(button.get(), {50, 22});
  // "button" appears once because recognizing the double tap cancels the second touch before the
  // button can count it as a tap.
  EXPECT_EQ(log, (Log{"button", "surface double tap ended"}));
}

TEST_F(GestureTest, DoubleTapAgainstSingleTap) {
  // In the first case the single tap is pending after tap one and fails when the double tap
  // recognizes. In the second, each tap recognizes the single and fails the double on the same
  // touch, so the double never reaches two. In the third the delegate spares the double, which
  // fires after the second single.
  struct Case {
    const char* what;
    bool singleWaits, simultaneous;
    Log afterDoubleTap, afterSingleTapAndWait;
  } cases[] = {
      {"single waits for the double tap to fail", true, false, {"double ended"}, {"single ended"}},
      {"exclusive, no waiting: the first tap wins", false, false, {"single ended", "single ended"}, {"single ended"}},
      {"simultaneous: both fire", false, true, {"single ended", "single ended", "double ended"}, {"single ended"}},
  };
  for (const auto& c : cases) {
    // A fresh view and recognizers per case, so no half-finished tap count carries over.
    auto view = rt::make<UIView>(CGRectMake(0, 0, 300, 300));
    surface->addSubview(view.get());
    auto single = add<UITapGestureRecognizer>(view.get(), "single");
    auto twice = add<UITapGestureRecognizer>(view.get(), "double");
    twice->setNumberOfTapsRequired(2);
    auto answers = rt::make<Answers>();
    answers->simultaneous = c.simultaneous;
    single->setDelegate(answers.get());
    twice->setDelegate(answers.get());
    if (c.singleWaits) single->requireGestureRecognizerToFail(twice.get());

    log.clear();
    finger.doubleTap(view.get(), {50, 50});
    loop().advance(vor::seconds(1));
    EXPECT_EQ(log, c.afterDoubleTap) << c.what;

    log.clear();
    finger.tap(view.get(), {50, 50});
    if (c.singleWaits) {
      EXPECT_EQ(log, Log{}) << c.what << ": nothing before the interval runs out";
    }
    // Running out the interval fails the double tap, which makes the parked single tap try again.
    // Its finger lifted long before, so this also covers recognition with no touches left.
    loop().advance(vor::seconds(twice->maximumIntervalBetweenTaps()));
    EXPECT_EQ(log, c.afterSingleTapAndWait) << c.what;
    loop().advance(vor::seconds(1));
    view->removeFromSuperview();
  }
}

TEST_F(GestureTest, LongPressBeginsOnTheClockAndExcludesTheTap) {
  auto press = add<UILongPressGestureRecognizer>(surface.get(), "press");
  auto tap = add<UITapGestureRecognizer>(surface.get(), "tap");
  double began = 0;
  press->addTarget(nullptr, [&](UIGestureRecognizer* g) {
    if (g->state() == UIGestureRecognizerStateBegan) began = now();
  });

  double start = now();
  finger.longPress(surface.get(), {100, 100}, 0.8);
  // The press begins while the finger is still down and fails the tap on that touch, so lifting at
  // 0.8 seconds logs no tap.
  EXPECT_EQ(log, (Log{"press began", "press ended"}));
  EXPECT_NEAR(began - start, 0.5, 1e-6);

  log.clear();
  loop().advance(vor::seconds(1));
  finger.tap(surface.get(), {100, 100});
  loop().advance(vor::seconds(1));
  EXPECT_EQ(log, Log{"tap ended"}) << "a short press is a tap";

  // Moving away before the time is up fails the press (and the tap).
  log.clear();
  auto t = finger.down(surface.get(), {100, 100});
  loop().advance(vor::seconds(0.2));
  finger.move(t.get(), surface.get(), {100, 120});
  // The finger is now down for 1.2 seconds in total, well past the 0.5 the press needs, so the
  // empty log shows that the 20-point move failed it and not a lack of time.
  loop().advance(vor::seconds(1));
  finger.up(t.get());
  EXPECT_EQ(log, Log{});
  // Failed lasts until the finger lifts; finger.up then empties the touches and brings the press
  // back to possible.
  EXPECT_EQ(press->state(), UIGestureRecognizerStatePossible);
}

TEST_F(GestureTest, DelegateFiltersTouchesAndAllowsSimultaneousPans) {
  // The order of adding matters: the outer pan hears each touch first and so is the first to
  // begin.
  auto outer = add<UIPanGestureRecognizer>(surface.get(), "outer");
  auto inner = add<UIPanGestureRecognizer>(surface.get(), "inner");
  auto answers = rt::make<Answers>();
  // Touches in the lower half are not for the inner pan.
  answers->receive = [&](UITouch* t) { return t->locationInView(surface.get()).y < 200; };
  inner->setDelegate(answers.get());

  finger.drag(surface.get(), {10, 300}, {100, 300}, 3);
  // At y 300 the filter refuses the touch for the inner pan. The three moves are 30 points each:
  // the first begins the pan and the other two change it.
  EXPECT_EQ(log, (Log{"outer began", "outer changed", "outer changed", "outer ended"}));

  log.clear();
  finger.drag(surface.get(), {10, 10}, {100, 10}, 3);
  EXPECT_EQ(log, (Log{"outer began", "outer changed", "outer changed", "outer ended"}))
      << "the first to begin excludes the other";

  log.clear();
  // Only the inner pan has a delegate, yet that is enough, because the pair is asked from both
  // sides whichever one recognizes first.
  answers->simultaneous = true;
  finger.drag(surface.get(), {10, 10}, {100, 10}, 3);
  EXPECT_EQ(log, (Log{"outer began", "inner began", "outer changed", "inner changed", "outer changed", "inner changed",
                      "outer ended", "inner ended"}));

  // Disabled, a recognizer takes no touches; a gone target's action is skipped.
  log.clear();
  outer->setEnabled(false);
  {
    // The recognizer holds the target weakly, so it dies at the end of this block while its action
    // stays in the list.
    auto target = rt::make<rt::Object>();
    inner->addTarget(target.get(), [&](UIGestureRecognizer*) { log.push_back("gone target"); });
  }
  finger.drag(surface.get(), {10, 10}, {100, 10}, 1);
  // A single 90-point move begins the pan and leaves no further move to report as changed.
  EXPECT_EQ(log, (Log{"inner began", "inner ended"}));
}

}  // namespace
