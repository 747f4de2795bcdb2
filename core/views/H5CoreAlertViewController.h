// The core's alert with a vertical alignment: a title, a content text and buttons in a
// panel at the top (alignment 1), the bottom (2) or the centre (anything else) of the
// screen. Choosing a button tells the delegate (`alertViewController:clickedButtonAtIndex:`,
// 0-based) and nothing more: the delegate dismisses the controller. Without a delegate
// the controller dismisses itself. Only the first choice counts.
//
// From its presentation until it leaves it is a dialog the simulated user can reach
// (UISimulatedUser.h):
// tap n. It has no cancel button. The delegate is held weakly (a runtime object).
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UISimulatedUser.h"
#include "platform/ui/UIViewController.h"

class H5CoreAlertViewController;

class H5CoreAlertViewControllerDelegate {
 public:
  virtual ~H5CoreAlertViewControllerDelegate() = default;
  virtual void alertViewControllerClickedButtonAtIndex(H5CoreAlertViewController* controller, int64_t index) = 0;
};

class H5CoreAlertViewController : public UIViewController, public vor::SimulatedDialog {
  RT_DECLARE(H5CoreAlertViewController)

 public:
  H5CoreAlertViewController() = default;
  ~H5CoreAlertViewController() override;
  // "initWithTitle:withContent:withButtons:withVerticalAlign:".
  H5CoreAlertViewController(std::optional<std::string> title, std::optional<std::string> content,
                            std::vector<std::string> buttons, int64_t verticalAlign);

  const std::optional<std::string>& alertTitle() const { return title_; }
  const std::optional<std::string>& content() const { return content_; }
  const std::vector<std::string>& buttons() const { return buttons_; }
  int64_t verticalAlign() const { return align_; }

  H5CoreAlertViewControllerDelegate* delegate() const;
  void setDelegate(H5CoreAlertViewControllerDelegate* delegate);

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // vor::SimulatedDialog
  std::string simulatedKind() const override { return "alert"; }
  std::vector<std::string> simulatedButtonTitles() const override { return buttons_; }
  vor::Result<void> simulateTap(int64_t index) override;
  vor::Result<void> simulateCancel() override;
  bool simulatedAnswered() const override { return chosen_; }

 private:
  std::optional<std::string> title_;
  std::optional<std::string> content_;
  std::vector<std::string> buttons_;
  int64_t align_ = 0;
  rt::WeakRef<rt::Object> delegateOwner_;
  H5CoreAlertViewControllerDelegate* delegate_ = nullptr;
  bool chosen_ = false;
  bool gone_ = false;
};
