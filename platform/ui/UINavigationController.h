// A stack of view controllers; the top one's view fills the navigation controller's
// view. The bar is a flag only (nothing is drawn for it).
//
// The stack changes at once when pushed or popped; the views and the appearance
// callbacks follow through the window's transitions (see UIViewController.h), so
// several pushes in one turn run one after another. Outside a window the views swap at
// once and no appearance callbacks run.
//
// Orientation: a navigation controller answers supportedInterfaceOrientations and
// shouldAutorotate with the process-wide rules when they are set (what a category on
// the class does on the platform; subclasses that answer themselves are not
// affected), else with the controller defaults.
//
// Threads: main thread only.
#pragma once

#include <functional>
#include <vector>

#include "platform/ui/UIViewController.h"

class UINavigationController : public UIViewController {
  RT_DECLARE(UINavigationController)

  UINavigationController();
  // initWithRootViewController:
  explicit UINavigationController(UIViewController* root);
  ~UINavigationController() override;

  const std::vector<rt::Ref<UIViewController>>& viewControllers() const { return stack_; }
  void setViewControllers(const std::vector<rt::Ref<UIViewController>>& controllers, bool animated);
  rt::Ref<UIViewController> topViewController() const;
  // The controller the top one presents, else the top one.
  rt::Ref<UIViewController> visibleViewController() const;

  // Pushing a controller that is already on the stack (or null) does nothing.
  void pushViewController(UIViewController* vc, bool animated);
  // Returns the popped controller; the root is never popped (null).
  rt::Ref<UIViewController> popViewControllerAnimated(bool animated);
  std::vector<rt::Ref<UIViewController>> popToRootViewControllerAnimated(bool animated);
  // Empty when `vc` is not on the stack.
  std::vector<rt::Ref<UIViewController>> popToViewController(UIViewController* vc, bool animated);

  bool isNavigationBarHidden() const { return navigationBarHidden_; }
  void setNavigationBarHidden(bool hidden) { navigationBarHidden_ = hidden; }
  void setNavigationBarHidden(bool hidden, bool animated) {
    (void)animated;
    navigationBarHidden_ = hidden;
  }

  void loadView() override;
  UIInterfaceOrientationMask supportedInterfaceOrientations() const override;
  bool shouldAutorotate() const override;
  // The top controller answers for the status bar and the home indicator.
  rt::Ref<UIViewController> childViewControllerForStatusBarStyle() const override { return topViewController(); }
  rt::Ref<UIViewController> childViewControllerForStatusBarHidden() const override { return topViewController(); }
  rt::Ref<UIViewController> childViewControllerForHomeIndicatorAutoHidden() const override {
    return topViewController();
  }

  struct OrientationRules {
    std::function<UIInterfaceOrientationMask(const UINavigationController&)> supportedInterfaceOrientations;
    std::function<bool(const UINavigationController&)> shouldAutorotate;
  };
  // Empty functions fall back to the defaults.
  static void setOrientationRules(OrientationRules rules);

 private:
  // Moves from the shown top to the new top (either may be null).
  void transition(rt::Ref<UIViewController> from, rt::Ref<UIViewController> to, bool animated,
                  std::vector<rt::Ref<UIViewController>> arriving, std::vector<rt::Ref<UIViewController>> leaving);

  std::vector<rt::Ref<UIViewController>> stack_;
  bool navigationBarHidden_ = false;
};
