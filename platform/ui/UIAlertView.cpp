/*
 * Keeps the model of a legacy alert (texts, button titles, fields, cancel index) and mirrors it
 * into a UIAlertPanelView that fills it. Setters that change what is drawn call refresh, which
 * pushes the whole model again. show attaches the view and registers it with the simulated user; a
 * simulated tap reports the click to the delegate and then goes through
 * dismissWithClickedButtonIndex. visible_ guards both ends, so repeated shows or dismissals do
 * nothing.
 */
#include "platform/ui/UIAlertView.h"

#include "platform/ui/UIApplication.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"

RT_DEFINE(UIAlertView, UIView)

UIAlertView::UIAlertView() : UIView(UIScreen::mainScreen()->bounds()), panel_(rt::make<UIAlertPanelView>(bounds())) {
  // Lets the panel follow when show resizes this view to the window.
  panel_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  addSubview(panel_.get());
  refresh();
}

UIAlertView::~UIAlertView() { vor::SimulatedUser::dialogGone(this); }

void UIAlertView::setTitle(std::string title) {
  title_ = std::move(title);
  refresh();
}

void UIAlertView::setMessage(std::string message) {
  message_ = std::move(message);
  refresh();
}

// delegate_ is a raw pointer, so it is handed out only while the weak reference to the same object
// still locks.
UIAlertViewDelegate* UIAlertView::delegate() const { return delegateOwner_.lock() ? delegate_ : nullptr; }

void UIAlertView::setDelegate(UIAlertViewDelegate* delegate) {
  // The weak reference needs an rt::Object. A delegate that is not one is dropped, and delegate()
  // then returns null.
  auto* owner = dynamic_cast<rt::Object*>(delegate);
  delegateOwner_ = owner;
  delegate_ = owner ? delegate : nullptr;
}

void UIAlertView::setAlertViewStyle(UIAlertViewStyle style) {
  style_ = style;
  size_t count = style == UIAlertViewStyleLoginAndPasswordInput ? 2 : style == UIAlertViewStyleDefault ? 0 : 1;
  // The fields are rebuilt even if the style is unchanged, so typed text is lost and pointers
  // obtained from textFieldAtIndex should be fetched again.
  fields_.clear();
  for (size_t i = 0; i < count; ++i) fields_.push_back(rt::make<UITextField>());
  refresh();
}

UITextField* UIAlertView::textFieldAtIndex(int64_t index) const {
  if (index < 0 || static_cast<size_t>(index) >= fields_.size()) return nullptr;
  return fields_[static_cast<size_t>(index)].get();
}

int64_t UIAlertView::addButtonWithTitle(std::string title) {
  titles_.push_back(std::move(title));
  refresh();
  // The first button gets 0, the next 1; the delegate callbacks and the cancel index use the same
  // numbers.
  return static_cast<int64_t>(titles_.size()) - 1;
}

std::optional<std::string> UIAlertView::buttonTitleAtIndex(int64_t index) const {
  if (index < 0 || index >= numberOfButtons()) return std::nullopt;
  return titles_[static_cast<size_t>(index)];
}

void UIAlertView::refresh() {
  std::vector<UIAlertPanelView::Button> buttons;
  for (size_t i = 0; i < titles_.size(); ++i) {
    // Style 1 marks the cancel button. With the default index of -1 no button matches and all are
    // drawn as default ones.
    buttons.push_back({titles_[i], static_cast<int64_t>(i) == cancelIndex_ ? 1 : 0});
  }
  panel_->setContent(title_, message_, std::move(buttons), UIAlertPanelView::Placement::Center);
  panel_->setTextField(fields_.empty() ? nullptr : fields_.front());
}

void UIAlertView::show() {
  if (visible_) return;
  rt::Ref<UIWindow> window = UIApplication::sharedApplication()->keyWindow();
  // setCancelButtonIndex only stores its value, so this refresh is what brings it into the panel.
  refresh();
  if (window) {
    setFrame(window->bounds());
    window->addSubview(this);
  }
  // Set even without a key window: the alert is then not drawn, but it can still be answered.
  visible_ = true;
  vor::SimulatedUser::dialogShown(this, this);
}

void UIAlertView::dismissWithClickedButtonIndex(int64_t index, bool animated) {
  (void)animated;
  if (!visible_) return;
  // Removal from the superview may drop the last other reference, and the delegate still needs a
  // live view.
  rt::Ref<UIAlertView> self(this);
  // Cleared before the delegate is called, so a nested dismissal returns at once and the delegate
  // may show the alert again.
  visible_ = false;
  vor::SimulatedUser::dialogGone(this);
  removeFromSuperview();
  if (UIAlertViewDelegate* d = delegate()) d->alertViewDidDismissWithButtonIndex(this, index);
}

vor::Result<void> UIAlertView::simulateTap(int64_t index) {
  if (!visible_) return vor::Result<void>::failure(2, "the alert is not shown");
  if (index < 0 || index >= numberOfButtons()) {
    return vor::Result<void>::failure(1, "the alert has no button " + std::to_string(index) + " (it has " +
                                             std::to_string(numberOfButtons()) + ")");
  }
  rt::Ref<UIAlertView> self(this);
  if (UIAlertViewDelegate* d = delegate()) d->alertViewClickedButtonAtIndex(this, index);
  // If the delegate already dismissed the alert from its click callback, this call finds visible_
  // false and no second dismissal is reported.
  dismissWithClickedButtonIndex(index, true);
  return {};
}

vor::Result<void> UIAlertView::simulateCancel() {
  // Checked here so that an unset index is reported as a missing cancel button, not as button -1.
  if (cancelIndex_ < 0 || cancelIndex_ >= numberOfButtons()) {
    return vor::Result<void>::failure(1, "the alert has no cancel button");
  }
  return simulateTap(cancelIndex_);
}

vor::Result<void> UIAlertView::simulateTypeText(const std::string& text) {
  if (fields_.empty()) return vor::SimulatedDialog::simulateTypeText(text);
  fields_.front()->setText(text);
  return {};
}
