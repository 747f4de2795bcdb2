// An input field drawn into a native view: a text field (`slaveView`) over a rectangle
// of the view, with its draw id.
//
// Styles (all optional): "value" (first text), "placeholder", "color",
// "backgroundColor", "borderColor", "borderWidth", "wid" (the web view it serves). A tap
// focuses it (the focus leaves any other field). Events go to the listeners of its native
// view (KXNativeView::fireEvent) as {"type", "id", "value", "wid"} under the event
// names "focus", "blur" and "input" (the text changed through `setText`).
//
// Threads: main thread only.
#pragma once

#include <string>

#include "platform/ui/UITextField.h"
#include "runtime/Json.h"

class KXNativeView;

class KXNVInputControl : public UIView {
  RT_DECLARE(KXNVInputControl)

  KXNVInputControl() = default;
  KXNVInputControl(std::string controlID, vor::Json style);

  const std::string& controlID() const { return controlID_; }
  const vor::Json& style() const { return style_; }
  UITextField* slaveView() const { return field_.get(); }

  bool hasFocus() const { return isFirstResponder(); }
  // Takes or gives up the focus, telling the page ("focus" / "blur") when it changes.
  void setFocus(bool focus);
  // Sets the text as the user typing it would: the page hears "input".
  void setText(const std::string& text);

  bool canBecomeFirstResponder() const override { return true; }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;
  void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
  void layoutSubviews() override;

 private:
  void notify(const char* event);

  std::string controlID_;
  vor::Json style_;
  rt::Ref<UITextField> field_;
};
