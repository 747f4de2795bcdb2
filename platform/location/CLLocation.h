// Location records: a fix (`CLLocation`) and a reverse-geocoded place (`CLPlacemark`).
//
// A fix carries WGS-84 degrees, altitude and accuracies in metres; a negative accuracy
// means "not valid", a speed or course of -1 "not available". A placemark's fields are
// optional texts. Both are immutable after creation and may be read from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "runtime/Class.h"
#include "runtime/Json.h"

struct CLLocationCoordinate2D {
  double latitude = 0;
  double longitude = 0;
};

class CLLocation : public rt::Object {
  RT_DECLARE(CLLocation)

  CLLocation() = default;
  CLLocation(CLLocationCoordinate2D coordinate, double altitude, double horizontalAccuracy,
             double verticalAccuracy, double course, double speed,
             std::chrono::system_clock::time_point timestamp = std::chrono::system_clock::now());

  CLLocationCoordinate2D coordinate() const { return coordinate_; }
  double altitude() const { return altitude_; }
  double horizontalAccuracy() const { return horizontalAccuracy_; }
  double verticalAccuracy() const { return verticalAccuracy_; }
  double speed() const { return speed_; }
  double course() const { return course_; }
  std::chrono::system_clock::time_point timestamp() const { return timestamp_; }

  // A fix from {"lat", "lon", "alt", "hacc", "vacc", "speed", "course"} (numbers; missing
  // ones read 0 for altitude, 5 m for the accuracies and -1 for speed and course).
  // Nothing when "lat" or "lon" is missing, not a number, or out of range.
  static rt::Ref<CLLocation> fromJson(const vor::Json& fix);

 private:
  CLLocationCoordinate2D coordinate_;
  double altitude_ = 0;
  double horizontalAccuracy_ = -1;
  double verticalAccuracy_ = -1;
  double course_ = -1;
  double speed_ = -1;
  std::chrono::system_clock::time_point timestamp_{};
};

class CLPlacemark : public rt::Object {
  RT_DECLARE(CLPlacemark)

  CLPlacemark() = default;

  std::optional<std::string> name, thoroughfare, subThoroughfare, locality, subLocality, administrativeArea,
      postalCode, country;

  // From {"name", "thoroughfare", "subThoroughfare", "locality", "subLocality",
  // "administrativeArea", "postalCode", "country"}; keys that are not texts are left unset.
  static rt::Ref<CLPlacemark> fromJson(const vor::Json& place);
};
