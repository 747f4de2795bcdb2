// The simulated hardware behind the location and sensor stand-ins, set up from the
// application's device profile (`device.json` beside its manifest):
//
//   {"location": {"servicesEnabled": true,
//                 "authorization": "notDetermined",   (restricted, denied, always, whenInUse)
//                 "prompt": "allow",                   (deny, none: the prompt stays open)
//                 "reducedAccuracy": false,
//                 "interval": 1.0,                     (seconds between route fixes; 0: none)
//                 "route": [{"lat": 52.52, "lon": 13.405, "alt": 34, "hacc": 5, "vacc": 3,
//                            "speed": 1.4, "course": 90,
//                            "place": {"name": ..., "locality": ..., ...}}, ...]},
//    "sensors": {"proximity": true}}
//
// Location: the device stands at the route's first fix. A manager that starts updating
// gets the device's position at once (posted); while any manager updates, the device
// moves to the next fix every `interval` and reports it to every updating manager,
// stopping at the route's end. `moveTo` (the "fix" world event) puts the device at a
// fix and reports it the same way. The geocoder answers with the "place" of the nearest
// known fix within 1 km, else with kCLErrorDomain code 8.
//
// Threads: main thread only.
#pragma once

#include <string>

#include "runtime/Json.h"
#include "runtime/Result.h"

namespace vor {

class SimulatedDevice {
 public:
  // Applies a whole profile (sections left out get their defaults) and installs the
  // feeds. A profile whose values have the wrong types is refused, nothing changed.
  static Result<void> applyProfile(const Json& profile);
  // Reads and applies a profile file.
  static Result<void> loadProfile(const std::string& path);

  // World events: {"lat", "lon", "alt", "hacc", "vacc", "speed", "course", "place"};
  // {"x", "y", "z"} in g; {"near": bool}. An error text says what was wrong.
  static Result<void> moveTo(const Json& fix);
  static Result<void> accelerate(const Json& sample);
  static Result<void> proximity(const Json& state);

  // Removes the feeds and cancels the route's timer (the stand-ins keep their state).
  static void stop();
};

}  // namespace vor
