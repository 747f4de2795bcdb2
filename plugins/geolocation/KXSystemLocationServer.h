// The "system" provider: fixes from the platform's location manager, addresses from
// the platform's geocoder, coordinates as delivered (WGS-84, never converted).
//
// `startLocation` when not authorized (status 1 or 2) reports the code-1 error of
// domain "KXLocation" to the delegate before it returns and starts nothing. A platform
// failure stops the updates and reports code 2 "Unable to get location" (the
// platform's own error is not passed on). Status 0 counts as authorized: updates start,
// and the manager's first status report (right after it gets its delegate) asks the
// user, for "always" when `locationDescription` is 1, else "when in use".
//
// Threads: main thread. The provider owns its manager and detaches from it when it
// goes; a pending geocoding keeps the provider alive until it completes.
#pragma once

#include "platform/location/CLLocationManager.h"
#include "plugins/geolocation/KXLocationServer.h"

inline constexpr char KXLocationErrorDomain[] = "KXLocation";

class KXSystemLocationServer : public KXLocationServer, public CLLocationManagerDelegate {
  RT_DECLARE(KXSystemLocationServer)

  KXSystemLocationServer();
  ~KXSystemLocationServer() override;

  // null gives "wgs84"; a text equal to "wgs84" without regard to case is given back
  // as it is; anything else (other types, no value, not a text) gives nothing.
  std::optional<std::string> getSupportCoorType(const vor::Json* type) override;
  void startLocation(bool highAccuracy) override;
  void stopLocation() override;
  void reverseGeocodeLocation(CLLocation* location) override;

  // YES when the platform offers no status, or for status 0, 3 and 4.
  bool isAuthorized() const;
  bool locationStarted() const { return locationStarted_; }
  bool highAccuracyEnabled() const { return highAccuracyEnabled_; }
  CLLocationManager* locationManager() const { return locationManager_.get(); }

  // CLLocationManagerDelegate
  void locationManagerDidChangeAuthorizationStatus(CLLocationManager* manager, CLAuthorizationStatus status) override;
  void locationManagerDidUpdateLocations(CLLocationManager* manager,
                                         const std::vector<rt::Ref<CLLocation>>& locations) override;
  void locationManagerDidFailWithError(CLLocationManager* manager, NSError* error) override;

 private:
  void fail(rt::Ref<NSError> error);

  bool locationStarted_ = false;
  bool highAccuracyEnabled_ = false;
  rt::Ref<CLLocationManager> locationManager_;
};
