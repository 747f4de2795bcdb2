/*
 * Builds alerts and action sheets from a title, a message, actions and fields, draws them through
 * UIAlertPanelView and lets a simulated user answer them. Callers add actions and fields first;
 * loadView then copies them into the panel and viewWillAppear registers the dialog. A position in
 * actions_ is the button number throughout, from the drawn panel to simulateTap. Taps and cancels
 * end in choose, which marks the dialog answered, dismisses it and runs the handler. chosen_ and
 * gone_ are set but not cleared here, so an instance serves for one answer.
 */
#include "platform/ui/UIAlertController.h"

#include "platform/ui/UIAlertPanelView.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIScreen.h"

RT_DEFINE(UIAlertAction, rt::Object)
RT_DEFINE(UIPopoverPresentationController, rt::Object)
RT_DEFINE(UIAlertController, UIViewController)

rt::Ref<UIAlertAction> UIAlertAction::actionWithTitle(std::optional<std::string> title, UIAlertActionStyle style,
                                                      Handler handler) {
  auto a = rt::make<UIAlertAction>();
  a->title_ = std::move(title);
  a->style_ = style;
  a->handler_ = std::move(handler);
  return a;
}

// Covers a controller destroyed without viewWillDisappear having run, so the simulated user is not
// left holding a pointer to it.
UIAlertController::~UIAlertController() { vor::SimulatedUser::dialogGone(this); }

rt::Ref<UIAlertController> UIAlertController::alertControllerWithTitle(std::optional<std::string> title,
                                                                       std::optional<std::string> message,
                                                                       UIAlertControllerStyle style) {
  auto c = rt::make<UIAlertController>();
  c->alertTitle_ = std::move(title);
  c->message_ = std::move(message);
  c->style_ = style;
  // This style leaves the presenting controller's view in place, so the panel's translucent
  // background dims it instead of replacing it.
  c->setModalPresentationStyle(UIModalPresentationOverFullScreen);
  return c;
}

void UIAlertController::addAction(rt::Ref<UIAlertAction> action) {
  if (!action) return;
  if (action->style() == UIAlertActionStyleCancel) {
    // A second cancel action is dropped silently, which leaves simulateCancel a single candidate.
    for (const auto& a : actions_) {
      if (a->style() == UIAlertActionStyleCancel) return;
    }
  }
  actions_.push_back(std::move(action));
}

void UIAlertController::addTextFieldWithConfigurationHandler(const std::function<void(UITextField*)>& configure) {
  if (style_ != UIAlertControllerStyleAlert) return;
  auto field = rt::make<UITextField>();
  // The handler runs before the field is stored, so textFields() does not list the new field yet.
  if (configure) configure(field.get());
  textFields_.push_back(std::move(field));
}

UIPopoverPresentationController* UIAlertController::popoverPresentationController() {
  if (style_ != UIAlertControllerStyleActionSheet) return nullptr;
  if (UIDevice::currentDevice()->userInterfaceIdiom() != UIUserInterfaceIdiomPad) return nullptr;
  // Created on first request and then kept. Its existence also changes simulateCancel: a sheet
  // without a cancel action can be closed only if this was requested.
  if (!popover_) popover_ = rt::make<UIPopoverPresentationController>();
  return popover_.get();
}

void UIAlertController::loadView() {
  auto panel = rt::make<UIAlertPanelView>(UIScreen::mainScreen()->bounds());
  std::vector<UIAlertPanelView::Button> buttons;
  // An untitled action still gets a button, with empty text, so button i stays action i. The panel
  // holds copies, so actions must be added before the view loads to be drawn.
  for (const auto& a : actions_) buttons.push_back({a->title().value_or(""), a->style()});
  bool sheet = style_ == UIAlertControllerStyleActionSheet;
  panel->setContent(alertTitle_.value_or(""), message_.value_or(""), std::move(buttons),
                    sheet ? UIAlertPanelView::Placement::Sheet : UIAlertPanelView::Placement::Center);
  if (!textFields_.empty()) panel->setTextField(textFields_.front());
  setView(panel);
}

void UIAlertController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  // A dialog can be answered after its presentation but before it appears; the flags keep a late
  // appearance from registering it again.
  if (!chosen_ && !gone_) vor::SimulatedUser::dialogShown(this, this);
}

void UIAlertController::viewDidDisappear(bool animated) {
  gone_ = true;
  UIViewController::viewDidDisappear(animated);
}

void UIAlertController::viewWillDisappear(bool animated) {
  vor::SimulatedUser::dialogGone(this);
  UIViewController::viewWillDisappear(animated);
}

std::string UIAlertController::simulatedKind() const {
  return style_ == UIAlertControllerStyleActionSheet ? "actionSheet" : "alert";
}

std::vector<std::string> UIAlertController::simulatedButtonTitles() const {
  std::vector<std::string> titles;
  for (const auto& a : actions_) titles.push_back(a->title().value_or(""));
  return titles;
}

// A null action means closing without a choice. chosen_ is set first so that a nested tap is
// refused, and the two references keep controller and action alive while dismissal drops other
// owners.
void UIAlertController::choose(UIAlertAction* action) {
  chosen_ = true;
  vor::SimulatedUser::dialogGone(this);
  rt::Ref<UIAlertController> self(this);
  rt::Ref<UIAlertAction> keep(action);
  dismissViewControllerAnimated(false, nullptr);
  if (keep && keep->handler_) {
    // Moving the handler out and clearing the member makes a second run impossible, and whatever
    // the handler captured is released when this block ends.
    UIAlertAction::Handler handler = std::move(keep->handler_);
    keep->handler_ = nullptr;
    handler(keep.get());
  }
}

vor::Result<void> UIAlertController::simulateTap(int64_t index) {
  // Code 2 means the dialog can no longer be answered, code 1 that the request does not fit it.
  // With two actions, index 2 fails with code 1 because valid indexes are 0 and 1.
  if (chosen_ || isBeingDismissed()) return vor::Result<void>::failure(2, "the " + simulatedKind() + " was already answered");
  if (gone_) return vor::Result<void>::failure(2, "the " + simulatedKind() + " is not shown");
  if (index < 0 || static_cast<size_t>(index) >= actions_.size()) {
    return vor::Result<void>::failure(1, "the " + simulatedKind() + " has no button " + std::to_string(index) +
                                             " (it has " + std::to_string(actions_.size()) + ")");
  }
  choose(actions_[static_cast<size_t>(index)].get());
  return {};
}

vor::Result<void> UIAlertController::simulateCancel() {
  if (chosen_ || isBeingDismissed()) return vor::Result<void>::failure(2, "the " + simulatedKind() + " was already answered");
  if (gone_) return vor::Result<void>::failure(2, "the " + simulatedKind() + " is not shown");
  for (const auto& a : actions_) {
    if (a->style() == UIAlertActionStyleCancel) {
      choose(a.get());
      return {};
    }
  }
  // Tapping outside a popover closes it without an action.
  if (popover_) {
    choose(nullptr);
    return {};
  }
  return vor::Result<void>::failure(1, "the " + simulatedKind() + " has no cancel button");
}

vor::Result<void> UIAlertController::simulateTypeText(const std::string& text) {
  if (chosen_) return vor::Result<void>::failure(2, "the " + simulatedKind() + " was already answered");
  if (textFields_.empty()) return vor::SimulatedDialog::simulateTypeText(text);
  // Replaces the field's whole text rather than appending to it.
  textFields_.front()->setText(text);
  return {};
}
