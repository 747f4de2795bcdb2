#include "packages/hud/ProgressHUD.h"

#include <gtest/gtest.h>

#include "platform/ui/Renderer.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

class ProgressHUDTest : public vor::UIFixture {
 protected:
  ~ProgressHUDTest() override { ProgressHUD::resetForTesting(); }
};

// Pixels of the rendered view that are mostly white (the ring over a black container).
int whitePixels(UIView* view) {
  auto image = vor::renderView(view);
  const auto& px = image->bitmap().pixels;
  int n = 0;
  for (size_t i = 0; i + 3 < px.size(); i += 4) {
    if (px[i] > 200 && px[i + 1] > 200 && px[i + 2] > 200) ++n;
  }
  return n;
}

TEST_F(ProgressHUDTest, AnimatingShowsAndTurnsTheRingStoppingHidesIt) {
  auto hud = rt::make<ProgressHUD>(CGRectMake(0, 0, 40, 40));
  EXPECT_TRUE(hud->isHidden());
  EXPECT_FALSE(hud->isAnimating());

  hud->startAnimating();
  hud->startAnimating();  // a second start keeps the one timer
  EXPECT_FALSE(hud->isHidden());
  loop().advance(vor::seconds(ProgressHUD::kTurnSeconds / 4));
  EXPECT_EQ(hud->step(), ProgressHUD::kStepsPerTurn / 4);
  loop().advance(vor::seconds(ProgressHUD::kTurnSeconds * 3 / 4));
  EXPECT_EQ(hud->step(), 0);  // one whole turn

  hud->stopAnimating();
  EXPECT_TRUE(hud->isHidden());
  int stoppedAt = hud->step();
  loop().advance(vor::seconds(1));
  EXPECT_EQ(hud->step(), stoppedAt);

  // Not hiding when stopped: the stopped ring stays on screen.
  hud->setHidesWhenStopped(false);
  hud->startAnimating();
  hud->stopAnimating();
  EXPECT_FALSE(hud->isHidden());
  hud->setHidesWhenStopped(true);
  EXPECT_TRUE(hud->isHidden());
}

TEST_F(ProgressHUDTest, TheOneIndicatorMovesToTheLatestContainerAndAnyDismissHidesIt) {
  auto window = makeKeyWindow(nullptr);
  auto first = rt::make<UIView>(CGRectMake(0, 0, 320, 180));
  auto second = rt::make<UIView>(CGRectMake(0, 200, 200, 100));
  first->setBackgroundColor(UIColor::blackColor());
  window->addSubview(first.get());
  window->addSubview(second.get());

  // The player's buffering look.
  ProgressHUD::setContainerView(first.get());
  ProgressHUD::setMinimumSize({20, 20});
  ProgressHUD::setDefaultRingThickness(4);
  ProgressHUD::setDefaultBackgroundColor(UIColor::clearColor());
  ProgressHUD::setDefaultForegroundColor(UIColor::whiteColor());
  ProgressHUD::show();
  ProgressHUD* hud = ProgressHUD::sharedView();
  EXPECT_TRUE(ProgressHUD::isVisible());
  EXPECT_EQ(hud->superview().get(), first.get());
  EXPECT_EQ(hud->ringThickness(), 4);
  EXPECT_GE(hud->frame().size.width, 20);
  EXPECT_DOUBLE_EQ(hud->center().x, 160);
  EXPECT_DOUBLE_EQ(hud->center().y, 90);
  EXPECT_GT(whitePixels(first.get()), 20);

  ProgressHUD::setContainerView(second.get());
  ProgressHUD::show();
  EXPECT_EQ(hud->superview().get(), second.get());
  EXPECT_TRUE(first->subviews().empty());
  EXPECT_EQ(whitePixels(first.get()), 0);

  ProgressHUD::dismiss();
  EXPECT_FALSE(ProgressHUD::isVisible());
  EXPECT_FALSE(hud->superview());
  EXPECT_TRUE(hud->isHidden());
  ProgressHUD::dismiss();  // nothing shown: nothing happens

  // Without a container (or once it is gone) the indicator goes to the key window.
  second->removeFromSuperview();
  second = nullptr;
  ProgressHUD::show();
  EXPECT_EQ(hud->superview().get(), window.get());
}

}  // namespace
