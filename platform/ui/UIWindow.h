// A window: the root of a view tree that is shown on the screen.
//
// Threads: main thread only.
#pragma once

#include "platform/ui/UIView.h"

class UIWindow : public UIView {
  RT_DECLARE(UIWindow)

  UIWindow();
  explicit UIWindow(CGRect frame);
  ~UIWindow() override;

 private:
  bool isWindow() const override { return true; }
};
