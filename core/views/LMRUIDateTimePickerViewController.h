// The core's date and time picker: a title, a range, a preset and a mode, shown over a
// view at an anchor rectangle. It reports exactly once to its delegate: a chosen moment
// (`didSelectDate:`) or a cancel (`didCancleSelect`), each with the picker that
// reports, so a delegate with several pickers open tells their answers apart. Then it
// leaves the screen.
//
// Limits: in the date and time modes the chosen moment is kept inside the minimum and
// maximum (a moment outside is moved to the nearer end, as the wheel stops there); in
// the count-down mode the duration is 0 to 23:59 and the moment is the day of the
// picker's date at that time.
//
// While shown it is a dialog the simulated user can reach (UISimulatedUser.h): tap 0
// cancels, tap 1 ("Done") takes the date shown, pick a date, pick a time of day on the
// date shown, cancel. The delegate is held weakly (it must be a runtime object).
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/ui/UIGeometry.h"
#include "platform/ui/UISimulatedUser.h"
#include "platform/ui/UIViewController.h"

class LMRUIDateTimePickerViewController;

// The platform's date-picker modes.
enum UIDatePickerMode : int64_t {
  UIDatePickerModeTime = 0,
  UIDatePickerModeDate = 1,
  UIDatePickerModeDateAndTime = 2,
  UIDatePickerModeCountDownTimer = 3,
};

class LMRUIDateTimePickerViewControllerDelegate {
 public:
  virtual ~LMRUIDateTimePickerViewControllerDelegate() = default;
  // `date`: seconds since 1970.
  virtual void didSelectDate(double date, LMRUIDateTimePickerViewController* picker) = 0;
  virtual void didCancleSelect(LMRUIDateTimePickerViewController* picker) = 0;
};

class LMRUIDateTimePickerViewController : public UIViewController, public vor::SimulatedDialog {
  RT_DECLARE(LMRUIDateTimePickerViewController)

 public:
  LMRUIDateTimePickerViewController();
  ~LMRUIDateTimePickerViewController() override;

  LMRUIDateTimePickerViewControllerDelegate* pickDelegate() const;
  void setPickDelegate(LMRUIDateTimePickerViewControllerDelegate* delegate);

  const std::optional<std::string>& pickerTitle() const { return title_; }
  void setPickerTitle(std::optional<std::string> title) { title_ = std::move(title); }
  const std::optional<double>& minimumDate() const { return minimum_; }
  void setMinimumDate(std::optional<double> date) { minimum_ = date; }
  const std::optional<double>& maximumDate() const { return maximum_; }
  void setMaximumDate(std::optional<double> date) { maximum_ = date; }
  // The date as set; `shownDate` is what the wheels show (inside the limits).
  double date() const { return date_; }
  void setDate(double date) { date_ = date; }
  double shownDate() const;
  UIDatePickerMode datePickerMode() const { return mode_; }
  void setDatePickerMode(UIDatePickerMode mode) { mode_ = mode; }
  double countDownDuration() const { return countDown_; }
  void setCountDownDuration(double seconds);

  // "showFormRect:inView:": over `view` (the key window when null), pointing at `rect`.
  void showFormRect(CGRect rect, UIView* view);
  CGRect anchorRect() const { return anchor_; }
  // Leaves the screen without telling the delegate (its owner is going away).
  void dismissWithoutAnswer();
  bool isShown() const { return shown_; }

  void loadView() override;

  // vor::SimulatedDialog
  std::string simulatedKind() const override { return "datePicker"; }
  std::vector<std::string> simulatedButtonTitles() const override;
  vor::Result<void> simulateTap(int64_t index) override;
  vor::Result<void> simulateCancel() override;
  vor::Result<void> simulatePickDate(double when) override;
  vor::Result<void> simulatePickTime(int hour, int minute, int second) override;

 private:
  double clamp(double date) const;
  void finish(std::optional<double> chosen);

  rt::WeakRef<rt::Object> delegateOwner_;
  LMRUIDateTimePickerViewControllerDelegate* delegate_ = nullptr;
  std::optional<std::string> title_;
  std::optional<double> minimum_;
  std::optional<double> maximum_;
  double date_ = 0;
  UIDatePickerMode mode_ = UIDatePickerModeDateAndTime;
  double countDown_ = 0;
  CGRect anchor_{};
  bool shown_ = false;
};
