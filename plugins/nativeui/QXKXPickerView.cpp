/*
 * Builds a bottom sheet with a wheel of several columns and reports what the user does through
 * three blocks. Data goes in through configPickerData, which creates the views on first use and
 * puts the wheel on the given rows; _show then slides the sheet in. Wheel turns update dataValue_,
 * and the two buttons, the backdrop and the simulated user all end in _cancel or _done. Those mark
 * the sheet answered, start the hide and call their block. animating_ and hideWanted_ keep the
 * show and hide animations from overlapping.
 */
#include "plugins/nativeui/QXKXPickerView.h"

#include "core/data/QXLocalizable.h"
#include "platform/foundation/NSValueReaders.h"
#include "platform/ui/TouchDriver.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UIWindow.h"
#include "plugins/nativeui/KXNativeUI.h"

RT_DEFINE(QXKXPickerView, UIView)

namespace {

// Without a key window the sheet takes its light colours.
bool darkAppearance() {
  rt::Ref<UIWindow> key = UIApplication::sharedApplication()->keyWindow();
  return key && key->overrideUserInterfaceStyle() == UIUserInterfaceStyleDark;
}

}  // namespace

// SimulatedUser and the wheel were both given this object's address, and the wheel may be held by
// others for longer, so both are told to forget it.
QXKXPickerView::~QXKXPickerView() {
  vor::SimulatedUser::dialogGone(this);
  if (picker_) {
    picker_->setDataSource(nullptr);
    picker_->setDelegate(nullptr);
  }
}

// The data must come first: it creates sheet_, which the animation in _show moves.
void QXKXPickerView::showWithData(const vor::Json* data) {
  configPickerData(data);
  _show();
}

// Fields that are missing or not arrays leave the earlier data as it was, so an update may carry
// just one of them. A range with even one column that is not an array is replaced as a whole by an
// empty one.
void QXKXPickerView::configPickerData(const vor::Json* data) {
  if (data && data->is_object()) {
    auto range = data->find("range");
    if (range != data->end() && range->is_array()) {
      bool columns = true;
      for (const auto& c : *range) columns = columns && c.is_array();
      dataRange_ = columns ? *range : vor::Json::array();
    }
    auto value = data->find("value");
    if (value != data->end() && value->is_array()) dataValue_ = *value;
  }
  if (!picker_) configPickerView();
  refreshPicker();
}

// Needs picker_, so configPickerView must have run. Each column without a value gets a 0 in
// dataValue_, which makes the confirmed answer cover all columns: range of 3 columns and value [4]
// give [4,0,0].
void QXKXPickerView::refreshPicker() {
  picker_->reloadAllComponents();
  for (size_t c = 0; c < dataRange_.size(); ++c) {
    int64_t v = 0;
    if (c < dataValue_.size()) {
      v = vor::ns::integerValue(dataValue_[c]);
    } else {
      dataValue_.insert(dataValue_.begin() + static_cast<std::ptrdiff_t>(c), 0);
    }
    auto rows = static_cast<int64_t>(dataRange_[c].size());
    // Just the wheel falls back to row 0; dataValue_ is left alone. With 3 rows and a value of 7
    // the wheel shows row 0, and "OK" without a turn answers 7.
    picker_->selectRow(v >= 0 && v < rows ? v : 0, static_cast<int64_t>(c), false);
  }
}

void QXKXPickerView::configPickerView() {
  CGRect screen = UIScreen::mainScreen()->bounds();
  double w = screen.size.width, h = screen.size.height;
  setFrame(screen);
  setBackgroundColor(UIColor::colorWithWhite(0, 0.4));
  // The recognizer and the buttons are owned by this view, directly or through the toolbar. Strong
  // references in their blocks would form a cycle and keep the sheet alive for good.
  rt::WeakRef<QXKXPickerView> weak(this);
  auto tap = rt::make<UITapGestureRecognizer>(this, [weak](UIGestureRecognizer*) {
    if (rt::Ref<QXKXPickerView> self = weak.lock()) self->_cancel();
  });
  addGestureRecognizer(tap.get());

  toolbar_ = rt::make<UIToolbar>(CGRectMake(0, 0, w, kToolbarHeight));
  auto fixed = [] {
    auto item = rt::make<UIBarButtonItem>(UIBarButtonSystemItemFixedSpace);
    item->setWidth(20);
    return item;
  };
  auto button = [&](const char* key, void (QXKXPickerView::*action)()) {
    return rt::make<UIBarButtonItem>(QXLocalizable::userLocalizedStringForKey(key), this, [weak, action] {
      if (rt::Ref<QXKXPickerView> self = weak.lock()) ((*self).*action)();
    });
  };
  toolbar_->setItems({fixed(), button("Cancel", &QXKXPickerView::_cancel),
                      rt::make<UIBarButtonItem>(UIBarButtonSystemItemFlexibleSpace),
                      button("OK", &QXKXPickerView::_done), fixed()});

  double inset = 0;
  if (rt::Ref<UIWindow> key = UIApplication::sharedApplication()->keyWindow()) inset = key->safeAreaInsets().bottom;
  // The bottom inset is added to the height so that the wheel is not squeezed by it: an inset of
  // 34 gives a sheet of 294, of which 44 is toolbar and 250 wheel. The sheet starts at y = h, just
  // below the screen.
  double sheetHeight = kSheetHeight + inset;
  sheet_ = rt::make<UIView>(CGRectMake(0, h, w, sheetHeight));
  sheet_->setBackgroundColor(UIColor::clearColor());
  picker_ = rt::make<UIPickerView>(CGRectMake(0, kToolbarHeight, w, sheetHeight - kToolbarHeight));
  picker_->setDataSource(this);
  picker_->setDelegate(this);
  picker_->setBackgroundColor(darkAppearance() ? UIColor::colorWithWhite(0, 0.9) : UIColor::colorWithWhite(1, 0.95));
  sheet_->addSubview(toolbar_.get());
  sheet_->addSubview(picker_.get());
  addSubview(sheet_.get());
}

// With no key window nothing is shown and no block is called.
void QXKXPickerView::_show() {
  rt::Ref<UIWindow> key = UIApplication::sharedApplication()->keyWindow();
  if (!key) return;
  key->endEditing(true);
  key->addSubview(this);
  if (animating_) return;
  animating_ = true;
  setHidden(false);
  setAlpha(0);
  vor::SimulatedUser::dialogShown(this, this);
  CGRect screen = UIScreen::mainScreen()->bounds();
  rt::WeakRef<QXKXPickerView> weak(this);
  // The first block uses the local `screen` by reference and so must run before this call returns.
  // The second runs later, when the view may be gone, and therefore holds it weakly.
  UIView::animateWithDuration(
      kAnimationDuration,
      [&] {
        CGRect f = sheet_->frame();
        f.origin.y = screen.size.height - f.size.height;
        sheet_->setFrame(f);
        setAlpha(1);
      },
      [weak](bool) {
        rt::Ref<QXKXPickerView> self = weak.lock();
        if (!self) return;
        self->animating_ = false;
        // Carries out a hide that was asked for while the sheet was still sliding in.
        if (self->hideWanted_) self->startHide();
      });
}

void QXKXPickerView::_hide() {
  hideWanted_ = true;
  if (animating_) return;  // hides when the running animation ends
  startHide();
}

void QXKXPickerView::startHide() {
  // A sheet that has already left its window has nothing to hide, so a late _hide does nothing.
  if (!superview() && !animating_) return;
  animating_ = true;
  CGRect screen = UIScreen::mainScreen()->bounds();
  rt::WeakRef<QXKXPickerView> weak(this);
  UIView::animateWithDuration(
      kAnimationDuration,
      [&] {
        CGRect f = sheet_->frame();
        f.origin.y = screen.size.height;
        sheet_->setFrame(f);
        setAlpha(0);
      },
      [weak](bool) {
        // The strong reference lasts to the end of the block: removeFromSuperview may drop the
        // last other one.
        rt::Ref<QXKXPickerView> self = weak.lock();
        if (!self) return;
        self->setHidden(true);
        self->animating_ = false;
        vor::SimulatedUser::dialogGone(self.get());
        self->removeFromSuperview();
      });
}

// The hide is asked for before the block is called, so code in the block already finds
// simulatedAnswered() true. A second tap while the sheet leaves finds answered_ set and calls
// nothing.
void QXKXPickerView::_cancel() {
  // One answer per sheet: its callbacks are not kept.
  bool first = !answered_;
  answered_ = true;
  _hide();
  if (first && cancelBlock) cancelBlock();
}

void QXKXPickerView::_done() {
  bool first = !answered_;
  answered_ = true;
  _hide();
  // The block gets a copy, so it can call updateData without changing the argument it is reading.
  if (first && confirmBlock) confirmBlock(vor::Json(dataValue_));
}

int64_t QXKXPickerView::numberOfComponentsInPickerView(UIPickerView*) { return static_cast<int64_t>(dataRange_.size()); }

int64_t QXKXPickerView::numberOfRowsInComponent(UIPickerView*, int64_t component) {
  if (component < 0 || static_cast<size_t>(component) >= dataRange_.size()) return 0;
  return static_cast<int64_t>(dataRange_[static_cast<size_t>(component)].size());
}

double QXKXPickerView::rowHeightForComponent(UIPickerView*, int64_t) { return 44; }

// A recycled label still has the look and text of its earlier row, so all of them are set again.
// Anything else offered for reuse is replaced by a new label, and a position outside the data
// gives an empty one.
rt::Ref<UIView> QXKXPickerView::viewForRow(UIPickerView*, int64_t row, int64_t component, UIView* reusing) {
  rt::Ref<UILabel> label(dynamic_cast<UILabel*>(reusing));
  if (!label) label = rt::make<UILabel>();
  label->setTextAlignment(NSTextAlignmentCenter);
  label->setTextColor(darkAppearance() ? UIColor::whiteColor() : UIColor::blackColor());
  std::string text;
  if (component >= 0 && static_cast<size_t>(component) < dataRange_.size()) {
    const vor::Json& column = dataRange_[static_cast<size_t>(component)];
    if (row >= 0 && static_cast<size_t>(row) < column.size()) text = KXNativeUI::textForm(column[static_cast<size_t>(row)]);
  }
  label->setText(text);
  return label;
}

// Pads with zeros up to the turned column: row 3 of column 2 on an empty dataValue_ gives [0,0,3].
void QXKXPickerView::didSelectRow(UIPickerView*, int64_t row, int64_t component) {
  if (component < 0) return;
  auto c = static_cast<size_t>(component);
  while (dataValue_.size() <= c) dataValue_.push_back(0);
  dataValue_[c] = row;
  if (changeBlock) changeBlock(vor::Json(dataValue_));
}

// The order is the index order simulateTap uses: 0 cancels, 1 confirms.
std::vector<std::string> QXKXPickerView::simulatedButtonTitles() const {
  return {QXLocalizable::userLocalizedStringForKey("Cancel"), QXLocalizable::userLocalizedStringForKey("OK")};
}

vor::Result<void> QXKXPickerView::simulateTap(int64_t index) {
  if (index == 0) {
    _cancel();
  } else if (index == 1) {
    _done();
  } else {
    return vor::Result<void>::failure(1, "the picker has no button " + std::to_string(index) + " (it has 2)");
  }
  return {};
}

vor::Result<void> QXKXPickerView::simulateCancel() {
  _cancel();
  return {};
}

// Aims halfway between the top of the screen and the sheet: with the sheet at y 506 the touch
// lands at y 253. A sheet that reaches the top leaves no backdrop to touch.
vor::Result<void> QXKXPickerView::simulateBackdropTap() {
  CGRect sheet = sheet_ ? sheet_->frame() : CGRect{};
  CGPoint above{bounds().size.width / 2, sheet.origin.y / 2};
  if (!sheet_ || sheet.origin.y <= 0 || !vor::TouchDriver().tap(this, above)) {
    return vor::Result<void>::failure(1, "the picker's backdrop cannot be touched");
  }
  return {};
}

vor::Result<void> QXKXPickerView::simulatePickRow(int64_t column, int64_t row) {
  // simulateSettle takes the row first, the reverse of this method's order.
  if (!picker_ || !picker_->simulateSettle(row, column)) {
    return vor::Result<void>::failure(1, "the picker has no row " + std::to_string(row) + " in column " +
                                             std::to_string(column));
  }
  return {};
}
