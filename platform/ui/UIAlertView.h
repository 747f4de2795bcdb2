// The platform's legacy alert view: a title, a message, buttons added in order and,
// in the text-input styles, text fields; `show` puts it over the key window.
//
// A tap on button i calls the delegate's `alertView:clickedButtonAtIndex:`, then
// dismisses the view with that index; `dismissWithClickedButtonIndex:animated:` removes
// it and calls the delegate's `alertView:didDismissWithButtonIndex:`. The delegate is
// held weakly (it must be a runtime object).
//
// While shown it is a dialog the simulated user can reach (UISimulatedUser.h): tap n,
// cancel (the cancel button, when there is one), typed text into its first field.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIAlertPanelView.h"
#include "platform/ui/UISimulatedUser.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIView.h"

class UIAlertView;

enum UIAlertViewStyle : int64_t {
  UIAlertViewStyleDefault = 0,
  UIAlertViewStyleSecureTextInput = 1,
  UIAlertViewStylePlainTextInput = 2,
  UIAlertViewStyleLoginAndPasswordInput = 3,
};

class UIAlertViewDelegate {
 public:
  virtual ~UIAlertViewDelegate() = default;
  virtual void alertViewClickedButtonAtIndex(UIAlertView* view, int64_t index) { (void)view, (void)index; }
  virtual void alertViewDidDismissWithButtonIndex(UIAlertView* view, int64_t index) { (void)view, (void)index; }
};

class UIAlertView : public UIView, public vor::SimulatedDialog {
  RT_DECLARE(UIAlertView)

 public:
  UIAlertView();
  ~UIAlertView() override;

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  const std::string& message() const { return message_; }
  void setMessage(std::string message);

  // Null when the delegate is gone.
  UIAlertViewDelegate* delegate() const;
  void setDelegate(UIAlertViewDelegate* delegate);

  UIAlertViewStyle alertViewStyle() const { return style_; }
  void setAlertViewStyle(UIAlertViewStyle style);
  // Null when the style has no field at `index`.
  UITextField* textFieldAtIndex(int64_t index) const;

  int64_t addButtonWithTitle(std::string title);
  int64_t numberOfButtons() const { return static_cast<int64_t>(titles_.size()); }
  std::optional<std::string> buttonTitleAtIndex(int64_t index) const;
  int64_t cancelButtonIndex() const { return cancelIndex_; }
  void setCancelButtonIndex(int64_t index) { cancelIndex_ = index; }

  bool isVisible() const { return visible_; }
  void show();
  void dismissWithClickedButtonIndex(int64_t index, bool animated);

  // vor::SimulatedDialog
  std::string simulatedKind() const override { return "alert"; }
  std::vector<std::string> simulatedButtonTitles() const override { return titles_; }
  vor::Result<void> simulateTap(int64_t index) override;
  vor::Result<void> simulateCancel() override;
  vor::Result<void> simulateTypeText(const std::string& text) override;

 private:
  void refresh();

  std::string title_;
  std::string message_;
  rt::WeakRef<rt::Object> delegateOwner_;
  UIAlertViewDelegate* delegate_ = nullptr;
  UIAlertViewStyle style_ = UIAlertViewStyleDefault;
  std::vector<rt::Ref<UITextField>> fields_;
  std::vector<std::string> titles_;
  int64_t cancelIndex_ = -1;
  bool visible_ = false;
  rt::Ref<UIAlertPanelView> panel_;
};
