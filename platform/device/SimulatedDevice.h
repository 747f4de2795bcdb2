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
//    "sensors": {"proximity": true},
//    "microphone": {"available": true, "tone": 440, "amplitude": 0.5,   (Hz; 0..1 of full scale)
//                   "transcript": "hello from vorland",             (what speech recognition hears)
//                   "permission": "notDetermined",                  (denied, authorized)
//                   "prompt": "allow"},                             (deny, none: the prompt stays open)
//    "camera": {"rear": true, "front": ["photo"],      (false: missing; or what it captures)
//               "permission": "notDetermined",          (restricted, denied, authorized)
//               "prompt": "allow",                      (deny, none: the prompt stays open)
//               "photo": {"width": 1200, "height": 1600, "orientation": 6},  (as displayed; EXIF)
//               "clip": {"width": 320, "height": 240, "seconds": 1}},
//    "notifications": {"authorization": "notDetermined",  (denied, authorized; left as
//                                                         it is when not given)
//                      "prompt": "allow"},               (deny, none: the prompt stays open)
//    "photos": {...},                                  (the photo library: PHPhotoLibrary.h)
//    "device": {"idiom": "phone",                      (pad: 768 x 1024 points at 2; phone:
//                                                       390 x 844 at 3)
//               "coreSystemVersion": 3}}               (read by the core: KWDeviceOSInfo)
//
// Camera: both cameras take photos and videos. A photo is a generated test pattern
// (red block in its stored top-left corner) decoded with its orientation; a recording
// is a generated clip in the temporary folder, with its ".largeThumbnail" beside it.
//
// Location: the device stands at the route's first fix. A manager that starts updating
// gets the device's position at once (posted); while any manager updates, the device
// moves to the next fix every `interval` and reports it to every updating manager,
// stopping at the route's end. `moveTo` (the "fix" world event) puts the device at a
// fix and reports it the same way; `moveAlong` passes several fixes and reports them
// as one update (oldest first), ending at the last. The geocoder answers with the "place" of the nearest
// known fix within 1 km, else with kCLErrorDomain code 8.
//
// Without a profile (`applyProfile({})`) the defaults hold: services on, the status
// not determined and the prompt answered "allow", so permissions end up granted. A
// prompt left to the user (`"prompt": "none"`) says so once on standard error.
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
  // feeds. A profile whose values have the wrong types is refused; a wrong "photos"
  // section is found after the location and sensors were applied. Files the profile
  // names are relative to `baseDir` (the profile's folder).
  static Result<void> applyProfile(const Json& profile, const std::string& baseDir = {});
  // Reads a profile file (JSON, not yet checked).
  static Result<Json> readProfile(const std::string& path);
  // Reads and applies a profile file.
  static Result<void> loadProfile(const std::string& path);

  // World events: {"lat", "lon", "alt", "hacc", "vacc", "speed", "course", "place"};
  // {"x", "y", "z"} in g; {"near": bool}. An error text says what was wrong.
  static Result<void> moveTo(const Json& fix);
  static Result<void> accelerate(const Json& sample);
  static Result<void> proximity(const Json& state);
  // {"fixes": [fix, ...]}: one update carrying them all; with none, an update with no
  // fix (the device stays where it is).
  static Result<void> moveAlong(const Json& line);
  // Whether a location manager is updating.
  static bool locationUpdating();
  // The location settings and the service's state, one per line:
  //   {"authorization": "denied"}  the user changes the setting (notDetermined,
  //                                restricted, denied, always, whenInUse); reported to
  //                                every manager with a delegate
  //   {"servicesEnabled": false}   the device's location switch
  //   {"reducedAccuracy": true}    precise location off
  //   {"prompt": "allow"|"deny"}   the user answers the open authorization prompt
  //   {"error": "unknown"|"denied"|"network"}  every updating manager fails with it
  static Result<void> changeLocation(const Json& line);
  // Whether an authorization prompt waits for the user (the profile's "prompt": "none").
  static bool locationPromptOpen();
  // {"prompt": "allow"|"deny"}: the user answers the open microphone prompt;
  // {"permission": "denied"} (notDetermined, authorized): the user changes the setting.
  static Result<void> changeMicrophone(const Json& line);
  static bool microphonePromptOpen();
  // {"prompt": "allow"|"deny"}: the user answers the open camera prompt;
  // {"permission": "denied"} (notDetermined, restricted, authorized): the user changes
  // the setting.
  static Result<void> changeCamera(const Json& line);
  static bool cameraPromptOpen();

  // Removes the feeds and cancels the route's timer (the stand-ins keep their state).
  static void stop();
};

}  // namespace vor
