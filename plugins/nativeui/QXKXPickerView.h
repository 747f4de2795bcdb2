// The multi-column picker sheet: a dimmed backdrop over the key window with a sheet
// sliding up from the bottom (a toolbar with "Cancel" and "OK", the wheel below).
//
// Data: {"range": [[row values of column 0], ...], "value": [row numbers]}; either may
// be missing. Values are not clamped: a row number outside its column shows row 0 and
// is answered as given. Showing and hiding each animate for 0.35 s on the main run
// loop's clock; a hide asked for during an animation waits for it to end, so the sheet
// always leaves in the end and each of confirm and cancel reaches its block once.
//
// The simulated user (UISimulatedUser.h) sees it as kind "picker" with the buttons
// ["Cancel", "OK"] while it is on screen; `simulatePickRow` settles a wheel column.
//
// Threads: main thread only. The view is owned by the window it is shown in; it leaves
// it when the hide animation ends.
#pragma once

#include <functional>
#include <optional>

#include "platform/ui/UIPickerView.h"
#include "platform/ui/UISimulatedUser.h"
#include "platform/ui/UIToolbar.h"
#include "platform/ui/UIView.h"
#include "runtime/Json.h"

class QXKXPickerView : public UIView,
                       public UIPickerViewDataSource,
                       public UIPickerViewDelegate,
                       public vor::SimulatedDialog {
  RT_DECLARE(QXKXPickerView)

 public:
  static constexpr double kAnimationDuration = 0.35;
  static constexpr double kSheetHeight = 260;
  static constexpr double kToolbarHeight = 44;

  QXKXPickerView() = default;
  ~QXKXPickerView() override;

  UIView* pickerView() const { return sheet_.get(); }
  UIPickerView* picker() const { return picker_.get(); }
  UIToolbar* toolbar() const { return toolbar_.get(); }
  bool isAnimating() const { return animating_; }
  const vor::Json& dataRange() const { return dataRange_; }
  const vor::Json& dataValue() const { return dataValue_; }

  std::function<void(const vor::Json&)> confirmBlock;
  std::function<void(const vor::Json&)> changeBlock;
  std::function<void()> cancelBlock;

  void showWithData(const vor::Json* data);
  void updateData(const vor::Json* data) { configPickerData(data); }
  void configPickerData(const vor::Json* data);
  void refreshPicker();
  void configPickerView();
  void _show();
  void _hide();
  void _cancel();
  void _done();

  // --- wheel ------------------------------------------------------------------------
  int64_t numberOfComponentsInPickerView(UIPickerView* picker) override;
  int64_t numberOfRowsInComponent(UIPickerView* picker, int64_t component) override;
  double rowHeightForComponent(UIPickerView* picker, int64_t component) override;
  rt::Ref<UIView> viewForRow(UIPickerView* picker, int64_t row, int64_t component, UIView* reusing) override;
  void didSelectRow(UIPickerView* picker, int64_t row, int64_t component) override;

  // --- the simulated user -----------------------------------------------------------
  std::string simulatedKind() const override { return "picker"; }
  std::vector<std::string> simulatedButtonTitles() const override;
  vor::Result<void> simulateTap(int64_t index) override;
  vor::Result<void> simulateCancel() override;
  vor::Result<void> simulatePickRow(int64_t column, int64_t row) override;
  // A finger on the backdrop above the sheet, through the backdrop's tap recognizer.
  vor::Result<void> simulateBackdropTap() override;
  bool simulatedAnswered() const override { return hideWanted_; }

 private:
  void startHide();

  rt::Ref<UIView> sheet_;
  rt::Ref<UIPickerView> picker_;
  rt::Ref<UIToolbar> toolbar_;
  bool animating_ = false;
  // Asked to hide while an animation ran: the sheet hides when it ends.
  bool hideWanted_ = false;
  bool answered_ = false;
  vor::Json dataRange_ = vor::Json::array();
  vor::Json dataValue_ = vor::Json::array();
};
