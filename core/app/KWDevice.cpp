/*
 * Turns the status bar only when a core exists and its settings support the orientation, then
 * reads it back, so asking for the current orientation gives true even when refused.
 */
#include "core/app/KWDevice.h"

#include "core/app/LMRCore.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIApplication.h"

bool KWDevice::setDeviceInterfaceOrientation(int64_t orientation) {
  VOR_CHECK_MAIN_THREAD("KWDevice::setDeviceInterfaceOrientation");
  rt::Ref<UIApplication> app = UIApplication::sharedApplication();
  rt::Ref<LMRCore> core = LMRCore::Instance();
  if (core && core->settings()->supportsOrientation(orientation))
    app->setStatusBarOrientation(static_cast<UIInterfaceOrientation>(orientation));
  return app->statusBarOrientation() == orientation;
}
