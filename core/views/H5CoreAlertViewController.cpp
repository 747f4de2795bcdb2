/*
 * Shows a panel built from the texts and buttons given at construction and turns a simulated tap
 * into one delegate call. The appearance callbacks offer the controller to vor::SimulatedUser and
 * withdraw it. chosen_ and gone_ only go from false to true, and either one bars a later tap.
 */
#include "core/views/H5CoreAlertViewController.h"

#include "platform/ui/UIAlertPanelView.h"
#include "platform/ui/UIScreen.h"

RT_DEFINE(H5CoreAlertViewController, UIViewController)

H5CoreAlertViewController::H5CoreAlertViewController(std::optional<std::string> title,
                                                     std::optional<std::string> content,
                                                     std::vector<std::string> buttons, int64_t verticalAlign)
    : title_(std::move(title)), content_(std::move(content)), buttons_(std::move(buttons)), align_(verticalAlign) {}

H5CoreAlertViewController::~H5CoreAlertViewController() { vor::SimulatedUser::dialogGone(this); }

H5CoreAlertViewControllerDelegate* H5CoreAlertViewController::delegate() const {
  // The raw pointer is handed out only while its owner lives; after that simulateTap sees no
  // delegate and dismisses the alert itself.
  return delegateOwner_.lock() ? delegate_ : nullptr;
}

void H5CoreAlertViewController::setDelegate(H5CoreAlertViewControllerDelegate* delegate) {
  // The weak reference needs a runtime object, so a delegate that is not an rt::Object is dropped
  // and counts as none.
  auto* owner = dynamic_cast<rt::Object*>(delegate);
  delegateOwner_ = owner;
  delegate_ = owner ? delegate : nullptr;
}

void H5CoreAlertViewController::loadView() {
  auto panel = rt::make<UIAlertPanelView>(UIScreen::mainScreen()->bounds());
  std::vector<UIAlertPanelView::Button> buttons;
  for (const auto& b : buttons_) buttons.push_back({b, 0});
  auto placement = align_ == 1   ? UIAlertPanelView::Placement::Top
                   : align_ == 2 ? UIAlertPanelView::Placement::Bottom
                                 : UIAlertPanelView::Placement::Center;
  panel->setContent(title_.value_or(""), content_.value_or(""), std::move(buttons), placement);
  setView(panel);
}

void H5CoreAlertViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // If a disappearance starts but does not finish, gone_ is still false and the dialog is offered
  // again.
  if (!chosen_ && !gone_) vor::SimulatedUser::dialogShown(this, this);
}

void H5CoreAlertViewController::viewWillDisappear(bool animated) {
  vor::SimulatedUser::dialogGone(this);
  UIViewController::viewWillDisappear(animated);
}

void H5CoreAlertViewController::viewDidDisappear(bool animated) {
  gone_ = true;
  UIViewController::viewDidDisappear(animated);
}

vor::Result<void> H5CoreAlertViewController::simulateTap(int64_t index) {
  if (chosen_) return vor::Result<void>::failure(2, "the alert was already answered");
  if (gone_) return vor::Result<void>::failure(2, "the alert is not shown");
  // The sign is tested before the cast, which would turn -1 into a huge index. With two buttons,
  // index 2 fails with code 1.
  if (index < 0 || static_cast<size_t>(index) >= buttons_.size()) {
    return vor::Result<void>::failure(1, "the alert has no button " + std::to_string(index) + " (it has " +
                                             std::to_string(buttons_.size()) + ")");
  }
  // Set before the delegate runs, so a tap made from inside the callback fails with code 2.
  chosen_ = true;
  vor::SimulatedUser::dialogGone(this);
  // Keeps the controller alive through the callback, in which the delegate may drop the last other
  // reference.
  rt::Ref<H5CoreAlertViewController> self(this);
  if (H5CoreAlertViewControllerDelegate* d = delegate()) {
    d->alertViewControllerClickedButtonAtIndex(this, index);
  } else {
    dismissViewControllerAnimated(false, nullptr);
  }
  return {};
}

vor::Result<void> H5CoreAlertViewController::simulateCancel() {
  return vor::Result<void>::failure(1, "the alert has no cancel button");
}
