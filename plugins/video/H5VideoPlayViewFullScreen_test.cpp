// Full screen: each requested direction with the orientations the core allows, the
// frames that result (the core turns the interface inside the request), the ways out,
// closing while in full screen, the frame's layout in run mode 3, the buffering
// indicator; and a picture of full-screen landscape with the volume overlay.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "core/app/LMRCore.h"
#include "core/web/LMRCoreAppFrame.h"
#include "platform/media/testing/MediaFixtures.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TouchDriver.h"
#include "plugins/video/H5VideoBrightnessView.h"
#include "plugins/video/H5VideoVolumeView.h"
#include "plugins/video/testing/PlayViewFixture.h"

namespace {

using vor::video::testing::PlayViewFixture;
using vor::video::testing::ScriptedPlayer;
using Strings = std::vector<std::string>;

constexpr UIInterfaceOrientationMask kAllButUpsideDown = UIInterfaceOrientationMaskAllButUpsideDown;

class H5VideoPlayViewFullScreenTest : public PlayViewFixture {
 protected:
  H5VideoPlayViewFullScreenTest() {
    // An engine with the default settings (no application is needed here).
    LMRCore::initEngineWihtOptions(vor::Json::object(), 0, nullptr);
    window_ = makeKeyWindow(nullptr);
    container_ = rt::make<UIView>(CGRectMake(0, 100, 390, 220));
    window_->addSubview(container_.get());
  }
  ~H5VideoPlayViewFullScreenTest() override { LMRCore::destoryEngine(); }

  LMRCore& core() { return *LMRCore::Instance(); }
  void allow(UIInterfaceOrientationMask mask) { core().settings()->configSupportOrientation(mask); }
  void turnTo(int64_t o) {
    UIApplication::sharedApplication()->setStatusBarOrientation(static_cast<UIInterfaceOrientation>(o));
  }
  static int64_t statusBar() { return UIApplication::sharedApplication()->statusBarOrientation(); }

  // A player in the container, as the page placed it.
  rt::Ref<H5VideoPlayView> placedView(const std::string& options = R"({"src": "/v.mp4"})") {
    auto view = makeView(options, CGRectMake(0, 0, 390, 220));
    container_->addSubview(view.get());
    view->layoutIfNeeded();
    owner->take();
    return view;
  }
  static double angleOf(const UIView& v) { return std::atan2(v.transform().b, v.transform().a); }
  static bool holds(const UIView& parent, const UIView* child) { return child->superview().get() == &parent; }

  // Nothing of full screen is left: the core's state and the view's.
  void expectLeft(H5VideoPlayView& view, int64_t orientation, UIInterfaceOrientationMask allowed) {
    EXPECT_FALSE(view.isFullScreen());
    EXPECT_FALSE(core().lockScreen());
    EXPECT_FALSE(core().homeIndicatorAutoHidden());
    EXPECT_EQ(core().settings()->supportedInterfaceOrientations(), allowed);  // no temporary mask
    EXPECT_EQ(statusBar(), orientation);
    EXPECT_FALSE(view.fullScreenSwitchButton()->isOn());
    EXPECT_NE(view.superview().get(), window_.get());
    EXPECT_TRUE(CGAffineTransformIsIdentity(view.transform()));
    EXPECT_FALSE(holds(view, H5VideoVolumeView::sharedView()));
    EXPECT_FALSE(holds(view, H5VideoBrightnessView::sharedView()));
  }

  rt::Ref<UIWindow> window_;
  rt::Ref<UIView> container_;
};

TEST_F(H5VideoPlayViewFullScreenTest, EachDirectionWithTheFramesThatResult) {
  const double pi = std::numbers::pi;
  struct Case {
    const char* name;
    UIInterfaceOrientationMask allowed;
    int64_t from;  // the interface's orientation before
    int64_t direction;
    int64_t orientation;  // asked for
    UIInterfaceOrientationMask temporary;
    int64_t turnedTo;  // the interface's orientation in full screen
    CGSize size;       // the view's bounds
    CGPoint center;    // in the window
    double angle;      // the view's own rotation
  } cases[] = {
      {"landscape left", kAllButUpsideDown, 1, 1, 4, 16, 4, {844, 390}, {422, 195}, 0},
      {"landscape right", kAllButUpsideDown, 1, 2, 3, 8, 3, {844, 390}, {422, 195}, 0},
      {"portrait", kAllButUpsideDown, 1, 0, 1, 0, 1, {390, 844}, {195, 422}, 0},
      {"other direction", kAllButUpsideDown, 1, 7, 1, 0, 1, {390, 844}, {195, 422}, 0},
      // The settings refuse landscape: the interface stays, the view turns itself a
      // quarter inside the portrait window, its sides swapped.
      {"left, portrait only", UIInterfaceOrientationMaskPortrait, 1, 1, 4, 16, 1, {844, 390}, {195, 422}, -pi / 2},
      {"right, portrait only", UIInterfaceOrientationMaskPortrait, 1, 2, 3, 8, 1, {844, 390}, {195, 422}, pi / 2},
      {"left from right", kAllButUpsideDown, 3, 1, 4, 16, 4, {844, 390}, {422, 195}, 0},
      // From landscape right to a refused landscape left: a half turn, no swap.
      {"left from right, right only",
       UIInterfaceOrientationMaskLandscapeRight,
       3,
       1,
       4,
       16,
       3,
       {844, 390},
       {422, 195},
       -pi},
      {"portrait from right", kAllButUpsideDown, 3, 0, 1, 0, 1, {390, 844}, {195, 422}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    allow(c.allowed);
    turnTo(c.from);
    auto view = placedView();
    view->requestFullScreen(c.direction);

    EXPECT_TRUE(view->isFullScreen());
    EXPECT_EQ(view->oldinterfaceOrientation(), c.orientation);
    EXPECT_EQ(view->afterInterfaceOrientation(), c.from);
    EXPECT_EQ(statusBar(), c.turnedTo);
    EXPECT_EQ(core().settings()->supportedInterfaceOrientations(),
              (c.temporary & c.allowed) ? (c.temporary & c.allowed) : c.allowed);
    EXPECT_TRUE(core().lockScreen());
    EXPECT_TRUE(core().homeIndicatorAutoHidden());
    EXPECT_TRUE(view->fullScreenSwitchButton()->isOn());
    // On the key window, filling it.
    ASSERT_EQ(view->superview().get(), window_.get());
    EXPECT_EQ(view->bounds().size, c.size);
    EXPECT_EQ(view->center(), c.center);
    EXPECT_NEAR(angleOf(*view), c.angle, 1e-9);
    // Turned or not, the view covers the window exactly.
    const CGRect covered = view->frame(), window = window_->bounds();
    EXPECT_NEAR(covered.origin.x, window.origin.x, 1e-9);
    EXPECT_NEAR(covered.origin.y, window.origin.y, 1e-9);
    EXPECT_NEAR(covered.size.width, window.size.width, 1e-9);
    EXPECT_NEAR(covered.size.height, window.size.height, 1e-9);
    // The overlays in its middle, the top bar shown.
    for (UIView* overlay : {static_cast<UIView*>(H5VideoVolumeView::sharedView()),
                            static_cast<UIView*>(H5VideoBrightnessView::sharedView())}) {
      EXPECT_TRUE(holds(*view, overlay));
      EXPECT_EQ(overlay->bounds().size, CGSizeMake(155, 155));
      EXPECT_EQ(overlay->center(), CGPointMake(c.size.width / 2, c.size.height / 2));
    }
    EXPECT_EQ(view->topView()->frame(), CGRectMake(0, 0, c.size.width, 50));
    EXPECT_EQ(owner->take(), Strings{"bars shown"});
    // The owner hears of it when the turn is done.
    loop().advance(vor::seconds(0.29));
    EXPECT_TRUE(owner->take().empty());
    loop().advance(vor::seconds(0.01));
    EXPECT_EQ(owner->take(), Strings{"enter full screen"});

    view->requestFullScreen(c.direction);
    expectLeft(*view, c.from, c.allowed);
    EXPECT_EQ(owner->take(), Strings{"exit full screen"});
    view->destroy();
    turnTo(1);
  }
}

TEST_F(H5VideoPlayViewFullScreenTest, EveryWayOutLeavesTheSameState) {
  struct Case {
    const char* way;
    const char* options;
  } cases[] = {
      {"request", R"({"src": "/v.mp4", "direction": 90})"},
      {"toggle", R"({"src": "/v.mp4", "direction": 90})"},
      {"back button", R"({"src": "/v.mp4", "direction": 90})"},
      {"page", R"({"src": "/v.mp4", "direction": 90})"},
  };
  allow(kAllButUpsideDown);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    auto view = placedView(c.options);
    // The toggle enters with the setting's direction (90: landscape left).
    view->fullScreenSwitchButton()->sendActionsForControlEvents(UIControlEventValueChanged);
    ASSERT_TRUE(view->isFullScreen());
    EXPECT_EQ(statusBar(), 4);
    loop().advance(vor::seconds(0.3));
    owner->take();
    const std::string way = c.way;
    if (way == "request") view->requestFullScreen(view->setting()->direction);
    if (way == "toggle") view->fullScreenSwitchButton()->sendActionsForControlEvents(UIControlEventValueChanged);
    if (way == "back button") view->backFullButton()->sendActionsForControlEvents(UIControlEventTouchUpInside);
    if (way == "page") view->exitFullScreenForjs();
    expectLeft(*view, 1, kAllButUpsideDown);
    EXPECT_EQ(owner->take(), Strings{"exit full screen"});
    // The top bar went back to its hidden place.
    view->layoutIfNeeded();
    EXPECT_LT(view->topView()->frame().origin.y, 0);
    view->destroy();
  }
  // A page's request to leave when not in full screen hands the view back too; the
  // orientation it asks for (none before a first entry) is ignored.
  auto view = placedView();
  view->exitFullScreenForjs();
  EXPECT_EQ(owner->take(), Strings{"exit full screen"});
  expectLeft(*view, 1, kAllButUpsideDown);
  view->destroy();
}

TEST_F(H5VideoPlayViewFullScreenTest, ClosingInFullScreenLeavesNothingLocked) {
  allow(kAllButUpsideDown);
  for (const char* how : {"destroy", "released"}) {
    SCOPED_TRACE(how);
    auto frame = rt::make<LMRCoreAppFrame>("f", "f", nullptr);
    core().setRunModeForTesting(3);
    auto view = placedView();
    view->setAppFrame(frame.get());
    view->requestFullScreen(1);
    ASSERT_EQ(statusBar(), 4);
    ASSERT_TRUE(core().lockScreen());
    ASSERT_TRUE(frame->preventLayout());
    if (std::string(how) == "destroy") {
      view->destroy();
      expectLeft(*view, 1, kAllButUpsideDown);
      EXPECT_FALSE(view->superview());
    } else {
      // The view goes without a destroy (its owner dropped it); the 8 s hide of its
      // bars holds it until then.
      rt::WeakRef<H5VideoPlayView> weak(view.get());
      view->removeFromSuperview();
      view = nullptr;
      loop().advance(vor::seconds(8.5));
      ASSERT_FALSE(weak.lock());
      EXPECT_FALSE(core().lockScreen());
      EXPECT_FALSE(core().homeIndicatorAutoHidden());
      EXPECT_EQ(core().settings()->supportedInterfaceOrientations(), kAllButUpsideDown);
      EXPECT_EQ(statusBar(), 1);
    }
    EXPECT_FALSE(frame->preventLayout());
    // The owner is not told: it is the one closing.
    Strings heard = owner->take();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "exit full screen"), 0);
    core().setRunModeForTesting(0);
  }
}

TEST_F(H5VideoPlayViewFullScreenTest, OnlyRunModeThreeSuspendsTheFramesLayout) {
  allow(kAllButUpsideDown);
  struct Case {
    int64_t runMode;
    bool duringFullScreen;
  } cases[] = {{3, true}, {0, false}, {1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runMode);
    core().setRunModeForTesting(c.runMode);
    auto frame = rt::make<LMRCoreAppFrame>("f", "f", nullptr);
    auto view = placedView();
    view->setAppFrame(frame.get());
    view->requestFullScreen(2);
    EXPECT_EQ(frame->preventLayout(), c.duringFullScreen);
    view->requestFullScreen(2);
    EXPECT_FALSE(frame->preventLayout());
    view->destroy();
  }
  core().setRunModeForTesting(0);
}

TEST_F(H5VideoPlayViewFullScreenTest, AShownBufferingIndicatorIsShownAgainInTheNewLayout) {
  allow(kAllButUpsideDown);
  for (int64_t direction : {1, 0}) {
    SCOPED_TRACE(direction);
    auto view = placedView();
    view->play();
    engineOf(*view)->publishPrepared(10);
    engineOf(*view)->publishState(VLPlaybackStatePlaying);
    engineOf(*view)->publishLoad(VLLoadStateStalled);
    ASSERT_TRUE(ProgressHUD::isVisible());
    view->requestFullScreen(direction);
    EXPECT_TRUE(view->isShowBuffingView());
    EXPECT_TRUE(ProgressHUD::isVisible());
    EXPECT_EQ(ProgressHUD::sharedView()->superview().get(), view.get());
    view->requestFullScreen(direction);
    EXPECT_TRUE(view->isShowBuffingView());
    EXPECT_TRUE(ProgressHUD::isVisible());
    view->destroy();
  }
}

// Full-screen landscape on the real engine, the finger raising the volume on the right
// half: a picture of the frame with the volume overlay (in $VOR_RENDER_DIR when set).
TEST_F(H5VideoPlayViewFullScreenTest, LandscapeWithTheVolumeOverlayOnTheRealEngine) {
  H5VideoPlayView::setEngineFactoryForTesting(nullptr);
  VLPlayer::setLogLevel(-8);
  allow(kAllButUpsideDown);
  H5SystemVolume::shared().setOutputVolume(0.5f);
  std::string clip = vor::media::testing::fixture("video_only.mp4");
  ASSERT_FALSE(clip.empty());
  vor::Json o{{"src", clip}, {"title", "video_only.mp4"}, {"direction", 90}};
  auto view =
      H5VideoPlayView::playViewWithFrame(CGRectMake(0, 0, 390, 220), H5VideoPlaySetting::settingWithOptions(&o));
  view->setDelegate(owner.get());
  container_->addSubview(view.get());
  view->layoutIfNeeded();
  view->play();
  const auto limit = std::chrono::steady_clock::now() + kHangBound;
  auto framesShown = [&] { return view->videoPlayer()->statsForTesting().presentedFrames > 3; };
  while (!framesShown() && std::chrono::steady_clock::now() < limit) {
    loop().runUntil(framesShown, vor::seconds(0.05));
    loop().advance(vor::seconds(0.05));
  }
  ASSERT_TRUE(framesShown());
  view->pause();

  view->fullScreenSwitchButton()->sendActionsForControlEvents(UIControlEventValueChanged);
  ASSERT_EQ(statusBar(), 4);
  ASSERT_EQ(window_->bounds().size, CGSizeMake(844, 390));
  vor::TouchDriver finger(window_.get());
  auto touch = finger.down(view.get(), CGPointMake(700, 300));
  // The first move begins the pan, the second (7 points) locks it upright.
  for (double y : {299.0, 293.0, 263.0, 233.0}) finger.move(touch.get(), view.get(), CGPointMake(700, y));
  finger.up(touch.get());
  H5VideoVolumeView* overlay = H5VideoVolumeView::sharedView();
  // 60 points up a 390-point height: +0.23.
  EXPECT_NEAR(overlay->volume(), 0.5 + 60.0 / 390 * 1.5, 1e-5);
  EXPECT_NEAR(H5SystemVolume::shared().outputVolume(), overlay->volume(), 1e-5);
  EXPECT_EQ(overlay->shownMarks(), 11u);
  EXPECT_TRUE(overlay->isFading());
  if (const char* dir = std::getenv("VOR_RENDER_DIR")) {
    // The model is already at the fade's end; the picture is its first frame.
    UIView::performWithoutAnimation([&] { overlay->setAlpha(1); });
    auto png = vor::renderView(window_.get(), 1);
    ASSERT_TRUE(vor::writePNG(png.get(), std::string(dir) + "/player-fullscreen-volume.png").ok());
    UIView::performWithoutAnimation([&] { overlay->setAlpha(0); });
  }
  view->destroy();
  EXPECT_EQ(statusBar(), 1);
  EXPECT_FALSE(core().lockScreen());
  loop().advance(vor::seconds(1));  // the shared overlay's fade ends within the test
}

}  // namespace
