// The platform's alert controller: an alert (title, message, text fields, actions) or an
// action sheet, presented like any controller. Choosing an action dismisses the
// controller (without animation, so a dialog the page shows next is not held back) and
// then calls the action's handler with the action; each action's handler
// runs at most once, and once one action was chosen no other can be.
//
// Action sheets get a popover presentation controller on large screens (the device's
// idiom is a pad); elsewhere `popoverPresentationController` is null.
//
// From its presentation (QXCoreAlertManager registers the dialogs it presents, see
// UISimulatedUser.h) or its appearance until it is dismissed, the controller is a
// dialog the simulated user can reach (UISimulatedUser.h): tap n taps the n-th action
// in the order they were added; cancel taps the cancel-style action (a popover sheet
// without one is dismissed with no handler called); typed text goes to the first text
// field.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UISimulatedUser.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIViewController.h"

enum UIAlertControllerStyle : int64_t {
  UIAlertControllerStyleActionSheet = 0,
  UIAlertControllerStyleAlert = 1,
};

enum UIAlertActionStyle : int64_t {
  UIAlertActionStyleDefault = 0,
  UIAlertActionStyleCancel = 1,
  UIAlertActionStyleDestructive = 2,
};

enum UIPopoverArrowDirection : uint64_t {
  UIPopoverArrowDirectionUp = 1,
  UIPopoverArrowDirectionDown = 2,
  UIPopoverArrowDirectionLeft = 4,
  UIPopoverArrowDirectionRight = 8,
  UIPopoverArrowDirectionAny = 15,
};

class UIAlertAction : public rt::Object {
  RT_DECLARE(UIAlertAction)

 public:
  using Handler = std::function<void(UIAlertAction*)>;
  UIAlertAction() = default;
  static rt::Ref<UIAlertAction> actionWithTitle(std::optional<std::string> title, UIAlertActionStyle style,
                                                Handler handler);
  const std::optional<std::string>& title() const { return title_; }
  UIAlertActionStyle style() const { return style_; }

 private:
  friend class UIAlertController;
  std::optional<std::string> title_;
  UIAlertActionStyle style_ = UIAlertActionStyleDefault;
  Handler handler_;
};

// Where a popover points: a rectangle of a view (held weakly).
class UIPopoverPresentationController : public rt::Object {
  RT_DECLARE(UIPopoverPresentationController)

 public:
  UIPopoverPresentationController() = default;
  rt::Ref<UIView> sourceView() const { return sourceView_.lock(); }
  void setSourceView(UIView* view) { sourceView_ = view; }
  CGRect sourceRect() const { return sourceRect_; }
  void setSourceRect(CGRect rect) { sourceRect_ = rect; }
  uint64_t permittedArrowDirections() const { return arrows_; }
  void setPermittedArrowDirections(uint64_t arrows) { arrows_ = arrows; }

 private:
  rt::WeakRef<UIView> sourceView_;
  CGRect sourceRect_{};
  uint64_t arrows_ = UIPopoverArrowDirectionAny;
};

class UIAlertController : public UIViewController, public vor::SimulatedDialog {
  RT_DECLARE(UIAlertController)

 public:
  UIAlertController() = default;
  ~UIAlertController() override;
  static rt::Ref<UIAlertController> alertControllerWithTitle(std::optional<std::string> title,
                                                             std::optional<std::string> message,
                                                             UIAlertControllerStyle style);

  const std::optional<std::string>& alertTitle() const { return alertTitle_; }
  const std::optional<std::string>& message() const { return message_; }
  UIAlertControllerStyle preferredStyle() const { return style_; }

  // Alerts only: a second cancel-style action is refused (the platform raises).
  void addAction(rt::Ref<UIAlertAction> action);
  const std::vector<rt::Ref<UIAlertAction>>& actions() const { return actions_; }
  // Alerts only (ignored for action sheets).
  void addTextFieldWithConfigurationHandler(const std::function<void(UITextField*)>& configure);
  const std::vector<rt::Ref<UITextField>>& textFields() const { return textFields_; }

  UIPopoverPresentationController* popoverPresentationController();

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // vor::SimulatedDialog
  std::string simulatedKind() const override;
  std::vector<std::string> simulatedButtonTitles() const override;
  vor::Result<void> simulateTap(int64_t index) override;
  vor::Result<void> simulateCancel() override;
  vor::Result<void> simulateTypeText(const std::string& text) override;
  bool simulatedAnswered() const override { return chosen_; }
  void viewDidDisappear(bool animated) override;

 private:
  void choose(UIAlertAction* action);

  std::optional<std::string> alertTitle_;
  std::optional<std::string> message_;
  UIAlertControllerStyle style_ = UIAlertControllerStyleAlert;
  std::vector<rt::Ref<UIAlertAction>> actions_;
  std::vector<rt::Ref<UITextField>> textFields_;
  rt::Ref<UIPopoverPresentationController> popover_;
  bool chosen_ = false;
  bool gone_ = false;
};
