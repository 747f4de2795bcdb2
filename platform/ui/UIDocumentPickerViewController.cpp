/*
 * The simulated user's answers funnel into one private step, answer, which marks the picker
 * answered, withdraws it as a dialog, dismisses it and queues the delegate call. The dialog is
 * announced by presentationAsked and again by viewDidAppear, and withdrawn by viewWillDisappear,
 * answer and the destructor. The answered_ flag ties these together: once it is set, neither
 * announcement happens again.
 */
#include "platform/ui/UIDocumentPickerViewController.h"

#include "platform/foundation/Dispatch.h"

RT_DEFINE(UIDocumentPickerViewController, UIViewController)

UIDocumentPickerViewController::UIDocumentPickerViewController(std::vector<std::string> documentTypes,
                                                               UIDocumentPickerMode mode)
    : types_(std::move(documentTypes)), mode_(mode) {}

UIDocumentPickerViewController::~UIDocumentPickerViewController() { vor::SimulatedUser::dialogGone(this); }

// The raw delegate pointer is used only while owner can still be locked, so owner must be an
// object whose life covers the delegate's.
void UIDocumentPickerViewController::setDelegate(UIDocumentPickerDelegate* delegate, rt::Object* owner) {
  delegate_ = delegate;
  delegateOwner_ = rt::WeakRef<rt::Object>(owner);
}

void UIDocumentPickerViewController::presentationAsked() {
  if (!answered_) vor::SimulatedUser::dialogShown(this, this);
}

// On screen again once what covered it left: the user's to answer again.
void UIDocumentPickerViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  if (!answered_) vor::SimulatedUser::dialogShown(this, this);
}

void UIDocumentPickerViewController::viewWillDisappear(bool animated) {
  vor::SimulatedUser::dialogGone(this);
  UIViewController::viewWillDisappear(animated);
}

vor::Result<void> UIDocumentPickerViewController::answer(std::function<void(UIDocumentPickerDelegate*)> tell) {
  if (answered_) return vor::Result<void>::failure(2, "the document picker was already answered");
  // Set before the dismissal, so that an appearance callback from here on cannot announce the
  // picker again.
  answered_ = true;
  vor::SimulatedUser::dialogGone(this);
  dismissViewControllerAnimated(true, nullptr);
  rt::Ref<UIDocumentPickerViewController> self(this);
  // The delegate is looked up when the block runs, not when it is queued: one set in between is
  // the one told, and one whose owner has died is skipped. The block's own reference keeps the
  // picker alive until then.
  vor::mainQueue().async([self, tell = std::move(tell)] {
    rt::Ref<rt::Object> owner = self->delegateOwner_.lock();
    if (owner && self->delegate_) tell(self->delegate_);
  });
  return {};
}

vor::Result<void> UIDocumentPickerViewController::simulatePickDocuments(
    const std::optional<std::vector<std::string>>& urls) {
  // Refused before answer is reached, so the picker stays unanswered and can still take a valid
  // pick. An empty list passes and reaches the delegate as an empty list.
  if (urls && urls->size() > 1 && !multiple_) {
    return vor::Result<void>::failure(1, "the document picker takes one document (multiple selection is off)");
  }
  rt::Ref<UIDocumentPickerViewController> self(this);
  if (!urls) {
    return answer([self](UIDocumentPickerDelegate* d) { d->documentPickerDidPickDocumentAtURL(self.get(), std::nullopt); });
  }
  return answer([self, list = *urls](UIDocumentPickerDelegate* d) {
    d->documentPickerDidPickDocumentsAtURLs(self.get(), list);
  });
}

vor::Result<void> UIDocumentPickerViewController::simulateTap(int64_t index) {
  (void)index;
  return vor::Result<void>::failure(1, "the document picker has no buttons to tap (pick documents or cancel)");
}

vor::Result<void> UIDocumentPickerViewController::simulateCancel() {
  rt::Ref<UIDocumentPickerViewController> self(this);
  return answer([self](UIDocumentPickerDelegate* d) { d->documentPickerWasCancelled(self.get()); });
}
