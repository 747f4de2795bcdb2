// The platform's legacy action sheet. Made with a title, a delegate, a cancel title, a
// destructive title (index 0 when given) and other titles (in order after it; the
// cancel title comes last); `addButtonWithTitle` appends and answers the new index.
// `showInView:` puts it over the view.
//
// A tap on button i calls the delegate's `actionSheet:clickedButtonAtIndex:`, then
// dismisses the sheet with that index; `dismissWithClickedButtonIndex:animated:` (also
// the page's or the code's own close, with any index) removes it and calls only the
// delegate's `actionSheet:didDismissWithButtonIndex:`. The delegate is held weakly (it
// must be a runtime object).
//
// While shown it is a dialog the simulated user can reach (UISimulatedUser.h): tap n
// (button index n), cancel (the cancel button, when there is one).
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIAlertPanelView.h"
#include "platform/ui/UISimulatedUser.h"
#include "platform/ui/UIView.h"

class UIActionSheet;

class UIActionSheetDelegate {
 public:
  virtual ~UIActionSheetDelegate() = default;
  virtual void actionSheetClickedButtonAtIndex(UIActionSheet* sheet, int64_t index) { (void)sheet, (void)index; }
  virtual void actionSheetDidDismissWithButtonIndex(UIActionSheet* sheet, int64_t index) {
    (void)sheet, (void)index;
  }
};

class UIActionSheet : public UIView, public vor::SimulatedDialog {
  RT_DECLARE(UIActionSheet)

 public:
  UIActionSheet();
  ~UIActionSheet() override;
  // "initWithTitle:delegate:cancelButtonTitle:destructiveButtonTitle:otherButtonTitles:".
  static rt::Ref<UIActionSheet> sheetWithTitle(std::optional<std::string> title, UIActionSheetDelegate* delegate,
                                               std::optional<std::string> cancelButtonTitle,
                                               std::optional<std::string> destructiveButtonTitle,
                                               const std::vector<std::string>& otherButtonTitles);

  const std::string& title() const { return title_; }
  UIActionSheetDelegate* delegate() const;
  void setDelegate(UIActionSheetDelegate* delegate);

  int64_t addButtonWithTitle(std::string title);
  int64_t numberOfButtons() const { return static_cast<int64_t>(titles_.size()); }
  std::optional<std::string> buttonTitleAtIndex(int64_t index) const;
  // -1 when there is none.
  int64_t cancelButtonIndex() const { return cancelIndex_; }
  void setCancelButtonIndex(int64_t index);
  int64_t destructiveButtonIndex() const { return destructiveIndex_; }
  void setDestructiveButtonIndex(int64_t index);

  bool isVisible() const { return visible_; }
  void showInView(UIView* view);
  void dismissWithClickedButtonIndex(int64_t index, bool animated);

  // vor::SimulatedDialog
  std::string simulatedKind() const override { return "actionSheet"; }
  std::vector<std::string> simulatedButtonTitles() const override { return titles_; }
  vor::Result<void> simulateTap(int64_t index) override;
  vor::Result<void> simulateCancel() override;

 private:
  void refresh();

  std::string title_;
  rt::WeakRef<rt::Object> delegateOwner_;
  UIActionSheetDelegate* delegate_ = nullptr;
  std::vector<std::string> titles_;
  int64_t cancelIndex_ = -1;
  int64_t destructiveIndex_ = -1;
  bool visible_ = false;
  rt::Ref<UIAlertPanelView> panel_;
};
