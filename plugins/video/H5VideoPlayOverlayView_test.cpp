/*
 * Drives a 320 × 180 overlay inside a key window through repeated showing and hiding, to pin down
 * what survives from the first call. Frames are read only after `layoutIfNeeded`, since
 * constraints have no effect on them before a layout pass. The last test sends a real touch
 * through the window to a counting delegate.
 */
#include "plugins/video/H5VideoPlayOverlayView.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/Renderer.h"
#include "platform/ui/TouchDriver.h"
#include "platform/ui/testing/UIFixture.h"

namespace {

// Derives from both bases because `setDelegate` takes an `rt::Object` and the tap handler casts
// that to the interface.
struct RepeatDelegate : rt::Object, H5VideoPlayOverlayDelegate {
  RT_DECLARE(RepeatDelegate)
  int taps = 0;
  void onClickRepeatPlay() override { ++taps; }
};
RT_DEFINE(RepeatDelegate, rt::Object)

class H5VideoPlayOverlayViewTest : public vor::UIFixture {
 protected:
  H5VideoPlayOverlayViewTest() {
    window_ = makeKeyWindow(nullptr);
    overlay_ = rt::make<H5VideoPlayOverlayView>(CGRectMake(0, 0, 320, 180));
    window_->addSubview(overlay_.get());
  }
  rt::Ref<UIWindow> window_;
  rt::Ref<H5VideoPlayOverlayView> overlay_;
};

TEST_F(H5VideoPlayOverlayViewTest, TheBubbleKeepsTheSizeOfItsFirstText) {
  overlay_->initProgressViewWithText("00:05/01:00");
  overlay_->updateProgress("00:05/01:00");
  overlay_->layoutIfNeeded();
  CGSize first = overlay_->infoLabel()->frame().size;
  CGSize fitted = overlay_->infoLabel()->sizeThatFits({0, 0});
  EXPECT_EQ(first.width, fitted.width + 20);
  EXPECT_EQ(first.height, fitted.height + 20);
  EXPECT_EQ(overlay_->infoLabel()->layer().cornerRadius(), 4);
  overlay_->hideProgressView();
  // The label already exists, so this call only shows it again; the new text comes from
  // `updateProgress` on the next line.
  overlay_->initProgressViewWithText("01:05:00/10:00:00");
  overlay_->updateProgress("01:05:00/10:00:00");
  overlay_->layoutIfNeeded();
  EXPECT_EQ(overlay_->infoLabel()->frame().size.width, first.width);
  EXPECT_EQ(overlay_->infoLabel()->text(), "01:05:00/10:00:00");
  EXPECT_FALSE(overlay_->isHidden());
  // Centred.
  EXPECT_DOUBLE_EQ(overlay_->infoLabel()->center().x, 160);

  // The picture is written only when the environment names a directory; otherwise the test leaves
  // no file.
  if (const char* dir = std::getenv("VOR_RENDER_DIR")) {
    auto png = vor::renderView(overlay_.get());
    ASSERT_TRUE(vor::writePNG(png.get(), std::string(dir) + "/seek-bubble.png").ok());
  }
}

TEST_F(H5VideoPlayOverlayViewTest, TheRepeatViewKeepsItsFirstCaptionAndSharesVisibility) {
  overlay_->initRepeatViewWithText("01:00");
  overlay_->hideRepeatView();
  overlay_->initRepeatViewWithText("02:00");
  EXPECT_EQ(overlay_->playDuration()->text(), "01:00");
  overlay_->layoutIfNeeded();
  EXPECT_EQ(overlay_->playButton()->frame().size.width, 45);
  // The caption's top is the button's bottom less 5 points: 45 - 5 = 40 below the button's top.
  EXPECT_EQ(overlay_->playDuration()->frame().origin.y, overlay_->playButton()->frame().origin.y + 40);
  // Hiding the bubble hides the overlay, repeat view included.
  overlay_->hideProgressView();
  EXPECT_TRUE(overlay_->isHidden());
}

TEST_F(H5VideoPlayOverlayViewTest, AReplayTapReachesTheDelegateWhileItLives) {
  overlay_->initRepeatViewWithText("01:00");
  // Gives the button its 45-point frame, without which the touch would have nothing to hit.
  overlay_->layoutIfNeeded();
  auto delegate = rt::make<RepeatDelegate>();
  overlay_->setDelegate(delegate.get());
  vor::TouchDriver finger(window_.get());
  // The point (22, 22) is close to the middle of the 45-point button.
  ASSERT_TRUE(finger.tap(overlay_->playButton(), {22, 22}));
  EXPECT_EQ(delegate->taps, 1);
  // This was the only strong reference, as the overlay holds its delegate weakly, so the direct
  // call below finds none.
  delegate = nullptr;
  overlay_->clickPlayButton();  // no delegate: nothing
}

}  // namespace
