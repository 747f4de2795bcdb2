/*
 * Builds location records from JSON. A fix is refused without usable coordinates, while its other
 * fields fall back to defaults; a placemark is made from whatever input comes, with unusable
 * fields left unset.
 */
#include "platform/location/CLLocation.h"

#include <cmath>

RT_DEFINE(CLLocation, rt::Object)
RT_DEFINE(CLPlacemark, rt::Object)

CLLocation::CLLocation(CLLocationCoordinate2D coordinate, double altitude, double horizontalAccuracy,
                       double verticalAccuracy, double course, double speed,
                       std::chrono::system_clock::time_point timestamp)
    : coordinate_(coordinate),
      altitude_(altitude),
      horizontalAccuracy_(horizontalAccuracy),
      verticalAccuracy_(verticalAccuracy),
      course_(course),
      speed_(speed),
      timestamp_(timestamp) {}

namespace {

std::optional<double> number(const vor::Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  double v = it->get<double>();
  // NaN must stop here: NaN > 90 is false, so the range test in CLLocation::fromJson would let it
  // through.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

rt::Ref<CLLocation> CLLocation::fromJson(const vor::Json& fix) {
  if (!fix.is_object()) return nullptr;
  auto lat = number(fix, "lat");
  auto lon = number(fix, "lon");
  // The limits themselves pass: latitude 90 with longitude -180 gives a fix, latitude 90.5 gives
  // null.
  if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180) return nullptr;
  // A value of the wrong type falls back like a missing key, so an "alt" of "12" reads 0. No time
  // is read from the JSON; the timestamp is the moment of this call.
  return rt::make<CLLocation>(CLLocationCoordinate2D{*lat, *lon}, number(fix, "alt").value_or(0),
                              number(fix, "hacc").value_or(5), number(fix, "vacc").value_or(5),
                              number(fix, "course").value_or(-1), number(fix, "speed").value_or(-1));
}

rt::Ref<CLPlacemark> CLPlacemark::fromJson(const vor::Json& place) {
  auto p = rt::make<CLPlacemark>();
  if (!place.is_object()) return p;
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = place.find(key);
    if (it == place.end() || !it->is_string()) return std::nullopt;
    // An empty text is kept as a set value, distinct from a missing key.
    return it->get<std::string>();
  };
  p->name = text("name");
  p->thoroughfare = text("thoroughfare");
  p->subThoroughfare = text("subThoroughfare");
  p->locality = text("locality");
  p->subLocality = text("subLocality");
  p->administrativeArea = text("administrativeArea");
  p->postalCode = text("postalCode");
  p->country = text("country");
  return p;
}
