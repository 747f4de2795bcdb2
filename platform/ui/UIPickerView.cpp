/*
 * Keeps a row count and a selected row per column and turns them into row views around a centred
 * band. Reloading, selecting and resizing all end in `rebuild`, which reads the cached counts
 * rather than asking the data source again. Nothing is shown before the first reload, since until
 * then there are no columns.
 */
#include "platform/ui/UIPickerView.h"

#include <algorithm>

RT_DEFINE(UIPickerView, UIView)

int64_t UIPickerView::numberOfRowsInComponent(int64_t component) const {
  if (component < 0 || static_cast<size_t>(component) >= rows_.size()) return 0;
  return rows_[static_cast<size_t>(component)];
}

void UIPickerView::reloadAllComponents() {
  int64_t columns = dataSource_ ? std::max<int64_t>(0, dataSource_->numberOfComponentsInPickerView(this)) : 0;
  rows_.assign(static_cast<size_t>(columns), 0);
  // Surviving columns keep their selection and new ones start at row 0. The clamp below then fits
  // each to its new count: row 7 of a column now 5 long becomes row 4, and an empty column holds
  // 0.
  selected_.resize(static_cast<size_t>(columns), 0);
  for (int64_t c = 0; c < columns; ++c) {
    int64_t n = std::max<int64_t>(0, dataSource_->numberOfRowsInComponent(this, c));
    rows_[static_cast<size_t>(c)] = n;
    int64_t& s = selected_[static_cast<size_t>(c)];
    s = n == 0 ? 0 : std::clamp<int64_t>(s, 0, n - 1);
  }
  rebuild();
}

void UIPickerView::selectRow(int64_t row, int64_t component, bool animated) {
  (void)animated;
  if (row < 0 || row >= numberOfRowsInComponent(component)) return;
  selected_[static_cast<size_t>(component)] = row;
  rebuild();
}

int64_t UIPickerView::selectedRowInComponent(int64_t component) const {
  if (component < 0 || static_cast<size_t>(component) >= selected_.size()) return -1;
  return selected_[static_cast<size_t>(component)];
}

std::vector<rt::Ref<UIView>> UIPickerView::rowViewsForTesting(int64_t component) const {
  if (component < 0 || static_cast<size_t>(component) >= shown_.size()) return {};
  return shown_[static_cast<size_t>(component)];
}

bool UIPickerView::simulateSettle(int64_t row, int64_t component) {
  if (row < 0 || row >= numberOfRowsInComponent(component)) return false;
  selectRow(row, component, true);
  // Holds a reference across the callback, in which the delegate may let go of the picker.
  rt::Ref<UIPickerView> keep(this);
  if (delegate_) delegate_->didSelectRow(this, row, component);
  return true;
}

void UIPickerView::setFrame(CGRect frame) {
  UIView::setFrame(frame);
  rebuild();
}

void UIPickerView::rebuild() {
  // The old views stay referenced here after leaving the superview, so they can be offered to the
  // delegate again below.
  std::vector<std::vector<rt::Ref<UIView>>> old = std::move(shown_);
  shown_.assign(selected_.size(), {});
  for (auto& column : old) {
    for (auto& v : column) v->removeFromSuperview();
  }
  CGRect b = bounds();
  if (!band_) {
    band_ = rt::make<UIView>();
    band_->setBackgroundColor(UIColor::colorWithWhite(0.5, 0.15));
    band_->layer().setCornerRadius(8);
  }
  if (!delegate_ || selected_.empty()) {
    band_->removeFromSuperview();
    return;
  }
  double bandHeight = delegate_->rowHeightForComponent(this, 0);
  band_->setFrame(CGRectMake(8, (b.size.height - bandHeight) / 2, std::max(0.0, b.size.width - 16), bandHeight));
  if (!band_->superview()) addSubview(band_.get());
  double columnWidth = b.size.width / static_cast<double>(selected_.size());
  for (size_t c = 0; c < selected_.size(); ++c) {
    auto component = static_cast<int64_t>(c);
    double h = delegate_->rowHeightForComponent(this, component);
    // Written as a negation so that NaN falls back to 44 too, as well as zero and negative
    // heights.
    if (!(h > 0)) h = 44;
    size_t reuse = 0;
    std::vector<rt::Ref<UIView>>& pool = c < old.size() ? old[c] : shown_[c];
    for (int64_t r = selected_[c] - 2; r <= selected_[c] + 2; ++r) {
      if (r < 0 || r >= rows_[c]) continue;
      UIView* reusing = c < old.size() && reuse < pool.size() ? pool[reuse++].get() : nullptr;
      rt::Ref<UIView> v = delegate_->viewForRow(this, r, component, reusing);
      if (!v) continue;
      // Centres the selected row and offsets the others by whole rows: with height 216 and rows of
      // 44, the selected row starts at 86 and the next at 130.
      double y = b.size.height / 2 - h / 2 + static_cast<double>(r - selected_[c]) * h;
      v->setFrame(CGRectMake(columnWidth * static_cast<double>(c), y, columnWidth, h));
      v->setAlpha(r == selected_[c] ? 1.0 : 0.45);
      addSubview(v.get());
      shown_[c].push_back(v);
    }
  }
}
