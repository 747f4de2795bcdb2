/*
 * Shifts a WGS-84 coordinate by a position-dependent offset. Two polynomial-and-sine series give
 * the offset in metres north and east, and the ellipsoid's radii of curvature at that latitude
 * turn the metres into degrees.
 */
#include "zkbackgroundlocation/ZKGcj02.h"

#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
// Krasovsky 1940: semi-major axis, first eccentricity squared, and a(1 - ee).
constexpr double kA = 6378245.0;
constexpr double kEE = 0.006693421622965943;
constexpr double kAOneMinusEE = 6335552.717000426;

}  // namespace

double ZKTransformLat(double x, double y) {
  // x may be negative (west of 105 degrees), hence fabs under the root.
  double r = -100.0 + 2.0 * x + 3.0 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * std::sqrt(std::fabs(x));
  r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
  r += (20.0 * std::sin(y * kPi) + 40.0 * std::sin(y / 3.0 * kPi)) * 2.0 / 3.0;
  r += (160.0 * std::sin(y / 12.0 * kPi) + 320.0 * std::sin(y * kPi / 30.0)) * 2.0 / 3.0;
  return r;
}

double ZKTransformLng(double x, double y) {
  double r = 300.0 + x + 2.0 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * std::sqrt(std::fabs(x));
  r += (20.0 * std::sin(6.0 * x * kPi) + 20.0 * std::sin(2.0 * x * kPi)) * 2.0 / 3.0;
  r += (20.0 * std::sin(x * kPi) + 40.0 * std::sin(x / 3.0 * kPi)) * 2.0 / 3.0;
  r += (150.0 * std::sin(x / 12.0 * kPi) + 300.0 * std::sin(x / 30.0 * kPi)) * 2.0 / 3.0;
  return r;
}

CLLocationCoordinate2D ZKWgs84ToGcj02(CLLocationCoordinate2D wgs) {
  const double lat = wgs.latitude, lng = wgs.longitude;
  // Strict comparisons leave points on the edge unshifted; written as a negation, the test also
  // returns NaN input as it came.
  if (!(lng > 73.66 && lng < 135.05 && lat > 3.86 && lat < 53.55)) return wgs;
  double dLat = ZKTransformLat(lng - 105.0, lat - 35.0);
  double dLng = ZKTransformLng(lng - 105.0, lat - 35.0);
  double radLat = lat / 180.0 * kPi;
  double magic = 1 - kEE * std::sin(radLat) * std::sin(radLat);
  double sqrtMagic = std::sqrt(magic);
  // At latitude 35, longitude 105 both series arguments are 0, so the offsets are -100 m and 300
  // m, about -0.00090 and +0.00329 degrees.
  dLat = (dLat * 180.0) / ((kAOneMinusEE / (magic * sqrtMagic)) * kPi);
  dLng = (dLng * 180.0) / (kA / sqrtMagic * std::cos(radLat) * kPi);
  return {lat + dLat, lng + dLng};
}
