// The device's proximity sensor (the platform's UIDevice proximity properties, kept
// beside the device object rather than in it).
//
// Monitoring stays off when it is turned on on a device without the sensor. While it is
// on, a change of the state posts UIDeviceProximityStateDidChangeNotification on the
// default center (object: `UIDevice::currentDevice()`), on the calling thread; while it
// is off, changes are not posted and the state still follows the hardware.
//
// Threads: main thread only.
#pragma once

inline constexpr const char* UIDeviceProximityStateDidChangeNotification =
    "UIDeviceProximityStateDidChangeNotification";

class UIDeviceProximity {
 public:
  static UIDeviceProximity& current();

  void setProximityMonitoringEnabled(bool enabled);
  bool isProximityMonitoringEnabled() const { return monitoring_; }
  // Something is near the screen.
  bool proximityState() const { return near_; }

  // The hardware.
  bool hasProximitySensor() const { return hasSensor_; }
  void setHasProximitySensor(bool has);
  void setProximity(bool near);

  // A sensor, monitoring off, nothing near.
  void resetForTesting();

 private:
  bool hasSensor_ = true;
  bool monitoring_ = false;
  bool near_ = false;
};
