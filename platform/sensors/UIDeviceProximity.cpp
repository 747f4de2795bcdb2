/*
 * Tracks sensor, monitoring and near flags; only a flip of near while monitoring is on posts a
 * notification.
 */
#include "platform/sensors/UIDeviceProximity.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/UIDevice.h"

UIDeviceProximity& UIDeviceProximity::current() {
  static UIDeviceProximity* p = new UIDeviceProximity();
  return *p;
}

void UIDeviceProximity::setProximityMonitoringEnabled(bool enabled) { monitoring_ = enabled && hasSensor_; }

void UIDeviceProximity::setHasProximitySensor(bool has) {
  hasSensor_ = has;
  // Getting a sensor back does not turn monitoring on again.
  if (!has) monitoring_ = false;
}

void UIDeviceProximity::setProximity(bool near) {
  if (near == near_) return;
  // Stored before the post, so an observer that reads proximityState sees the new value.
  near_ = near;
  if (monitoring_) {
    vor::NotificationCenter::defaultCenter().post(UIDeviceProximityStateDidChangeNotification,
                                                  UIDevice::currentDevice().get());
  }
}

void UIDeviceProximity::resetForTesting() {
  hasSensor_ = true;
  monitoring_ = false;
  near_ = false;
}
