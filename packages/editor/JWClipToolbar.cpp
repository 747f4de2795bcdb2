/*
 * Lays out a row of titled buttons on a dark strip and funnels their taps into one callback, which
 * receives the enum value of the button hit. The constructor builds them through one factory and
 * places them from the frame it was given. The aspect-ratio button may not exist, so code that
 * touches it must accept null.
 */
#include "packages/editor/JWClipToolbar.h"

#include "packages/editor/JWEditorCategory.h"
#include "platform/ui/UIColor.h"

RT_DEFINE(JWClipToolbar, UIView)

JWClipToolbar::JWClipToolbar(CGRect frame, bool showsAspectRatio, std::function<void(Button)> tapped)
    : UIView(frame) {
  setBackgroundColor(UIColor::colorWithRed(0.13, 0.13, 0.13, 1));
  const double w = frame.size.width, h = frame.size.height;
  cancel_ = make("✕", kCancel, tapped);
  cancel_->setFrame({{10, 0}, {44, h}});
  rotate_ = make("⟳", kRotate, tapped);
  // At a width of 320, rotate spans 90 to 134, reset 138 to 198, the aspect-ratio button 204 to
  // 248 and confirm 266 to 310.
  rotate_->setFrame({{w / 2 - 70, 0}, {44, h}});
  reset_ = make("Reset", kReset, tapped);
  reset_->setFrame({{w / 2 - 22, 0}, {60, h}});
  confirm_ = make("✓", kConfirm, tapped);
  confirm_->setFrame({{w - 54, 0}, {44, h}});
  if (showsAspectRatio) {
    aspectRatio_ = make("▭", kAspectRatio, tapped);
    aspectRatio_->setFrame({{w / 2 + 44, 0}, {44, h}});
  }
  // Must follow the creation of reset_, which the setter dereferences; going through the setter
  // lets crop mode override the false.
  setEnableReset(false);
}

rt::Ref<UIButton> JWClipToolbar::make(const char* title, Button which, std::function<void(Button)> tapped) {
  auto b = UIButton::buttonWithType(UIButtonTypeCustom);
  b->setTitle(std::string(title), UIControlStateNormal);
  b->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
  // The lambda keeps its own copy of the callback and enum value, so the sender need not be
  // examined.
  b->addTarget(this, [tapped, which](UIControl*, UIEvent*) { tapped(which); }, UIControlEventTouchUpInside);
  addSubview(b.get());
  return b;
}

void JWClipToolbar::setSelectAspectRatio(bool selected) {
  selectAspectRatio_ = selected;
  if (aspectRatio_) aspectRatio_->setSelected(selected);
}

void JWClipToolbar::setEnableReset(bool enable) {
  if (JWEditorCategory::inCropMode()) enable = true;
  enableReset_ = enable;
  reset_->setEnabled(enable);
}

UIButton* JWClipToolbar::button(Button which) const {
  switch (which) {
    case kCancel: return cancel_.get();
    case kRotate: return rotate_.get();
    case kReset: return reset_.get();
    case kConfirm: return confirm_.get();
    case kAspectRatio: return aspectRatio_.get();
  }
  return nullptr;
}
