// A window: the root of a view tree shown on the screen, with a root view controller.
//
// A window made without a frame takes the main screen's bounds. Windows start visible
// (there is no screen to keep them off); `makeKeyAndVisible` makes one the key window.
// Installing a root view controller adds its view, sized to the window and resizing
// with it, and runs its appearance callbacks at once.
//
// Safe area: a window's insets are the device's (status bar, notch and home indicator
// for the interface orientation: 47/34 points portrait and 0/21 with 47 at the sides
// in landscape on a phone with a home indicator; a 20-point status bar otherwise)
// unless a test sets them with setSafeAreaInsets.
//
// Threads: main thread only.
#pragma once

#include <deque>
#include <functional>

#include "platform/ui/UIView.h"

class UIViewController;

class UIWindow : public UIView {
  RT_DECLARE(UIWindow)

  UIWindow();
  explicit UIWindow(CGRect frame);
  ~UIWindow() override;

  rt::Ref<UIViewController> rootViewController() const;
  // The old root's view leaves (disappearing), the new one's enters (appearing).
  void setRootViewController(UIViewController* vc);

  void makeKeyAndVisible();
  void makeKeyWindow();
  bool isKeyWindow() const;
  virtual void becomeKeyWindow() {}
  virtual void resignKeyWindow() {}

  double windowLevel() const { return windowLevel_; }
  void setWindowLevel(double level);

  // Controller transitions of this window run one at a time: `step` runs when the ones
  // before it called their `done`.
  void enqueueTransition(std::function<void(std::function<void()> done)> step);
  // Transitions queued behind the one running.
  size_t pendingTransitionCount() const { return transitions_.size(); }
  // A transition runs or waits: what the window shows is still changing.
  bool isTransitioning() const { return transitionRunning_ || !transitions_.empty(); }

 protected:
  UIEdgeInsets computeSafeAreaInsets() const override;

 private:
  friend class UIApplication;
  bool isWindow() const override { return true; }
  // The device insets depend on the orientation and the status bar.
  void deviceInsetsMayHaveChanged() { updateSafeAreaInSubtree(); }
  void pumpTransitions();

  rt::Ref<UIViewController> root_;
  double windowLevel_ = 0;
  std::deque<std::function<void(std::function<void()>)>> transitions_;
  bool transitionRunning_ = false;
};
