// The WGS-84 to GCJ-02 offset of the module (internal to the library). Coordinates
// outside the box 73.66 < longitude < 135.05, 3.86 < latitude < 53.55 pass unchanged.
#pragma once

#include "platform/location/CLLocation.h"

CLLocationCoordinate2D ZKWgs84ToGcj02(CLLocationCoordinate2D wgs);
double ZKTransformLat(double x, double y);
double ZKTransformLng(double x, double y);
