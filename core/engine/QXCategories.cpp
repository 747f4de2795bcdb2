/*
 * Walks from the key window down to the controller in front, following presented controllers and
 * navigation stacks until neither leads further.
 */
#include "core/engine/QXCategories.h"

#include "platform/ui/UINavigationController.h"

rt::Ref<UIWindow> qx_getKeyWindow() {
  rt::Ref<UIApplication> app = UIApplication::sharedApplication();
  return app ? app->keyWindow() : nullptr;
}

rt::Ref<UIViewController> qx_findCurrentShowingViewController() {
  rt::Ref<UIWindow> window = qx_getKeyWindow();
  rt::Ref<UIViewController> vc = window ? window->rootViewController() : nullptr;
  while (vc) {
    // Presentation is tested first, so a modal shown over a navigation controller wins over that
    // controller's own top page.
    if (rt::Ref<UIViewController> presented = vc->presentedViewController()) {
      vc = presented;
    } else if (auto nav = rt::cast<UINavigationController>(vc); nav && nav->topViewController()) {
      vc = nav->topViewController();
    } else {
      break;
    }
  }
  return vc;
}

UIStatusBarStyle qx_getStatusBarStyle() {
  rt::Ref<UIApplication> app = UIApplication::sharedApplication();
  return app ? app->statusBarStyle() : UIStatusBarStyleDefault;
}
