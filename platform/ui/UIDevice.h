// The device: interface idiom, orientation, operating-system version and whether it
// has a home indicator.
//
// Knobs (defaults: a phone with OS "14.0", a home indicator, portrait). Tests and the
// simulated hardware change them; `resetForTesting` restores the defaults.
//
// Threads: main thread only.
#pragma once

#include <string>

#include "platform/ui/UITypes.h"
#include "runtime/Class.h"

// Posted on the default center (object: the device) when the orientation changes.
inline constexpr const char* UIDeviceOrientationDidChangeNotification = "UIDeviceOrientationDidChangeNotification";

class UIDevice : public rt::Object {
  RT_DECLARE(UIDevice)

  static rt::Ref<UIDevice> currentDevice();

  UIUserInterfaceIdiom userInterfaceIdiom() const { return idiom_; }
  UIDeviceOrientation orientation() const { return orientation_; }
  const std::string& systemVersion() const { return systemVersion_; }
  // The leading number of systemVersion ("14.0" → 14).
  int systemMajorVersion() const;
  // Phones without a home button: rounded corners, a notch and a home indicator.
  bool hasHomeIndicator() const { return hasHomeIndicator_; }

  void beginGeneratingDeviceOrientationNotifications() { ++generatingNotifications_; }
  void endGeneratingDeviceOrientationNotifications() {
    if (generatingNotifications_ > 0) --generatingNotifications_;
  }
  bool isGeneratingDeviceOrientationNotifications() const { return generatingNotifications_ > 0; }

  // The simulated hardware turning the device. Posts the change notification when the
  // orientation differs (the platform posts it whether or not anyone began generating).
  void setOrientation(UIDeviceOrientation orientation);

  // The simulated hardware's kind (the device profile): a phone or a pad.
  void setUserInterfaceIdiom(UIUserInterfaceIdiom idiom) { idiom_ = idiom; }

  void setUserInterfaceIdiomForTesting(UIUserInterfaceIdiom idiom) { idiom_ = idiom; }
  void setSystemVersionForTesting(std::string version) { systemVersion_ = std::move(version); }
  void setHasHomeIndicatorForTesting(bool has) { hasHomeIndicator_ = has; }
  void resetForTesting();

 private:
  UIUserInterfaceIdiom idiom_ = UIUserInterfaceIdiomPhone;
  UIDeviceOrientation orientation_ = UIDeviceOrientationPortrait;
  std::string systemVersion_ = "14.0";
  bool hasHomeIndicator_ = true;
  int generatingNotifications_ = 0;
};
