// The crop tool's toolbar: cancel, rotate, reset and confirm buttons, and the aspect-
// ratio button when the page allows one. Taps go to the page (its clip-toolbar handlers).
//
// Reset is enabled as the page says (`setEnableReset`), except in crop mode
// (JWEditorCategory), where it is enabled from the start and stays so.
//
// Threads: main thread only.
#pragma once

#include <functional>

#include "platform/ui/UIButton.h"
#include "platform/ui/UIView.h"

class JWClipToolbar : public UIView {
  RT_DECLARE(JWClipToolbar)

 public:
  enum Button { kCancel = 0, kRotate = 1, kReset = 2, kConfirm = 3, kAspectRatio = 4 };

  // `tapped` hears every button.
  JWClipToolbar(CGRect frame, bool showsAspectRatio, std::function<void(Button)> tapped);

  bool showsAspectRatioButton() const { return aspectRatio_ != nullptr; }
  bool selectAspectRatio() const { return selectAspectRatio_; }
  void setSelectAspectRatio(bool selected);
  bool enableReset() const { return enableReset_; }
  void setEnableReset(bool enable);
  UIButton* button(Button which) const;

 private:
  rt::Ref<UIButton> make(const char* title, Button which, std::function<void(Button)> tapped);

  rt::Ref<UIButton> cancel_, rotate_, reset_, confirm_, aspectRatio_;
  bool selectAspectRatio_ = false;
  bool enableReset_ = false;
};
