// How the platform's dialogs look: a dimmed screen with a rounded panel holding a
// title, a message, an optional text field and a column of buttons. Alerts, legacy
// alert views, action sheets and the core's alert and picker controllers all draw
// through it, so a snapshot of the window shows what the user would see.
//
// Placement: `Center` (an alert), `Top` / `Bottom` (a panel at that edge), `Sheet` (an
// action sheet: the panel at the bottom, its cancel button in a block of its own).
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIView.h"

class UIAlertPanelView : public UIView {
  RT_DECLARE(UIAlertPanelView)

 public:
  enum class Placement { Center, Top, Bottom, Sheet };
  // The platform's action styles: 0 default, 1 cancel, 2 destructive.
  struct Button {
    std::string title;
    int64_t style = 0;
  };

  UIAlertPanelView();
  explicit UIAlertPanelView(CGRect frame);

  void setContent(std::string title, std::string message, std::vector<Button> buttons, Placement placement);
  // A field shown under the message (null: none).
  void setTextField(rt::Ref<UITextField> field);

  const std::vector<rt::Ref<UIButton>>& buttonViews() const { return buttonViews_; }
  UIView* panel() const { return panel_.get(); }

  void layoutSubviews() override;

 private:
  rt::Ref<UIView> panel_;
  rt::Ref<UIView> cancelPanel_;
  rt::Ref<UILabel> titleLabel_;
  rt::Ref<UILabel> messageLabel_;
  rt::Ref<UITextField> field_;
  std::vector<Button> buttons_;
  std::vector<rt::Ref<UIButton>> buttonViews_;
  Placement placement_ = Placement::Center;
};
