/*
 * Holds one shared device object whose settings can be changed and reset, and announces
 * orientation changes through the default notification center.
 */
#include "platform/ui/UIDevice.h"

#include <cstdlib>

#include "platform/foundation/NotificationCenter.h"

RT_DEFINE(UIDevice, rt::Object)

rt::Ref<UIDevice> UIDevice::currentDevice() {
  static const rt::Ref<UIDevice> device = rt::make<UIDevice>();
  return device;
}

// atoi stops at the first non-digit, so "14.0" gives 14, and text without a leading number gives
// 0.
int UIDevice::systemMajorVersion() const { return std::atoi(systemVersion_.c_str()); }

void UIDevice::setOrientation(UIDeviceOrientation orientation) {
  if (orientation == orientation_) return;
  // Stored before posting, so observers that read orientation() see the new value.
  orientation_ = orientation;
  vor::NotificationCenter::defaultCenter().post(UIDeviceOrientationDidChangeNotification, this);
}

// Writes the fields directly, so going back to portrait posts no notification.
void UIDevice::resetForTesting() {
  idiom_ = UIUserInterfaceIdiomPhone;
  orientation_ = UIDeviceOrientationPortrait;
  systemVersion_ = "14.0";
  hasHomeIndicator_ = true;
  generatingNotifications_ = 0;
}
