/*
 * Shows a content controller in a bubble by wrapping it in a transparent host controller and
 * presenting that host. Presenting stores the anchor and the host first; the host's appearance
 * then calls `layout`, which picks a side and frames the content, and an orientation change calls
 * it again. Both ways of closing clear `visible_` and stop observing at once, while `host_` stays
 * until the host reports that it has disappeared. That report also covers the content dismissing
 * itself, so the state is reset there as well.
 */
#include "platform/ui/UIPopoverController.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIWindow.h"

// The transparent layer over the window that holds the bubble; what the user touches
// outside the bubble is this layer.
class UIPopoverHostController : public UIViewController {
  RT_DECLARE(UIPopoverHostController)

 public:
  UIPopoverHostController() = default;
  rt::WeakRef<UIPopoverController> popover;
  std::function<void()> willAppear;
  std::function<void()> gone;

  void viewWillAppear(bool animated) override {
    UIViewController::viewWillAppear(animated);
    if (willAppear) willAppear();
  }
  void viewDidDisappear(bool animated) override {
    UIViewController::viewDidDisappear(animated);
    // Moved to a local first, so the function object outlives its own call even though it drops
    // the popover's reference to this host.
    if (auto g = std::move(gone)) g();
  }
};

RT_DEFINE(UIPopoverHostController, UIViewController)
RT_DEFINE(UIPopoverController, rt::Object)

UIPopoverController::~UIPopoverController() { stopObserving(); }

rt::Ref<UIPopoverController> UIPopoverController::popoverWithContentViewController(UIViewController* content) {
  auto p = rt::make<UIPopoverController>();
  p->content_ = rt::Ref<UIViewController>(content);
  return p;
}

void UIPopoverController::setDelegate(UIPopoverControllerDelegate* delegate, rt::Object* owner) {
  delegate_ = delegate;
  delegateOwner_ = owner;
}

UIPopoverControllerDelegate* UIPopoverController::delegate() const {
  // The raw pointer is handed out only while its owner is alive, so callers ask again at each use
  // instead of keeping the result.
  return delegate_ && delegateOwner_.lock() ? delegate_ : nullptr;
}

bool UIPopoverController::presentPopoverFromRect(CGRect rect, UIView* view, uint64_t permittedArrowDirections,
                                                 bool animated) {
  if (visible_ || !content_ || !view) return false;
  if (UIDevice::currentDevice()->userInterfaceIdiom() != UIUserInterfaceIdiomPad) return false;
  if (!std::isfinite(rect.origin.x) || !std::isfinite(rect.origin.y) || !std::isfinite(rect.size.width) ||
      !std::isfinite(rect.size.height)) {
    return false;
  }
  rt::Ref<UIWindow> window = view->window();
  rt::Ref<UIViewController> presenter = window ? window->rootViewController() : nullptr;
  if (!presenter) return false;
  while (auto above = presenter->presentedViewController()) presenter = above;
  if (auto old = rt::cast<UIPopoverHostController>(content_->parentViewController()); old && old != host_) {
    // Left in the layer of an earlier showing, which is gone (its children heard
    // their disappearance after it).
    content_->willMoveToParentViewController(nullptr);
    if (auto v = content_->viewIfLoaded()) v->removeFromSuperview();
    content_->removeFromParentViewController();
  }
  // A content controller with another parent, or already presented, is refused. This includes
  // content still in `host_`, so showing again has to wait until the previous dismissal has
  // finished.
  if (content_->parentViewController() || content_->presentingViewController()) return false;

  sourceView_ = view;
  sourceRect_ = rect;
  // A mask without any known direction, such as 0, means every side is permitted.
  permitted_ = (permittedArrowDirections & UIPopoverArrowDirectionAny) ? permittedArrowDirections
                                                                         : UIPopoverArrowDirectionAny;
  auto host = rt::make<UIPopoverHostController>();
  host->setModalPresentationStyle(UIModalPresentationPopover);
  host->view()->setBackgroundColor(UIColor::clearColor());
  host->popover = this;
  // The popover owns the host and the host owns these closures, so a strong capture would form a
  // cycle.
  rt::WeakRef<UIPopoverController> weak(this);
  host->willAppear = [weak] {
    if (auto self = weak.lock()) self->layout();
  };
  host->gone = [weak, h = rt::WeakRef<UIViewController>(host.get())] {
    auto self = weak.lock();
    rt::Ref<UIViewController> gone = h.lock();
    // Only the current host may reset the state; a late disappearance of an earlier one must not
    // end a newer showing.
    if (!self || !gone || self->host_ != gone) return;
    self->visible_ = false;
    self->stopObserving();
    self->host_ = nullptr;
  };
  host->addChildViewController(content_.get());
  host->view()->addSubview(content_->view().get());
  content_->didMoveToParentViewController(host.get());
  // Set before presenting, because the host's `viewWillAppear` runs `layout`, which returns early
  // without `host_`.
  host_ = host;
  visible_ = true;
  observing_ = true;
  vor::NotificationCenter::defaultCenter().addObserver(
      this, UIApplicationDidChangeStatusBarOrientationNotification, nullptr, [weak](const vor::Notification&) {
        auto self = weak.lock();
        if (!self || !self->visible_) return;
        // The delegate edits copies. If it clears the view, the previous source view is kept, but
        // the rectangle is taken as it stands.
        CGRect r = self->sourceRect_;
        rt::Ref<UIView> v = self->sourceView_.lock();
        if (auto* d = self->delegate()) d->popoverControllerWillRepositionPopoverToRect(self.get(), &r, &v);
        if (v) self->sourceView_ = v.get();
        self->sourceRect_ = r;
        self->layout();
      });
  presenter->presentViewController(host.get(), animated, nullptr);
  return true;
}

void UIPopoverController::stopObserving() {
  // Several paths end here for one showing, the destructor among them; the flag makes the later
  // calls do nothing.
  if (!observing_) return;
  observing_ = false;
  vor::NotificationCenter::defaultCenter().removeObserver(this);
}

void UIPopoverController::dismissPopoverAnimated(bool animated) {
  if (!visible_) return;
  visible_ = false;
  stopObserving();
  if (host_) host_->dismissViewControllerAnimated(animated, nullptr);
}

void UIPopoverController::layout() {
  rt::Ref<UIView> hostView = host_ ? host_->viewIfLoaded() : nullptr;
  rt::Ref<UIView> source = sourceView_.lock();
  if (!hostView || !content_) return;
  CGRect bounds = hostView->bounds();
  // With the source view gone, its last rectangle is read as window coordinates. A conversion that
  // gives a non-finite value is replaced below by an empty anchor at the centre of the bounds.
  CGRect a = source ? source->convertRectToView(sourceRect_, nullptr) : sourceRect_;
  if (!std::isfinite(a.origin.x) || !std::isfinite(a.origin.y) || !std::isfinite(a.size.width) ||
      !std::isfinite(a.size.height)) {
    a = CGRect{{CGRectGetMidX(bounds), CGRectGetMidY(bounds)}, {0, 0}};
  }
  const double m = kScreenMargin, arrow = kArrowLength;
  double left = bounds.origin.x + m, top = bounds.origin.y + m;
  double right = bounds.origin.x + bounds.size.width - m, bottom = bounds.origin.y + bounds.size.height - m;
  // The anchor itself, kept on the screen so a far-away anchor still gives a sane bubble.
  double ax0 = std::clamp(a.origin.x, left, right), ax1 = std::clamp(a.origin.x + a.size.width, left, right);
  double ay0 = std::clamp(a.origin.y, top, bottom), ay1 = std::clamp(a.origin.y + a.size.height, top, bottom);
  double midX = (ax0 + ax1) / 2, midY = (ay0 + ay1) / 2;
  double wantW = std::max(0.0, contentSize_.width), wantH = std::max(0.0, contentSize_.height);

  struct Side {
    UIPopoverArrowDirection arrow;
    double roomW, roomH;
  };
  // The order is the preference: the first permitted side with enough room wins. For an anchor
  // ending at y 701 in a 1024 high window, the room below is 1014 - 701 - 13 = 300.
  const Side sides[] = {
      {UIPopoverArrowDirectionUp, right - left, bottom - ay1 - arrow},
      {UIPopoverArrowDirectionDown, right - left, ay0 - arrow - top},
      {UIPopoverArrowDirectionLeft, right - ax1 - arrow, bottom - top},
      {UIPopoverArrowDirectionRight, ax0 - arrow - left, bottom - top},
  };
  const Side* chosen = nullptr;
  double bestArea = -1;
  for (const Side& s : sides) {
    if (!(permitted_ & s.arrow)) continue;
    double w = std::clamp(wantW, 0.0, std::max(0.0, s.roomW)), h = std::clamp(wantH, 0.0, std::max(0.0, s.roomH));
    if (w >= wantW && h >= wantH) {
      chosen = &s;
      break;
    }
    // Starting from -1 lets a side with no room at all still be chosen, and the strict comparison
    // keeps the earlier side on a tie.
    if (w * h > bestArea) {
      bestArea = w * h;
      chosen = &s;
    }
  }
  if (!chosen) chosen = &sides[0];
  double w = std::clamp(wantW, 0.0, std::max(0.0, chosen->roomW));
  double h = std::clamp(wantH, 0.0, std::max(0.0, chosen->roomH));
  double x = 0, y = 0;
  switch (chosen->arrow) {
    case UIPopoverArrowDirectionUp: x = midX - w / 2, y = ay1 + arrow; break;
    case UIPopoverArrowDirectionDown: x = midX - w / 2, y = ay0 - arrow - h; break;
    case UIPopoverArrowDirectionLeft: x = ax1 + arrow, y = midY - h / 2; break;
    default: x = ax0 - arrow - w, y = midY - h / 2; break;
  }
  // Slides the bubble along the anchor to stay within the margins; an x of -55 becomes 10. The
  // inner `max` keeps the upper bound from falling below the lower one, which `std::clamp`
  // requires.
  x = std::clamp(x, left, std::max(left, right - w));
  y = std::clamp(y, top, std::max(top, bottom - h));
  arrow_ = chosen->arrow;
  frame_ = CGRect{{x, y}, {w, h}};
  if (rt::Ref<UIView> v = content_->view()) {
    v->setAutoresizingMask(UIViewAutoresizingNone);
    // `frame_` is in window coordinates, while the content's frame is set in the host view's
    // space.
    v->setFrame(hostView->convertRectFromView(frame_, nullptr));
  }
}

vor::Result<void> UIPopoverController::simulateTapOutside() {
  if (!visible_ || !host_) return vor::Result<void>::failure(2, "the popover is not shown");
  // A refusal by the delegate still counts as success: the tap was delivered and the popover
  // stays.
  if (auto* d = delegate(); d && !d->popoverControllerShouldDismissPopover(this)) return {};
  visible_ = false;
  stopObserving();
  // The completion holds the popover, so it lives until the delegate has been told even if the
  // caller drops it meanwhile.
  rt::Ref<UIPopoverController> self(this);
  host_->dismissViewControllerAnimated(true, [self] {
    if (auto* d = self->delegate()) d->popoverControllerDidDismissPopover(self.get());
  });
  return {};
}

vor::Result<void> UIPopoverController::simulateTapOutsideOf(UIViewController* content) {
  // Climbs from the content through its parents, so a controller nested inside the content finds
  // the popover too.
  for (rt::Ref<UIViewController> c(content); c; c = c->parentViewController()) {
    if (auto host = rt::cast<UIPopoverHostController>(c)) {
      if (auto popover = host->popover.lock()) return popover->simulateTapOutside();
    }
  }
  return vor::Result<void>::failure(1, "not shown in a popover");
}
