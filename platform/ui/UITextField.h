// A one-line text field: its text, placeholder and border, drawn as a label. There is
// no keyboard: text is set by code (the simulated user types through the dialog that
// holds the field).
//
// Threads: main thread only.
#pragma once

#include <string>

#include "platform/ui/UILabel.h"
#include "platform/ui/UIView.h"

class UITextField : public UIView {
  RT_DECLARE(UITextField)

  UITextField();
  explicit UITextField(CGRect frame);

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string placeholder);

  void layoutSubviews() override;

 private:
  void refresh();

  std::string text_;
  std::string placeholder_;
  rt::Ref<UILabel> label_;
};
