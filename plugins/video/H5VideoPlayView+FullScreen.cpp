// Full screen: the view leaves its container for the key window, the interface turns
// to the orientation the direction asks for (through the core, which owns the
// orientations, the screen lock and the home indicator), and the shared volume and
// brightness overlays come along; leaving undoes it and hands the view back to its
// owner.
//
// The core turns the interface at once, inside the request, so the layout that
// follows sees the new status-bar orientation and the window's new size. When the
// core's settings refuse the orientation, the interface stays and the view turns
// itself (a quarter or half turn) inside the unturned window.
#include <numbers>

#include "core/app/KWDevice.h"
#include "core/app/LMRCore.h"
#include "core/web/LMRCoreAppFrame.h"
#include "packages/layout/LayoutConstraint.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIWindow.h"
#include "plugins/video/H5VideoBrightnessView.h"
#include "plugins/video/H5VideoPlayView.h"
#include "plugins/video/H5VideoVolumeView.h"

using vor::layout::Attribute;
using vor::layout::Maker;

namespace {

constexpr double kRotationDuration = 0.3;

bool isPortrait(int64_t o) {
  return o == UIInterfaceOrientationPortrait || o == UIInterfaceOrientationPortraitUpsideDown;
}

int64_t statusBarOrientation() { return UIApplication::sharedApplication()->statusBarOrientation(); }

bool suspendsFrameLayout() {
  // Without a core the answer is false, and frame layout is neither held nor released.
  rt::Ref<LMRCore> core = LMRCore::Instance();
  return core && core->runMode() == LMRCore::kRunModeFullScreenHoldsLayout;
}

}  // namespace

rt::Ref<UIWindow> H5VideoPlayView::hostWindow() { return UIApplication::sharedApplication()->keyWindow(); }
H5VideoBrightnessView* H5VideoPlayView::brightnessView() { return H5VideoBrightnessView::sharedView(); }
H5VideoVolumeView* H5VideoPlayView::volumeView() { return H5VideoVolumeView::sharedView(); }
// Native pages have overlays of their own. Entering and leaving must get the same instance, or
// setExitFullScreenLayout would not find the overlay that setFullScreenLayout added.
H5VideoVolumeView* H5VideoPlayView::volumeOverlay() const {
  return nativePage_ ? H5VideoVolumeView::nativePageSharedView() : volumeView();
}
H5VideoBrightnessView* H5VideoPlayView::brightnessOverlay() const {
  return nativePage_ ? H5VideoBrightnessView::nativePageSharedView() : brightnessView();
}

// A toggle: isFullScreen_ picks the way, and direction counts only when entering.
void H5VideoPlayView::requestFullScreen(int64_t direction) {
  VOR_CHECK_MAIN_THREAD("H5VideoPlayView::requestFullScreen");
  rt::Ref<LMRCore> core = LMRCore::Instance();
  if (!nativePage_ && suspendsFrameLayout()) {
    // Keeps the frame from laying out during the change; exitFullScreen and
    // leaveFullScreenForClose release it.
    if (rt::Ref<LMRCoreAppFrame> frame = appFrame()) frame->setPreventLayout(true);
  }
  if (isFullScreen_) {
    if (core) {
      // Drops the mask set on entering, before exitFullScreen turns the interface back.
      core->settings()->setTempOrientation(0);
      core->setLockScreen(false);
    }
    turnOnFullScreenSwitchButton(false);
    if (core) core->setHomeIndicatorAutoHidden(false);
    exitFullScreen();
  } else {
    // The button and the flag come before any showBar: the band's height reads the button, and the
    // top bar needs isFullScreen_.
    turnOnFullScreenSwitchButton(true);
    isFullScreen_ = true;
    if (nativePage_) showBar();
    UIInterfaceOrientationMask mask = 0;
    switch (direction) {
      case 1:
        oldinterfaceOrientation_ = UIInterfaceOrientationLandscapeLeft;
        mask = UIInterfaceOrientationMaskLandscapeLeft;
        break;
      case 2:
        oldinterfaceOrientation_ = UIInterfaceOrientationLandscapeRight;
        mask = UIInterfaceOrientationMaskLandscapeRight;
        break;
      // Portrait leaves the mask at 0, the same value that clears it on leaving.
      default:
        oldinterfaceOrientation_ = UIInterfaceOrientationPortrait;
        break;
    }
    // Set before transformWithOrientation asks these settings whether the orientation is
    // supported.
    if (core) core->settings()->setTempOrientation(mask);
    // This is the orientation to return to, so it must be read before the turn.
    // oldinterfaceOrientation_, despite its name, holds the one being turned to.
    afterInterfaceOrientation_ = statusBarOrientation();
    transformWithOrientation(oldinterfaceOrientation_);
    setFullScreenLayout(oldinterfaceOrientation_);
    if (nativePage_) {
      const int64_t target = oldinterfaceOrientation_;
      tellNativeDelegate([&](WXH5VideoPlayViewDelegate& d) { d.playerViewEnterFullScreenNoDelay(this, target); });
    }
    if (core) {
      core->setHomeIndicatorAutoHidden(true);
      core->setLockScreen(true);
    }
  }
  // Placed again in the new layout. The turn inside the request has hidden a shown
  // indicator until the next frame change; the layout is new now.
  if (isShowBuffingView_ || isShowBuffingView2_) {
    dismissBuffuingView();
    isShowBuffingView2_ = false;
    showBuffuingView();
  }
}

void H5VideoPlayView::exitFullScreenForjs() {
  // Exits without consulting isFullScreen_, so unlike requestFullScreen it cannot enter by
  // mistake.
  VOR_CHECK_MAIN_THREAD("H5VideoPlayView::exitFullScreenForjs");
  rt::Ref<LMRCore> core = LMRCore::Instance();
  if (core) core->settings()->setTempOrientation(0);
  turnOnFullScreenSwitchButton(false);
  if (core) core->setHomeIndicatorAutoHidden(false);
  exitFullScreen();
  if (core) core->setLockScreen(false);
}

void H5VideoPlayView::exitFullScreen() {
  if (nativePage_) {
    setExitFullScreenLayout();
    isFullScreen_ = false;
    int64_t index = 0;
    // The owner must take the view back before the next step, which finds the container through
    // superview(). The index stays 0 if no delegate answers.
    tellNativeDelegate([&](WXH5VideoPlayViewDelegate& d) { index = d.playerViewExitFullScreenAt(this); });
    const int64_t after = afterInterfaceOrientation_;
    transformWithOrientationWithExitFullScreen(after, index);
    tellNativeDelegate([&](WXH5VideoPlayViewDelegate& d) { d.playerViewExitFullScreenNoDelay(this, after); });
    return;
  }
  if (suspendsFrameLayout()) {
    if (rt::Ref<LMRCoreAppFrame> frame = appFrame()) frame->setPreventLayout(false);
  }
  setExitFullScreenLayout();
  isFullScreen_ = false;
  transformWithOrientationWithExitFullScreen(afterInterfaceOrientation_);
  // Told last, when the view is out of the window and its flag is cleared.
  tellDelegate([&](H5VideoPlayViewDelegate& d) { d.playerViewExitFullScreen(this); });
}

void H5VideoPlayView::setFullScreenLayout(int64_t orientation) {
  const int64_t current = statusBarOrientation();
  // Leaving the superview may drop the last strong reference, so this one holds the view until the
  // method ends.
  rt::Ref<H5VideoPlayView> keep(this);
  removeFromSuperview();
  rt::Ref<UIWindow> window = hostWindow();
  if (window) {
    window->addSubview(this);
    UIWindow* w = window.get();
    // If the interface has turned, the view takes the window's size as it is. If it was refused, a
    // 390 x 844 window gets a view 844 wide and 390 high, which the quarter turn makes cover the
    // window.
    const bool same = isPortrait(current) == isPortrait(orientation);
    vor::layout::remake(this, [w, same](Maker& m) {
      m.centerEqualTo(w);
      m.width().equalTo(w, same ? Attribute::Width : Attribute::Height);
      m.height().equalTo(w, same ? Attribute::Height : Attribute::Width);
    });
    // Solved at once, so the view has its full-screen frame before its own subviews are laid out.
    vor::layout::apply(w);
  }
  for (UIView* overlay : {static_cast<UIView*>(volumeOverlay()), static_cast<UIView*>(brightnessOverlay())}) {
    // The overlays are shared, and adding one here takes it away from whichever view held it.
    addSubview(overlay);
    vor::layout::remake(overlay, [this](Maker& m) {
      m.centerEqualTo(this);
      m.width().equalToConstant(H5VideoLevelView::kSide);
      m.height().equalToConstant(H5VideoLevelView::kSide);
    });
  }
  setNeedsLayout();
  // Settles the layout first, so that the animation in showBar starts from the new positions.
  layoutIfNeeded();
  showBar();
}

void H5VideoPlayView::setExitFullScreenLayout() {
  rt::Ref<H5VideoPlayView> keep(this);
  removeFromSuperview();
  for (UIView* overlay : {static_cast<UIView*>(brightnessOverlay()), static_cast<UIView*>(volumeOverlay())}) {
    // The overlays are shared: one that another player holds stays there.
    if (overlay->superview().get() != this) continue;
    overlay->layer().removeAllAnimations();
    overlay->removeFromSuperview();
  }
  // The argument alone hides the bar; isFullScreen_ is still set here and is cleared by
  // exitFullScreen afterwards.
  doTopBarBackViewConstraint(false);
}

void H5VideoPlayView::transformWithOrientation(int64_t orientation) {
  const int64_t current = statusBarOrientation();
  // The callback comes about 0.3 s later, when the view may be gone, so it must not keep the view
  // alive or assume it exists.
  rt::WeakRef<H5VideoPlayView> weak(this);
  auto entered = [weak, orientation] {
    if (rt::Ref<H5VideoPlayView> self = weak.lock())
      self->tellDelegate([&](H5VideoPlayViewDelegate& d) { d.playerViewEnterFullScreen(self.get(), orientation); });
  };
  if (orientation == current) {
    // Nothing has to turn, but the delegate still hears of it after the same 0.3 s as with a turn.
    vor::RunLoop::main().after(vor::seconds(kRotationDuration), entered);
    return;
  }
  rt::Ref<LMRCore> core = LMRCore::Instance();
  // Without a core, or when its settings refuse the orientation, the view has to turn itself.
  const bool manual = !(core && core->settings()->supportsOrientation(orientation));
  UIView::animateWithDuration(
      kRotationDuration, 0, UIViewAnimationOptionAllowUserInteraction,
      [&] {
        if (!manual) return;
        double angle = 0;
        if (orientation == UIInterfaceOrientationLandscapeLeft || orientation == UIInterfaceOrientationLandscapeRight) {
          // From portrait a quarter turn: -90 degrees for landscape left, +90 for right. From the
          // opposite landscape a half turn. A portrait target leaves the angle at 0.
          const double turn = current == UIInterfaceOrientationPortrait ? std::numbers::pi / 2 : std::numbers::pi;
          angle = orientation == UIInterfaceOrientationLandscapeLeft ? -turn : turn;
        }
        setTransform(CGAffineTransformMakeRotation(angle));
      },
      [entered](bool) { entered(); });
  KWDevice::setDeviceInterfaceOrientation(orientation);
}

void H5VideoPlayView::transformWithOrientationWithExitFullScreen(int64_t orientation) {
  // Equal values mean that entering changed no orientation, so there is no turn to undo.
  if (orientation == oldinterfaceOrientation_) return;
  UIView::animateWithDuration(kRotationDuration, [this] { setTransform(CGAffineTransformIdentity); });
  KWDevice::setDeviceInterfaceOrientation(orientation);
}

void H5VideoPlayView::transformWithOrientationWithExitFullScreen(int64_t orientation, int64_t index) {
  // The owner has put the view back into its container; the container returns to the
  // place among its siblings that it had before full screen, once the turn is over.
  rt::WeakRef<UIView> weakContainer(superview().get());
  auto putBack = [weakContainer, index] {
    // The container or its parent may disappear during the 0.3 s of the turn, and then there is
    // nothing to put back.
    rt::Ref<UIView> container = weakContainer.lock();
    rt::Ref<UIView> parent = container ? container->superview() : nullptr;
    if (!parent || parent->subviews().empty()) return;
    // A negative index is raised to 0, the lowest place among the siblings.
    parent->insertSubviewAtIndex(container.get(), std::max<int64_t>(index, 0));
  };
  if (orientation == oldinterfaceOrientation_) {
    // With no turn to wait for, the container goes back at once.
    putBack();
    return;
  }
  UIView::animateWithDuration(
      kRotationDuration, 0, UIViewAnimationOptionAllowUserInteraction, [this] { setTransform(CGAffineTransformIdentity); },
      [putBack](bool) { putBack(); });
  KWDevice::setDeviceInterfaceOrientation(orientation);
}

// Undoes only the state held outside the view: orientation mask, screen lock, home indicator and
// frame layout. The view is not moved and no delegate is told. The flag is cleared first, so a
// second call does nothing.
void H5VideoPlayView::leaveFullScreenForClose() {
  if (!isFullScreen_) return;
  isFullScreen_ = false;
  turnOnFullScreenSwitchButton(false);
  if (rt::Ref<LMRCore> core = LMRCore::Instance()) {
    core->settings()->setTempOrientation(0);
    core->setLockScreen(false);
    core->setHomeIndicatorAutoHidden(false);
  }
  if (suspendsFrameLayout()) {
    if (rt::Ref<LMRCoreAppFrame> frame = appFrame()) frame->setPreventLayout(false);
  }
  // Turns back only if entering asked for an orientation other than the one before it.
  if (afterInterfaceOrientation_ != oldinterfaceOrientation_)
    KWDevice::setDeviceInterfaceOrientation(afterInterfaceOrientation_);
}
