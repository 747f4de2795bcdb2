/*
 * Gives navigation controllers their rotation rules through two free functions, which a static
 * initializer hands to UINavigationController. Both look up the core or top controller afresh on
 * each call, so they keep no state.
 */
#include "app/UINavigationControllerOrient.h"

#include "app/ViewController.h"
#include "core/app/LMRCore.h"

bool UINavigationController_Orient_shouldAutorotate(const UINavigationController&) {
  rt::Ref<LMRCore> core = LMRCore::Instance();
  // Without a core there is no lock, so rotation is allowed.
  return !(core && core->lockScreen());
}

UIInterfaceOrientationMask UINavigationController_Orient_supportedInterfaceOrientations(const UINavigationController& nav) {
  if (auto top = rt::cast<ViewController>(nav.topViewController())) return top->supportedInterfaceOrientations();
  return UIInterfaceOrientationMaskPortrait;
}

namespace {
// A category takes effect when the program is loaded.
const bool kInstalled = [] {
  UINavigationController::setOrientationRules(
      {&UINavigationController_Orient_supportedInterfaceOrientations, &UINavigationController_Orient_shouldAutorotate});
  return true;
}();
}  // namespace
