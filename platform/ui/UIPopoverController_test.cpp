// The pad's popover: where the bubble goes, who hears a tap outside it, and moving
// with the interface.
#include "platform/ui/UIPopoverController.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "platform/ui/testing/UIFixture.h"

namespace {

// Gives each test a pad with a 768 x 1024 screen and a source view at (100, 200), so an anchor at
// (0, 0) in that view is at (100, 200) in the window. The expected frames below all build on these
// numbers.
class Popovers : public vor::UIFixture {
 protected:
  Popovers() {
    UIDevice::currentDevice()->setUserInterfaceIdiomForTesting(UIUserInterfaceIdiomPad);
    UIScreen::mainScreen()->setBoundsForTesting(CGRect{{0, 0}, {768, 1024}});
    root_ = rt::make<UIViewController>();
    window_ = makeKeyWindow(root_.get());
    source_ = rt::make<UIView>(CGRect{{100, 200}, {400, 600}});
    root_->view()->addSubview(source_.get());
  }
  // Runs what is queued, moves the loop's time on by a second so that animated transitions can
  // end, then runs what that made due.
  void settle() {
    loop().runUntilIdle();
    loop().advance(vor::seconds(1));
    loop().runUntilIdle();
  }
  // The content's frame as the window sees it.
  static CGRect onScreen(UIViewController* content) {
    rt::Ref<UIView> v = content->view();
    return v->convertRectToView(v->bounds(), nullptr);
  }

  rt::Ref<UIViewController> root_;
  rt::Ref<UIWindow> window_;
  rt::Ref<UIView> source_;
};

// Serves as both delegate and owner in `setDelegate`, so the popover stops calling it once the
// test's reference is gone. It changes the rectangle only when `moveTo` is set and leaves the view
// alone.
struct Listener : rt::Object, UIPopoverControllerDelegate {
  int dismissed = 0;
  bool allow = true;
  std::optional<CGRect> moveTo;
  bool popoverControllerShouldDismissPopover(UIPopoverController*) override { return allow; }
  void popoverControllerDidDismissPopover(UIPopoverController*) override { ++dismissed; }
  void popoverControllerWillRepositionPopoverToRect(UIPopoverController*, CGRect* rect, rt::Ref<UIView>*) override {
    if (moveTo) *rect = *moveTo;
  }
};

TEST_F(Popovers, TheBubbleSitsBesideItsAnchorOnTheScreen) {
  struct Row {
    const char* name;
    CGRect anchor;  // in the source view, which sits at (100, 200) in the window
    uint64_t arrows;
    UIPopoverArrowDirection side;
    CGRect frame;
  };
  // The first anchor ends at y 210, so the bubble starts at 210 + 13 = 223, and its centred x of
  // 105 - 160 = -55 is pushed to 10. The second has 300 points below but 677 above, giving y = 700
  // - 13 - 600 = 87; allowed only below, the third is cut to those 300. Sideways, x is 120 + 13 =
  // 133 and y is 510 - 300 = 210. The far anchor is clamped to (758, 1014), which puts the bubble
  // above it, with x limited to 758 - 320 = 438.
  const Row rows[] = {
      {"room below", {{0, 0}, {10, 10}}, UIPopoverArrowDirectionAny, UIPopoverArrowDirectionUp,
       {{10, 223}, {320, 600}}},
      {"no room below: above", {{284, 500}, {1, 1}}, UIPopoverArrowDirectionAny, UIPopoverArrowDirectionDown,
       {{224.5, 87}, {320, 600}}},
      {"only up permitted: shortened", {{284, 500}, {1, 1}}, UIPopoverArrowDirectionUp, UIPopoverArrowDirectionUp,
       {{224.5, 714}, {320, 300}}},
      {"sideways only", {{0, 300}, {20, 20}}, UIPopoverArrowDirectionLeft | UIPopoverArrowDirectionRight,
       UIPopoverArrowDirectionLeft, {{133, 210}, {320, 600}}},
      {"far off the screen", {{1e9, 1e9}, {10, 10}}, UIPopoverArrowDirectionAny, UIPopoverArrowDirectionDown,
       {{438, 401}, {320, 600}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto content = rt::make<UIViewController>();
    auto popover = UIPopoverController::popoverWithContentViewController(content.get());
    ASSERT_TRUE(popover->presentPopoverFromRect(r.anchor, source_.get(), r.arrows, false));
    settle();
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(popover->popoverArrowDirection(), r.side);
    EXPECT_EQ(popover->popoverFrame(), r.frame);
    // Checks the view itself as well as the reported frame, which catches a wrong conversion into
    // the host's space.
    EXPECT_EQ(onScreen(content.get()), r.frame);
    EXPECT_EQ(content->presentingViewController(), root_) << "the window's top controller presents it";
    EXPECT_TRUE(content->isAppearedForTesting());
    // The root has to be free again before the next row, or that row's popover would be presented
    // from this one's host.
    popover->dismissPopoverAnimated(false);
    settle();
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_FALSE(content->isAppearedForTesting());
  }
}

TEST_F(Popovers, OnlyAPadShowsOneAndOnlyAtAFiniteAnchor) {
  struct Row {
    const char* name;
    UIUserInterfaceIdiom idiom;
    CGRect anchor;
    bool shown;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One row has the bad value in the origin and one in the size, as each member of the rectangle
  // is checked separately.
  const Row rows[] = {
      {"pad", UIUserInterfaceIdiomPad, {{10, 10}, {1, 1}}, true},
      {"phone", UIUserInterfaceIdiomPhone, {{10, 10}, {1, 1}}, false},
      {"not a number", UIUserInterfaceIdiomPad, {{nan, 10}, {1, 1}}, false},
      {"endless", UIUserInterfaceIdiomPad, {{10, 10}, {std::numeric_limits<double>::infinity(), 1}}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    UIDevice::currentDevice()->setUserInterfaceIdiomForTesting(r.idiom);
    auto content = rt::make<UIViewController>();
    auto popover = UIPopoverController::popoverWithContentViewController(content.get());
    EXPECT_EQ(popover->presentPopoverFromRect(r.anchor, source_.get(), UIPopoverArrowDirectionAny, false), r.shown);
    settle();
    EXPECT_EQ(root_->presentedViewController() != nullptr, r.shown);
    EXPECT_EQ(popover->isPopoverVisible(), r.shown);
    // Does nothing for the refused rows, because `visible_` was never set.
    popover->dismissPopoverAnimated(false);
    settle();
  }
}

TEST_F(Popovers, ATapOutsideDismissesAndTellsTheDelegateOnce) {
  auto listener = rt::make<Listener>();
  auto content = rt::make<UIViewController>();
  auto popover = UIPopoverController::popoverWithContentViewController(content.get());
  popover->setDelegate(listener.get(), listener.get());
  ASSERT_TRUE(popover->presentPopoverFromRect({{0, 0}, {10, 10}}, source_.get(), UIPopoverArrowDirectionAny, true));
  settle();

  listener->allow = false;
  // The result is ok although nothing closes, since the delegate's refusal is not an error.
  ASSERT_TRUE(UIPopoverController::simulateTapOutsideOf(content.get()).ok());
  settle();
  EXPECT_TRUE(popover->isPopoverVisible()) << "the delegate kept it";
  EXPECT_EQ(listener->dismissed, 0);

  listener->allow = true;
  ASSERT_TRUE(UIPopoverController::simulateTapOutsideOf(content.get()).ok());
  // `visible_` is cleared as soon as the dismissal starts, so a second tap fails before the loop
  // has run and the delegate cannot be told twice.
  EXPECT_FALSE(UIPopoverController::simulateTapOutsideOf(content.get()).ok()) << "already leaving";
  EXPECT_EQ(listener->dismissed, 0) << "told once it is gone";
  settle();
  EXPECT_EQ(listener->dismissed, 1);
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_FALSE(popover->isPopoverVisible());

  // Shown again, then closed by its owner: the delegate hears nothing.
  ASSERT_TRUE(popover->presentPopoverFromRect({{0, 0}, {10, 10}}, source_.get(), UIPopoverArrowDirectionAny, false));
  settle();
  // The same content is shown a second time, so it must have been taken out of the first showing's
  // host.
  EXPECT_EQ(content->presentingViewController(), root_);
  popover->dismissPopoverAnimated(true);
  settle();
  EXPECT_EQ(listener->dismissed, 1);
  EXPECT_FALSE(UIPopoverController::simulateTapOutsideOf(content.get()).ok());

  // The content leaving by itself takes the popover along.
  ASSERT_TRUE(popover->presentPopoverFromRect({{0, 0}, {10, 10}}, source_.get(), UIPopoverArrowDirectionAny, false));
  settle();
  // Neither dismissal method of the popover runs here; its state is reset by the host's
  // disappearance alone, which does not call the delegate.
  content->dismissViewControllerAnimated(false, nullptr);
  settle();
  EXPECT_FALSE(popover->isPopoverVisible());
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(listener->dismissed, 1);
}

TEST_F(Popovers, ATurnAsksWhereTheAnchorWentAndFollowsIt) {
  auto listener = rt::make<Listener>();
  auto content = rt::make<UIViewController>();
  auto popover = UIPopoverController::popoverWithContentViewController(content.get());
  popover->setDelegate(listener.get(), listener.get());
  // Only the upward arrow is permitted, so the bubble must shrink after the turn. With any side
  // allowed, the one to the right of the anchor would fit it whole: 1014 - 610 - 13 = 391 points
  // wide and 748 high.
  ASSERT_TRUE(popover->presentPopoverFromRect({{0, 0}, {10, 10}}, source_.get(), UIPopoverArrowDirectionUp, false));
  settle();
  // Set after the first layout, so only the orientation change can bring the new anchor in.
  listener->moveTo = CGRect{{500, 0}, {10, 10}};
  UIApplication::sharedApplication()->setStatusBarOrientation(UIInterfaceOrientationLandscapeLeft);
  settle();
  // Landscape window 1024 x 768; anchor at (600, 200)-(610, 210) in the window.
  EXPECT_EQ(popover->sourceRect(), *listener->moveTo);
  // x is 605 - 160 = 445 and y is 210 + 13 = 223. The height is what remains above the bottom
  // margin, 758 - 223 = 535 instead of 600.
  EXPECT_EQ(popover->popoverFrame(), (CGRect{{445, 223}, {320, 535}}));
  EXPECT_EQ(onScreen(content.get()), popover->popoverFrame());
}

}  // namespace
