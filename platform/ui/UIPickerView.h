// A wheel of one or more columns ("components"), each a list of rows; one row per
// column is selected. Headless: the selected row of each column and two rows either side
// are drawn as row views in a strip per column, the selection band behind them.
//
// The data source and delegate are not owned; their owner clears them or outlives the
// picker. `simulateSettle` is the user turning column `component` until row `row`
// settles under the band: the row is selected and the delegate hears didSelect.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ui/UIView.h"

class UIPickerView;

class UIPickerViewDataSource {
 public:
  virtual ~UIPickerViewDataSource() = default;
  virtual int64_t numberOfComponentsInPickerView(UIPickerView* picker) = 0;
  virtual int64_t numberOfRowsInComponent(UIPickerView* picker, int64_t component) = 0;
};

class UIPickerViewDelegate {
 public:
  virtual ~UIPickerViewDelegate() = default;
  virtual double rowHeightForComponent(UIPickerView* picker, int64_t component) {
    (void)picker, (void)component;
    return 44;
  }
  // The view showing a row; `reusing` is a view the picker no longer shows (may be null).
  virtual rt::Ref<UIView> viewForRow(UIPickerView* picker, int64_t row, int64_t component, UIView* reusing) = 0;
  virtual void didSelectRow(UIPickerView* picker, int64_t row, int64_t component) {
    (void)picker, (void)row, (void)component;
  }
};

class UIPickerView : public UIView {
  RT_DECLARE(UIPickerView)

 public:
  UIPickerView() = default;
  explicit UIPickerView(CGRect frame) : UIView(frame) {}

  void setDataSource(UIPickerViewDataSource* source) { dataSource_ = source; }
  void setDelegate(UIPickerViewDelegate* delegate) { delegate_ = delegate; }
  int64_t numberOfComponents() const { return static_cast<int64_t>(selected_.size()); }
  int64_t numberOfRowsInComponent(int64_t component) const;
  // Asks the data source again; a selection past a column's new end goes to its last row.
  void reloadAllComponents();
  // Out-of-range rows or columns are ignored.
  void selectRow(int64_t row, int64_t component, bool animated);
  // -1 for a column that does not exist.
  int64_t selectedRowInComponent(int64_t component) const;
  // The row views shown for a column (the selected one and up to two either side).
  std::vector<rt::Ref<UIView>> rowViewsForTesting(int64_t component) const;

  // The user's hand; false when there is no such row.
  bool simulateSettle(int64_t row, int64_t component);

  void setFrame(CGRect frame) override;

 private:
  void rebuild();

  UIPickerViewDataSource* dataSource_ = nullptr;
  UIPickerViewDelegate* delegate_ = nullptr;
  std::vector<int64_t> rows_;
  std::vector<int64_t> selected_;
  std::vector<std::vector<rt::Ref<UIView>>> shown_;
  rt::Ref<UIView> band_;
};
