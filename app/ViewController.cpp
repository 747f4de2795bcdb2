/*
 * Controls the application's root screen: it hands its view to the core, shows the loading page
 * and keeps the status bar, full-screen state and rotation in step. Two flags decide whether the
 * bar is hidden: one for full screen, one for hiding it without full screen. The setters change a
 * flag first and then go through `qx_setStatusBarHidden` or an appearance update, after which the
 * `prefers...` and `preferred...` methods report the new state. Rotation and memory warnings are
 * passed on to the core as system events, and a missing core is tolerated throughout.
 */
#include "app/ViewController.h"

#include "core/views/H5VUIToast.h"
#include "core/engine/KWDeviceOSInfo.h"
#include "core/app/LMRCore.h"
#include "core/base/LMRSysEvent.h"
#include "core/engine/QXCategories.h"
#include "core/data/QXLocalizable.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UINavigationController.h"
#include "runtime/NSNumber.h"

// The strings are the names the methods are registered under, with a colon where one takes an
// argument; they don't follow a rename of the C++ method.
RT_DEFINE(ViewController, UIViewController, [](auto& b) {
  b.template method<&ViewController::init>("init")
      .template method<&ViewController::getStatusBarHidden>("getStatusBarHidden")
      .template method<&ViewController::setStatusBarHidden>("setStatusBarHidden:")
      .template method<&ViewController::getStatusBarStyle>("getStatusBarStyle")
      .template method<&ViewController::setStatusBarStyle>("setStatusBarStyle:")
      .template method<&ViewController::wantsFullScreen>("wantsFullScreen:")
      .template method<&ViewController::setHomeIndicatorAutoHidden>("setHomeIndicatorAutoHidden:")
      .template method<&ViewController::qx_setStatusBarHidden>("qx_setStatusBarHidden:");
})

namespace {

// The application id for which the playground notice says "re-signed".
constexpr const char kResignedPlaygroundAppID[] = "Ketterby";
constexpr double kDefaultAnimationDuration = 0.2;
constexpr double kLegacyStatusBarHeight = 20;

// Null while there is no core. Each caller then uses its own fallback: style 0, not full screen,
// or portrait only.
LMRCoreSettings* coreSettings() {
  rt::Ref<LMRCore> core = LMRCore::Instance();
  return core ? core->settings() : nullptr;
}

bool isPad() { return UIDevice::currentDevice()->userInterfaceIdiom() == UIUserInterfaceIdiomPad; }

bool isLandscape(int64_t orientation) { return orientation == 3 || orientation == 4; }

}  // namespace

ViewController* ViewController::init() {
  LMRCoreSettings* settings = coreSettings();
  setStatusBarStyle(settings ? settings->statusBarStyle() : 0);
  // Starts from what the application shows now, so an update is requested only when the settings
  // differ. With the bar visible and full screen set, false becomes true and one update follows.
  isFullScreen_ = UIApplication::sharedApplication()->isStatusBarHidden();
  bool fullScreen = settings ? settings->fullScreen() : false;
  if (fullScreen != isFullScreen_) {
    isFullScreen_ = fullScreen;
    setNeedsStatusBarAppearanceUpdate();
  }
  return this;
}

void ViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  if (rt::Ref<UINavigationController> nav = navigationController()) nav->setNavigationBarHidden(true);
  showLoadingView_ = true;
  adjustsScrollViewInsets_ = false;
  view()->setBackgroundColor(UIColor::whiteColor());
  rt::Ref<LMRCore> core = LMRCore::Instance();
  // Without a core the controller stays a plain white view, with no loading page or notice.
  if (!core) return;
  core->setContainerView(view().get());
  core->setPersentViewController(this);
  if (showLoadingView_) core->showLoadingPage();
  if (core->settings()->syncDebug()) {
    rt::Ref<LMRAppContext> app = core->appManager()->getFirstApp();
    std::string appID = app ? app->appInfo()->appID() : std::string();
    const char* text =
        appID == kResignedPlaygroundAppID
            ? "The current application is running on the re-signed playground."
            : "The current application is running in the custom debugging playground. Please do not check the "
              "custom debugging playground when you package the official version.";
    H5VUIToast::show(QXLocalizable::devLocalizedStringForKey(text), 2);
  }
}

// The first flag can only add hiding: when it is cleared, the full-screen flag decides again.
bool ViewController::prefersStatusBarHidden() const { return hiddenNotFullScreen_ ? true : isFullScreen_; }

UIStatusBarStyle ViewController::preferredStatusBarStyle() const { return static_cast<UIStatusBarStyle>(statusBarStyle_); }

UIStatusBarAnimation ViewController::preferredStatusBarUpdateAnimation() const { return UIStatusBarAnimationFade; }

bool ViewController::prefersHomeIndicatorAutoHidden() const { return homeIndicatorAutoHidden_; }

bool ViewController::shouldAutorotate() const { return true; }

UIInterfaceOrientationMask ViewController::supportedInterfaceOrientations() const {
  LMRCoreSettings* settings = coreSettings();
  return settings ? settings->supportedInterfaceOrientations() : UIInterfaceOrientationMaskPortrait;
}

bool ViewController::shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) const {
  LMRCoreSettings* settings = coreSettings();
  if (!settings) return orientation == UIInterfaceOrientationPortrait;
  return settings->supportsOrientation(orientation);
}

// Outside the iPad idiom, landscape hides the bar and portrait restores it. `isFullScreen_` is
// left untouched so that it remembers what to restore: if false, turning to orientation 3 hides
// the bar and turning back to 1 shows it. If true, the bar is already hidden and landscape changes
// nothing. The core gets the orientation event on every device.
void ViewController::willAnimateRotationToInterfaceOrientation(UIInterfaceOrientation orientation, double duration) {
  (void)duration;
  if (!isPad()) {
    if (isLandscape(orientation)) {
      if (!isFullScreen_) {
        hiddenNotFullScreen_ = true;
        qx_setStatusBarHidden(true);
      }
    } else {
      hiddenNotFullScreen_ = false;
      qx_setStatusBarHidden(isFullScreen_);
    }
  }
  if (rt::Ref<LMRCore> core = LMRCore::Instance()) {
    core->handleSysEventOnInstance(LMRSysEventOrientationChange, rt::make<NSNumber>(static_cast<int64_t>(orientation)).get());
  }
}

void ViewController::didReceiveMemoryWarning() {
  if (rt::Ref<LMRCore> core = LMRCore::Instance()) core->handleSysEventOnInstance(LMRSysEventMemoryWarning, nullptr);
  UIViewController::didReceiveMemoryWarning();
}

bool ViewController::getStatusBarHidden() {
  if (KWDeviceOSInfo::systemVersion() >= 2) return isFullScreen_;
  return UIApplication::sharedApplication()->isStatusBarHidden();
}

void ViewController::setStatusBarHidden(bool hidden) {
  hiddenNotFullScreen_ = hidden;
  qx_setStatusBarHidden(hidden);
}

int64_t ViewController::getStatusBarStyle() { return preferredStatusBarStyle(); }

void ViewController::setStatusBarStyle(int64_t style) {
  if (style == qx_getStatusBarStyle()) return;
  statusBarStyle_ = style;
  setNeedsStatusBarAppearanceUpdate();
}

// The flag must change before `qx_setStatusBarHidden`, because the appearance update requested
// there reads it through `prefersStatusBarHidden`. Repeating the current value does nothing, so no
// second event is sent.
void ViewController::wantsFullScreen(bool fullScreen) {
  if (fullScreen == isFullScreen_) return;
  isFullScreen_ = fullScreen;
  qx_setStatusBarHidden(fullScreen);
  if (KWDeviceOSInfo::systemVersion() <= 1) {
    if (rt::Ref<LMRCore> core = LMRCore::Instance()) {
      core->handleSysEventOnInstance(LMRSysEventOrientationChange, rt::make<NSNumber>(int64_t{0}).get());
    }
  }
}

// The value is kept even below system version 11; only the update request is left out there.
void ViewController::setHomeIndicatorAutoHidden(bool hidden) {
  if (hidden == homeIndicatorAutoHidden_) return;
  homeIndicatorAutoHidden_ = hidden;
  if (UIDevice::currentDevice()->systemMajorVersion() >= 11) setNeedsUpdateOfHomeIndicatorAutoHidden();
}

// Applies the bar's visibility in one of two ways. From `systemVersion()` 2 up, an appearance
// update is enough; below that, the view's frame is resized by hand to make room for the bar.
void ViewController::qx_setStatusBarHidden(bool hidden) {
  rt::Ref<UIApplication> app = UIApplication::sharedApplication();
  app->setStatusBarHidden(hidden, hidden ? UIStatusBarAnimationNone : UIStatusBarAnimationFade);
  if (KWDeviceOSInfo::systemVersion() >= 2) {
    setNeedsStatusBarAppearanceUpdate();
    return;
  }
  // The frame starts as the key window's bounds and loses 20 points while the bar shows. Bounds of
  // 320 by 480 give a portrait frame at y 20 with height 460; in landscape the width drops to 300
  // instead and the origin stays.
  rt::Ref<UIWindow> key = qx_getKeyWindow();
  CGRect rect = key ? key->bounds() : CGRect{};
  if (!hidden) {
    if (isLandscape(app->statusBarOrientation())) {
      rect.size.width -= kLegacyStatusBarHeight;
    } else {
      rect.origin.y += kLegacyStatusBarHeight;
      rect.size.height -= kLegacyStatusBarHeight;
    }
  }
  // The animation block holds its own reference to the view and a copy of the frame, so it needs
  // nothing from this controller.
  rt::Ref<UIView> v = view();
  UIView::animateWithDuration(kDefaultAnimationDuration, [v, rect] { v->setFrame(rect); });
}
