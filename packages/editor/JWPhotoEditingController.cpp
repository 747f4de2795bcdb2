/*
 * Runs the photo page as a switch between two toolbars, with the clip toolbar's visibility as the
 * record of whether the crop tool is open. Real and simulated taps on the clip toolbar take the
 * same path through its callback to the page's handlers, which drive the editing view. Opening the
 * crop tool registers the page with the simulated user, and answered_ is cleared just before each
 * registration. Results reach a weakly held delegate.
 */
#include "packages/editor/JWPhotoEditingController.h"

#include "platform/ui/UIColor.h"
#include "platform/ui/UIWindow.h"

RT_DEFINE(JWPhotoEditingController, UIViewController)

JWPhotoEditingController::~JWPhotoEditingController() { vor::SimulatedUser::dialogGone(this); }

void JWPhotoEditingController::viewDidLoad() {
  UIViewController::viewDidLoad();
  rt::Ref<UIView> v = view();
  v->setBackgroundColor(UIColor::blackColor());
  CGRect b = v->bounds();
  editingView_ = rt::make<JWEditingView>(b);
  editingView_->setImage(editImage);
  v->addSubview(editingView_.get());
  // An override can already use the editing view here, but both toolbars are still null.
  configCustomNaviBar();
  CGRect bottom{{0, b.size.height - JWEditingView::kToolbarHeight}, {b.size.width, JWEditingView::kToolbarHeight}};
  editToolbar_ = rt::make<UIView>(bottom);
  editToolbar_->setBackgroundColor(UIColor::colorWithRed(0.13, 0.13, 0.13, 0.9));
  v->addSubview(editToolbar_.get());
  // The page owns the toolbar and the toolbar's buttons hold this callback, so a strong reference
  // would form a cycle.
  rt::WeakRef<JWPhotoEditingController> weak(this);
  clipToolbar_ = rt::make<JWClipToolbar>(bottom, clipToolbarCanAspectRatio(), [weak](JWClipToolbar::Button b) {
    rt::Ref<JWPhotoEditingController> self = weak.lock();
    if (!self) return;
    switch (b) {
      case JWClipToolbar::kCancel: return self->clipToolbarDidCancel();
      case JWClipToolbar::kConfirm: return self->clipToolbarDidFinish();
      case JWClipToolbar::kReset: return self->clipToolbarDidReset();
      case JWClipToolbar::kRotate: return self->editingView_->clippingView()->rotateClockwise(true);
      case JWClipToolbar::kAspectRatio: return self->clipToolbar_->setSelectAspectRatio(!self->clipToolbar_->selectAspectRatio());
    }
  });
  // Has to be hidden from the start, because isClipping() takes a visible clip toolbar to mean
  // that the crop tool is open.
  clipToolbar_->setHidden(true);
  v->addSubview(clipToolbar_.get());
}

void JWPhotoEditingController::viewWillDisappear(bool animated) {
  vor::SimulatedUser::dialogGone(this);
  UIViewController::viewWillDisappear(animated);
}

void JWPhotoEditingController::showClipMenu(bool animated) {
  editToolbar_->setHidden(true);
  clipToolbar_->setHidden(false);
  editingView_->setClipping(true, animated);
  // Read after clipping is turned on, since that step records an edit when there is a usable
  // image, and the edit is what canReset() looks for.
  clipToolbar_->setEnableReset(editingView_->canReset());
  answered_ = false;
  vor::SimulatedUser::dialogShown(this, this);
}

void JWPhotoEditingController::hideClipMenu() {
  vor::SimulatedUser::dialogGone(this);
  editingView_->setClipping(false, false);
  clipToolbar_->setHidden(true);
  editToolbar_->setHidden(false);
  if (offersEditToolbar() && view()->window()) {
    answered_ = false;
    // The clip toolbar is hidden by now, so the page registers as "photoEditor" with that mode's
    // buttons. A crop-only page does not get here and is left without a dialog.
    vor::SimulatedUser::dialogShown(this, this);
  }
}

void JWPhotoEditingController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  if (offersEditToolbar() && !isClipping()) {
    answered_ = false;
    vor::SimulatedUser::dialogShown(this, this);
  }
}

JWPhotoEditingControllerDelegate* JWPhotoEditingController::editingDelegate() const {
  rt::Ref<rt::Object> d = delegate.lock();
  // The delegate is stored as a plain rt::Object; one that does not implement the interface yields
  // null and hears nothing.
  return d ? dynamic_cast<JWPhotoEditingControllerDelegate*>(d.get()) : nullptr;
}

void JWPhotoEditingController::finishEditing() {
  // Still on screen while the edited image is made and the delegate takes it away: the
  // user's next line waits for it to leave rather than act on what it covers.
  answered_ = true;
  // The image arrives later through a queue; if the page is gone by then, the result is dropped.
  rt::WeakRef<JWPhotoEditingController> weak(this);
  editingView_->createEditedImage([weak](rt::Ref<UIImage> edited) {
    rt::Ref<JWPhotoEditingController> self = weak.lock();
    if (!self) return;
    // editingDelegate() returns a raw pointer that does not hold the object, so this reference
    // keeps it alive through the call.
    rt::Ref<rt::Object> keep = self->delegate.lock();
    if (auto* d = self->editingDelegate()) d->photoEditingControllerDidFinishPhotoEdit(self.get(), edited);
  });
}

void JWPhotoEditingController::userAnswered() {
  answered_ = true;
  vor::SimulatedUser::dialogGone(this);
}

void JWPhotoEditingController::cancelEditing() {
  vor::SimulatedUser::dialogGone(this);
  rt::Ref<rt::Object> keep = delegate.lock();
  if (auto* d = editingDelegate()) d->photoEditingControllerDidCancel(this);
}

std::vector<std::string> JWPhotoEditingController::simulatedButtonTitles() const {
  // The order must match the indexes that simulateTap() accepts.
  if (isClipping()) return {"cancel", "rotate", "reset", "confirm"};
  return {"cancel", "crop", "done"};
}

void JWPhotoEditingController::clipToolbarDidCancel() { hideClipMenu(); }

void JWPhotoEditingController::clipToolbarDidFinish() {
  // A turn still animating counts: its angle is already the clipping view's.
  editingView_->clippingDidChange();
  // Comes after the recording above, because it turns clipping off and clippingDidChange() would
  // then return before it records.
  hideClipMenu();
}

void JWPhotoEditingController::clipToolbarDidReset() {
  editingView_->reset();
  // The edit has just been dropped, so this passes false and only crop mode keeps the button
  // enabled.
  clipToolbar_->setEnableReset(editingView_->canReset());
  clipToolbar_->setSelectAspectRatio(false);
}

vor::Result<void> JWPhotoEditingController::simulateTap(int64_t index) {
  using R = vor::Result<void>;
  // Before viewDidLoad() there is no clip toolbar, so a tap falls through to the failure below.
  if (!isClipping() && offersEditToolbar() && clipToolbar_) {
    if (index < 0 || index > 2) return R::failure(1, "the editor has buttons 0 to 2");
    if (index == 0) cancelEditing();
    else if (index == 1) showClipMenu(true);
    else finishEditing();
    return {};
  }
  if (!isClipping()) return R::failure(1, "the crop tool is not open");
  if (index < 0 || index > 3) return R::failure(1, "the crop tool has buttons 0 to 3");
  // The index doubles as the enum value. The limit of 3 keeps out the aspect-ratio button, 4,
  // which may be null.
  UIButton* b = clipToolbar_->button(static_cast<JWClipToolbar::Button>(index));
  if (!b->isEnabled()) return R::failure(1, "that button is not enabled");
  b->sendActionsForControlEvents(UIControlEventTouchUpInside);
  return {};
}
