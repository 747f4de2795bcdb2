// Test helpers for the location features: a clean location service, geocoder and
// device before and after each test, and small builders for fixes and placemarks.
// Header-only; for tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device/SimulatedDevice.h"
#include "platform/location/CLGeocoder.h"
#include "platform/location/CLLocationManager.h"
#include "platform/ui/UIDevice.h"

namespace vor::testing {

// Resets the stand-ins when made and when gone (the simulated device's feeds are
// removed, so fixes come only from the test).
class ScopedLocationStandIns {
 public:
  ScopedLocationStandIns() { reset(); }
  ~ScopedLocationStandIns() { reset(); }
  ScopedLocationStandIns(const ScopedLocationStandIns&) = delete;
  ScopedLocationStandIns& operator=(const ScopedLocationStandIns&) = delete;

 private:
  static void reset() {
    SimulatedDevice::stop();
    CLLocationService::shared().resetForTesting();
    CLGeocodingService::shared().resetForTesting();
    UIDevice::currentDevice()->resetForTesting();
  }
};

inline rt::Ref<CLLocation> fix(double lat, double lon, double hacc = 5, double vacc = 3, double speed = 1.5,
                               double course = 90, double alt = 30) {
  return rt::make<CLLocation>(CLLocationCoordinate2D{lat, lon}, alt, hacc, vacc, course, speed);
}

inline rt::Ref<CLPlacemark> placemark() {
  return CLPlacemark::fromJson(Json{{"name", "Alexanderplatz 1"},   {"thoroughfare", "Alexanderplatz"},
                                    {"subThoroughfare", "1"},       {"locality", "Berlin"},
                                    {"subLocality", "Mitte"},       {"administrativeArea", "Berlin"},
                                    {"postalCode", "10178"},        {"country", "Germany"}});
}

// The managers updating now.
inline std::vector<rt::Ref<CLLocationManager>> updatingManagers() {
  std::vector<rt::Ref<CLLocationManager>> out;
  for (auto& m : CLLocationService::shared().managers()) {
    if (m->isUpdating()) out.push_back(m);
  }
  return out;
}

}  // namespace vor::testing
