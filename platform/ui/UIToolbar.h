// A bar of items across the top or bottom of a view: fixed and flexible spaces and
// plain buttons with a title and an action. Items are laid out left to right; flexible
// spaces share what the rest leaves. A plain item shows as a system button, so the
// simulated finger (TouchDriver) taps it like any control.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/UIButton.h"
#include "platform/ui/UIView.h"

enum UIBarButtonSystemItem : int64_t {
  UIBarButtonSystemItemFlexibleSpace = 5,
  UIBarButtonSystemItemFixedSpace = 6,
};

class UIBarButtonItem : public rt::Object {
  RT_DECLARE(UIBarButtonItem)

 public:
  // initWithBarButtonSystemItem:target:action: for the two spaces.
  explicit UIBarButtonItem(UIBarButtonSystemItem space = UIBarButtonSystemItemFlexibleSpace) : space_(space) {}
  // initWithTitle:style:target:action: (plain style); the action runs while `target`
  // lives (null: always).
  UIBarButtonItem(std::string title, rt::Object* target, std::function<void()> action);

  bool isSpace() const { return !button_; }
  bool isFlexible() const { return !button_ && space_ == UIBarButtonSystemItemFlexibleSpace; }
  double width() const { return width_; }
  void setWidth(double w) { width_ = w; }
  const std::string& title() const { return title_; }
  // The button the item shows as (null for spaces).
  UIButton* button() const { return button_.get(); }

 private:
  UIBarButtonSystemItem space_ = UIBarButtonSystemItemFlexibleSpace;
  double width_ = 0;
  std::string title_;
  rt::Ref<UIButton> button_;
};

class UIToolbar : public UIView {
  RT_DECLARE(UIToolbar)

 public:
  UIToolbar();
  explicit UIToolbar(CGRect frame);

  const std::vector<rt::Ref<UIBarButtonItem>>& items() const { return items_; }
  void setItems(std::vector<rt::Ref<UIBarButtonItem>> items);
  void setFrame(CGRect frame) override;

 private:
  void layoutItems();
  std::vector<rt::Ref<UIBarButtonItem>> items_;
};
