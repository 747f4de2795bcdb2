/*
 * Wraps titled items in buttons and places them in a row. layoutItems runs after each change of
 * items or frame: a first pass measures the buttons and fixed spaces, a second hands the remaining
 * width to the flexible spaces and sets the button frames.
 */
#include "platform/ui/UIToolbar.h"

#include <algorithm>

RT_DEFINE(UIBarButtonItem, rt::Object)
RT_DEFINE(UIToolbar, UIView)

UIBarButtonItem::UIBarButtonItem(std::string title, rt::Object* target, std::function<void()> action)
    : title_(std::move(title)) {
  button_ = UIButton::buttonWithType(UIButtonTypeSystem);
  button_->setTitle(title_, UIControlStateNormal);
  rt::WeakRef<rt::Object> weak(target);
  // A dead target and a null one both lock to null; this flag tells them apart, so only a dead one
  // silences the action.
  bool hasTarget = target != nullptr;
  button_->addTarget(
      nullptr,
      [weak, hasTarget, action = std::move(action)](UIControl*, UIEvent*) {
        rt::Ref<rt::Object> keep = weak.lock();
        if (hasTarget && !keep) return;
        if (action) action();
      },
      UIControlEventTouchUpInside);
}

UIToolbar::UIToolbar() : UIToolbar(CGRectZero) {}

UIToolbar::UIToolbar(CGRect frame) : UIView(frame) {
  setBackgroundColor(UIColor::colorWithWhite(0.97, 1));
}

void UIToolbar::setItems(std::vector<rt::Ref<UIBarButtonItem>> items) {
  for (const auto& item : items_) {
    // Done while items_ still names the old buttons. One that is also in the new list is added
    // back by layoutItems.
    if (item->button()) item->button()->removeFromSuperview();
  }
  items_ = std::move(items);
  layoutItems();
}

void UIToolbar::setFrame(CGRect frame) {
  UIView::setFrame(frame);
  layoutItems();
}

void UIToolbar::layoutItems() {
  CGRect b = bounds();
  const double buttonPad = 8;
  double fixed = 0;
  int flexible = 0;
  std::vector<double> widths;
  for (const auto& item : items_) {
    double w = 0;
    if (item->button()) {
      w = item->button()->sizeThatFits(CGSize{b.size.width, b.size.height}).width + 2 * buttonPad;
    } else if (!item->isFlexible()) {
      w = item->width();
    } else {
      ++flexible;
    }
    widths.push_back(w);
    fixed += w;
  }
  // A 320-point bar with 140 points taken and two flexible spaces gives each 90. When the items
  // overfill the bar the share is 0 and they run past the right edge.
  double share = flexible ? std::max(0.0, b.size.width - fixed) / flexible : 0;
  double x = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    const auto& item = items_[i];
    double w = item->isFlexible() ? share : widths[i];
    if (UIButton* button = item->button()) {
      button->setFrame(CGRectMake(x, 0, w, b.size.height));
      if (!button->superview()) addSubview(button);
    }
    x += w;
  }
}
