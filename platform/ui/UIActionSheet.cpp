/*
 * The sheet holds the titles and the cancel and destructive indices, and copies them into a panel
 * filling it whenever they change. Showing registers it with the simulated user; a simulated tap
 * reports the click and then takes the ordinary dismissal path, which unregisters, detaches and
 * reports. The visible_ flag makes showing and dismissing each take effect once per showing.
 */
#include "platform/ui/UIActionSheet.h"

#include "platform/ui/UIScreen.h"

RT_DEFINE(UIActionSheet, UIView)

UIActionSheet::UIActionSheet()
    : UIView(UIScreen::mainScreen()->bounds()), panel_(rt::make<UIAlertPanelView>(bounds())) {
  panel_->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
  addSubview(panel_.get());
  refresh();
}

// Covers a sheet destroyed while still shown. It also runs for sheets never shown or already
// dismissed, so dialogGone must accept those.
UIActionSheet::~UIActionSheet() { vor::SimulatedUser::dialogGone(this); }

rt::Ref<UIActionSheet> UIActionSheet::sheetWithTitle(std::optional<std::string> title, UIActionSheetDelegate* delegate,
                                                     std::optional<std::string> cancelButtonTitle,
                                                     std::optional<std::string> destructiveButtonTitle,
                                                     const std::vector<std::string>& otherButtonTitles) {
  auto s = rt::make<UIActionSheet>();
  s->title_ = title.value_or("");
  s->setDelegate(delegate);
  // The order of adding decides the indices: "Delete", then "Copy" and "Share", then "Cancel" give
  // 0, 1, 2 and 3.
  if (destructiveButtonTitle) s->destructiveIndex_ = s->addButtonWithTitle(*destructiveButtonTitle);
  for (const auto& t : otherButtonTitles) s->addButtonWithTitle(t);
  if (cancelButtonTitle) s->cancelIndex_ = s->addButtonWithTitle(*cancelButtonTitle);
  // Adding a button refreshes the panel before its index is stored here, so without this last
  // refresh the cancel button would not be marked as such.
  s->refresh();
  return s;
}

// The raw pointer is handed out only while its owner is alive.
UIActionSheetDelegate* UIActionSheet::delegate() const { return delegateOwner_.lock() ? delegate_ : nullptr; }

void UIActionSheet::setDelegate(UIActionSheetDelegate* delegate) {
  // The delegate interface is not itself a runtime object, so the cast finds the object behind it
  // for the weak reference to follow. A delegate without one is dropped and reads as null.
  auto* owner = dynamic_cast<rt::Object*>(delegate);
  delegateOwner_ = owner;
  delegate_ = owner ? delegate : nullptr;
}

int64_t UIActionSheet::addButtonWithTitle(std::string title) {
  titles_.push_back(std::move(title));
  refresh();
  return static_cast<int64_t>(titles_.size()) - 1;
}

std::optional<std::string> UIActionSheet::buttonTitleAtIndex(int64_t index) const {
  if (index < 0 || index >= numberOfButtons()) return std::nullopt;
  return titles_[static_cast<size_t>(index)];
}

void UIActionSheet::setCancelButtonIndex(int64_t index) {
  cancelIndex_ = index;
  refresh();
}

void UIActionSheet::setDestructiveButtonIndex(int64_t index) {
  destructiveIndex_ = index;
  refresh();
}

void UIActionSheet::refresh() {
  std::vector<UIAlertPanelView::Button> buttons;
  for (size_t i = 0; i < titles_.size(); ++i) {
    auto idx = static_cast<int64_t>(i);
    // An index set as both counts as cancel; an index outside the titles marks no button.
    buttons.push_back({titles_[i], idx == cancelIndex_ ? 1 : idx == destructiveIndex_ ? 2 : 0});
  }
  panel_->setContent(title_, "", std::move(buttons), UIAlertPanelView::Placement::Sheet);
}

void UIActionSheet::showInView(UIView* view) {
  if (visible_) return;
  refresh();
  // Without a view the sheet is attached nowhere, yet it counts as shown and can be tapped and
  // dismissed.
  if (view) {
    setFrame(view->bounds());
    view->addSubview(this);
  }
  visible_ = true;
  vor::SimulatedUser::dialogShown(this, this);
}

void UIActionSheet::dismissWithClickedButtonIndex(int64_t index, bool animated) {
  (void)animated;
  if (!visible_) return;
  // Leaving the superview may release the last other reference, and the delegate is still called
  // after it.
  rt::Ref<UIActionSheet> self(this);
  // Cleared before the delegate is told, so a dismissal from inside its callback does nothing and
  // it can show the sheet again.
  visible_ = false;
  vor::SimulatedUser::dialogGone(this);
  removeFromSuperview();
  if (UIActionSheetDelegate* d = delegate()) d->actionSheetDidDismissWithButtonIndex(this, index);
}

vor::Result<void> UIActionSheet::simulateTap(int64_t index) {
  if (!visible_) return vor::Result<void>::failure(2, "the action sheet is not shown");
  if (index < 0 || index >= numberOfButtons()) {
    return vor::Result<void>::failure(1, "the action sheet has no button " + std::to_string(index) + " (it has " +
                                             std::to_string(numberOfButtons()) + ")");
  }
  // The click handler may release or dismiss the sheet. If it dismissed it, the call below returns
  // early and the delegate hears of one dismissal only.
  rt::Ref<UIActionSheet> self(this);
  if (UIActionSheetDelegate* d = delegate()) d->actionSheetClickedButtonAtIndex(this, index);
  dismissWithClickedButtonIndex(index, true);
  return {};
}

vor::Result<void> UIActionSheet::simulateCancel() {
  // The setter stores any number, so the range is checked here as well as the -1 for none.
  if (cancelIndex_ < 0 || cancelIndex_ >= numberOfButtons()) {
    return vor::Result<void>::failure(1, "the action sheet has no cancel button");
  }
  return simulateTap(cancelIndex_);
}
