/*
 * Puts a simulated device behind the platform's services: a JSON profile sets its starting state,
 * and later JSON lines move it, feed its sensors or change its permissions. Input is checked first
 * and then pushed into the service that owns the state, so the application meets it through the
 * platform's usual classes. Location also keeps state here: the route timer, the updating
 * observer, the geocoder's answer and the world's lines share one LocationState. Applying the
 * location section calls `stop`, which also drops the camera's shutter and prompt responder, so
 * the camera section has to be applied after it.
 */
#include "platform/device/SimulatedDevice.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <utility>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <type_traits>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/location/CLGeocoder.h"
#include "platform/location/CLLocationManager.h"
#include "platform/media/AVAudioSession.h"
#include "platform/media/AVCaptureDevice.h"
#include "platform/notifications/UNUserNotificationCenter.h"
#include "platform/media/UIImagePickerController.h"
#include "platform/media/Microphone.h"
#include "platform/photos/PHMediaGenerator.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/sensors/UIAccelerometer.h"
#include "platform/sensors/UIDeviceProximity.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIScreen.h"

namespace vor {
namespace {

// A fix and, when one was given, its address. The placemark is null for a fix without "place";
// such places are not kept for the geocoder.
struct Place {
  rt::Ref<CLLocation> fix;
  rt::Ref<CLPlacemark> placemark;
};

// `index` is the route position last reached and `current` the fix being reported; they part when
// the world moves the device, since that changes `current` alone. `timer` is 0 while no walk is
// running. `updating` counts the managers that want fixes and decides when the walk may stop.
// `promptAlways` remembers whether an open prompt was asked for "always".
struct LocationState {
  std::vector<rt::Ref<CLLocation>> route;
  size_t index = 0;
  double interval = 1.0;
  rt::Ref<CLLocation> current;
  std::vector<Place> places;
  WorkId timer = 0;
  int updating = 0;
  bool promptOpen = false;
  bool promptAlways = false;
};

// Created at first use and never deleted, so a callback that runs late in the process's exit still
// finds it alive.
LocationState& loc() {
  static LocationState* s = new LocationState();
  return *s;
}

// Great-circle distance by the haversine formula on a sphere, in metres. Between the built-in
// route's first two fixes it gives about 95 m: some 44 m north and 84 m east.
double metresBetween(const CLLocation& a, const CLLocation& b) {
  constexpr double kEarth = 6371000.0, kRad = M_PI / 180.0;
  double dLat = (b.coordinate().latitude - a.coordinate().latitude) * kRad;
  double dLon = (b.coordinate().longitude - a.coordinate().longitude) * kRad;
  double h = std::sin(dLat / 2) * std::sin(dLat / 2) + std::cos(a.coordinate().latitude * kRad) *
                                                            std::cos(b.coordinate().latitude * kRad) *
                                                            std::sin(dLon / 2) * std::sin(dLon / 2);
  // Rounding can lift `h` slightly above 1 for points on opposite sides of the globe, where asin
  // would return NaN; the cap prevents that.
  return 2 * kEarth * std::asin(std::sqrt(std::min(1.0, h)));
}

// A fix stamped now: the route's fixes are templates, each report is a new reading.
rt::Ref<CLLocation> reading(const CLLocation& f) {
  return rt::make<CLLocation>(f.coordinate(), f.altitude(), f.horizontalAccuracy(), f.verticalAccuracy(),
                              f.course(), f.speed());
}

// Sends the present fix to the managers that are updating. Without a current fix, as with an empty
// route, nothing is sent.
void report() {
  if (loc().current) CLLocationService::shared().deliverToUpdating({reading(*loc().current)});
}

// May be called with no timer running. The id goes back to 0 because `updatingChanged` takes any
// other value as a walk in progress.
void stopTimer() {
  if (loc().timer) RunLoop::main().cancel(loc().timer);
  loc().timer = 0;
}

// One step of the walk. The last fix is held, not looped: with three fixes the first two ticks
// report indexes 1 and 2, and the third finds no successor and cancels the timer. Index 0 is never
// reported from here, since a manager gets the current fix when it starts.
void tick() {
  LocationState& s = loc();
  if (s.index + 1 >= s.route.size()) {
    stopTimer();
    return;
  }
  // The index moves before the fix is taken, so a device that the world moved elsewhere returns to
  // the route at the next tick.
  s.current = s.route[++s.index];
  report();
}

// Called by the location service when a manager starts or stops updating. The walk runs only while
// somebody listens, and `index` survives a pause, so a later start goes on from where the walk
// stopped.
void updatingChanged(CLLocationManager* m, bool updating) {
  LocationState& s = loc();
  s.updating += updating ? 1 : -1;
  // Keeps an end whose start was not counted from pushing the tally below zero, which would make
  // the next start look like no listener at all.
  if (s.updating < 0) s.updating = 0;
  // The newcomer gets a fix at once instead of waiting for a tick, and it alone: the other
  // managers already have this one.
  if (updating && s.current) CLLocationService::shared().deliver(m, {reading(*s.current)});
  // A second listener joins the running timer instead of starting another, which would double the
  // walking speed. An interval of 0 keeps the device still until the world moves it, and a
  // finished route starts no timer.
  if (updating && !s.timer && s.interval > 0 && s.index + 1 < s.route.size()) {
    s.timer = RunLoop::main().timer(seconds(s.interval), true, tick);
  }
  if (s.updating == 0) stopTimer();
}

// Answers with the address of the nearest known place within 1000 m, or with the platform's "no
// result" error. On the built-in route the second and third fixes have no address of their own,
// but lie about 95 m and 205 m from the first and so get its address.
CLGeocodingService::Answer geocode(const CLLocation& where) {
  const Place* best = nullptr;
  double bestDistance = 1000.0;
  for (const Place& p : loc().places) {
    double d = metresBetween(where, *p.fix);
    // With "<=" the later of two equally near places wins, so an address the world gives for a
    // known spot replaces the earlier one.
    if (d <= bestDistance) {
      best = &p;
      bestDistance = d;
    }
  }
  if (!best) {
    return {{}, NSError::errorWithDomain(kCLErrorDomain, kCLErrorGeocodeFoundNoResult)};
  }
  return {{best->placemark}, nullptr};
}

// Shared by the profile and the world's location line, so both accept the same names; an unknown
// name is an error, not a default.
Result<CLAuthorizationStatus> statusNamed(const std::string& name) {
  static const std::map<std::string, CLAuthorizationStatus> names = {
      {"notDetermined", kCLAuthorizationStatusNotDetermined}, {"restricted", kCLAuthorizationStatusRestricted},
      {"denied", kCLAuthorizationStatusDenied},               {"always", kCLAuthorizationStatusAuthorizedAlways},
      {"whenInUse", kCLAuthorizationStatusAuthorizedWhenInUse}};
  auto it = names.find(name);
  if (it == names.end()) return Error{-1, "unknown authorization \"" + name + "\""};
  return it->second;
}

// Reads an optional setting. A missing key gives the fallback, but a key of the wrong type is an
// error, so a misspelt value is not silently replaced by the default. `double` accepts whole
// numbers as well; a type other than bool and double is treated as text.
template <class T>
Result<T> read(const Json& section, const char* key, T fallback) {
  auto it = section.find(key);
  if (it == section.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return Error{-1, std::string("\"") + key + "\" must be true or false"};
  } else if constexpr (std::is_same_v<T, double>) {
    if (!it->is_number()) return Error{-1, std::string("\"") + key + "\" must be a number"};
  } else {
    if (!it->is_string()) return Error{-1, std::string("\"") + key + "\" must be a text"};
  }
  return it->template get<T>();
}

// Parses a fix for the profile's route and for the world's moves alike. It changes no state, which
// lets callers parse a whole list before they act on it.
Result<Place> placeFrom(const Json& fix) {
  auto location = CLLocation::fromJson(fix);
  if (!location) return Error{-1, "a fix needs numbers \"lat\" (-90..90) and \"lon\" (-180..180)"};
  Place p{location, nullptr};
  auto place = fix.find("place");
  if (place != fix.end()) {
    if (!place->is_object()) return Error{-1, "\"place\" must be an object"};
    p.placemark = CLPlacemark::fromJson(*place);
  }
  return p;
}

// The built-in route: a short walk, each fix with its address.
Json defaultRoute() {
  return Json::parse(R"([
    {"lat": 52.520008, "lon": 13.404954, "alt": 34, "hacc": 5, "vacc": 3, "speed": 1.4, "course": 90,
     "place": {"name": "Alexanderplatz 1", "thoroughfare": "Alexanderplatz", "subThoroughfare": "1",
               "locality": "Berlin", "subLocality": "Mitte", "administrativeArea": "Berlin",
               "postalCode": "10178", "country": "Germany"}},
    {"lat": 52.520400, "lon": 13.406200, "alt": 35, "hacc": 5, "vacc": 3, "speed": 1.4, "course": 60},
    {"lat": 52.521000, "lon": 13.407500, "alt": 35, "hacc": 8, "vacc": -1, "speed": -1, "course": -1}
  ])");
}

// Starts the device's location afresh from the profile. Everything that can be refused is checked
// before `stop` is called, so an invalid section leaves the running route and the service's
// settings as they were.
Result<void> applyLocation(const Json& section) {
  if (!section.is_object()) return Error{-1, "\"location\" must be an object"};
  auto enabled = read<bool>(section, "servicesEnabled", true);
  auto authorization = read<std::string>(section, "authorization", "notDetermined");
  auto prompt = read<std::string>(section, "prompt", "allow");
  auto reduced = read<bool>(section, "reducedAccuracy", false);
  auto interval = read<double>(section, "interval", 1.0);
  if (!enabled) return enabled.error();
  if (!authorization) return authorization.error();
  if (!prompt) return prompt.error();
  if (!reduced) return reduced.error();
  if (!interval) return interval.error();
  // Written as "not at least 0" so that NaN, which fails every comparison, is refused too. 0 is
  // allowed and means that the route does not advance by itself.
  if (!(*interval >= 0) || *interval > 86400) return Error{-1, "\"interval\" must be 0 to 86400 seconds"};
  auto status = statusNamed(*authorization);
  if (!status) return status.error();
  if (*prompt != "allow" && *prompt != "deny" && *prompt != "none") {
    return Error{-1, "\"prompt\" must be \"allow\", \"deny\" or \"none\""};
  }
  // No "route" gives the built-in walk, while an empty list is kept as it is: a device that has no
  // fix until the world sends one.
  Json routeJson = section.contains("route") ? section.at("route") : defaultRoute();
  if (!routeJson.is_array()) return Error{-1, "\"route\" must be a list of fixes"};
  std::vector<Place> places;
  for (const Json& f : routeJson) {
    auto p = placeFrom(f);
    if (!p) return Error{-1, "route: " + p.error().message};
    places.push_back(*p);
  }

  // The old timer must be cancelled while its id is still known; the assignment below wipes the
  // id, and the old timer would go on ticking through the new route.
  SimulatedDevice::stop();
  LocationState& s = loc();
  s = LocationState{};
  s.interval = *interval;
  for (const Place& p : places) {
    s.route.push_back(p.fix);
    // Fixes without an address stay out, so a match in `geocode` has a placemark to return.
    if (p.placemark) s.places.push_back(p);
  }
  s.current = s.route.empty() ? nullptr : s.route.front();
  // Managers that started under an earlier profile are not announced again, so the fresh tally is
  // taken from the service. Otherwise the first of them to stop would bring the count to zero and
  // end the walk for the rest.
  for (const auto& m : CLLocationService::shared().managers()) s.updating += m->isUpdating() ? 1 : 0;

  CLLocationService& service = CLLocationService::shared();
  service.setServicesEnabled(*enabled);
  service.setAccuracyAuthorization(*reduced ? CLAccuracyAuthorizationReducedAccuracy
                                            : CLAccuracyAuthorizationFullAccuracy);
  service.setAuthorizationStatus(*status);
  std::string answer = *prompt;
  // The responder outlives this call, so it holds its own copy of the answer. Returning a status
  // answers at once; returning nothing leaves the prompt open until a world line with "prompt" or
  // "authorization" arrives.
  service.setPromptResponder([answer](bool always) -> std::optional<CLAuthorizationStatus> {
    if (answer == "deny") return kCLAuthorizationStatusDenied;
    if (answer == "allow") return always ? kCLAuthorizationStatusAuthorizedAlways : kCLAuthorizationStatusAuthorizedWhenInUse;
    // The hint is printed when the prompt opens, not again for further requests that meet the same
    // open prompt.
    if (!loc().promptOpen) {
      std::fputs("vorland: the location prompt waits for the user (device.json \"prompt\": \"none\"); answer it "
                 "with {\"world\": \"location\", \"prompt\": \"allow\"}\n",
                 stderr);
    }
    loc().promptOpen = true;
    // Requests that join an open prompt widen it: one for when-in-use followed by one for always
    // is answered as always, and a later narrower request does not undo that.
    loc().promptAlways = loc().promptAlways || always;
    return std::nullopt;
  });
  service.setUpdatingObserver(updatingChanged);
  CLGeocodingService::shared().setResponder(geocode);
  return {};
}

Result<void> applySensors(const Json& section) {
  if (!section.is_object()) return Error{-1, "\"sensors\" must be an object"};
  auto proximity = read<bool>(section, "proximity", true);
  if (!proximity) return proximity.error();
  UIDeviceProximity::current().setHasProximitySensor(*proximity);
  return {};
}

// One table for the profile and the world's microphone line, so a name valid in one is valid in
// the other. Unlike the camera's table it has no "restricted".
const std::map<std::string, AVAudioSessionRecordPermission>& microphonePermissions() {
  static const std::map<std::string, AVAudioSessionRecordPermission> permissions = {
      {"notDetermined", AVAudioSessionRecordPermission::Undetermined},
      {"denied", AVAudioSessionRecordPermission::Denied},
      {"authorized", AVAudioSessionRecordPermission::Granted}};
  return permissions;
}
constexpr char kMicrophonePermissions[] = "\"permission\" must be \"notDetermined\", \"denied\" or \"authorized\"";

const std::map<std::string, AVAuthorizationStatus>& cameraPermissions() {
  static const std::map<std::string, AVAuthorizationStatus> permissions = {
      {"notDetermined", AVAuthorizationStatusNotDetermined},
      {"restricted", AVAuthorizationStatusRestricted},
      {"denied", AVAuthorizationStatusDenied},
      {"authorized", AVAuthorizationStatusAuthorized}};
  return permissions;
}
constexpr char kCameraPermissions[] =
    "\"permission\" must be \"notDetermined\", \"restricted\", \"denied\" or \"authorized\"";

// Checks the whole section before it touches the microphone or the session, so a refused section
// changes neither. The range checks are written in the positive and negated, which also refuses
// NaN.
Result<void> applyMicrophone(const Json& section) {
  if (!section.is_object()) return Error{-1, "\"microphone\" must be an object"};
  auto available = read<bool>(section, "available", true);
  auto tone = read<double>(section, "tone", 440.0);
  auto amplitude = read<double>(section, "amplitude", 0.5);
  auto transcript = read<std::string>(section, "transcript", "hello from vorland");
  auto permission = read<std::string>(section, "permission", "notDetermined");
  auto prompt = read<std::string>(section, "prompt", "allow");
  if (!available) return available.error();
  if (!tone) return tone.error();
  if (!amplitude) return amplitude.error();
  if (!transcript) return transcript.error();
  if (!permission) return permission.error();
  if (!prompt) return prompt.error();
  if (!(*tone >= 0 && *tone <= 20000)) return Error{-1, "\"tone\" must be 0 to 20000 Hz"};
  if (!(*amplitude >= 0 && *amplitude <= 1)) return Error{-1, "\"amplitude\" must be 0 to 1"};
  auto p = microphonePermissions().find(*permission);
  if (p == microphonePermissions().end()) return Error{-1, kMicrophonePermissions};
  if (*prompt != "allow" && *prompt != "deny" && *prompt != "none") {
    return Error{-1, "\"prompt\" must be \"allow\", \"deny\" or \"none\""};
  }
  Microphone& mic = Microphone::shared();
  mic.setAvailable(*available);
  mic.setTone(*tone, *amplitude);
  mic.setTranscript(*transcript);
  AVAudioSession& session = AVAudioSession::sharedInstance();
  session.setRecordPermission(p->second);
  std::string answer = *prompt;
  // The answer is copied into the responder, which is called long after this function's locals are
  // gone. Nothing returned means that the user has yet to answer, through `changeMicrophone`.
  session.setPromptResponder([answer]() -> std::optional<bool> {
    if (answer == "none") {
      std::fputs("vorland: the microphone prompt waits for the user (device.json \"prompt\": \"none\"); answer it "
                 "with {\"world\": \"microphone\", \"prompt\": \"allow\"}\n",
                 stderr);
      return std::nullopt;
    }
    return answer == "allow";
  });
  return {};
}

// The camera's own workspace, outside the sandbox: what the hardware makes before the
// platform hands it over (a phone's camera does not write into the application).
std::string cameraWorkspace(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("vor-camera-" + std::to_string(::getpid()) + "-" + name)).string();
}

// The shutter: a generated photo (with its orientation, in memory, decoded when used) or a
// recording with its thumbnail, handed over in the application's temporary folder like
// the platform's own captures. The hand-over goes through the sandbox's door: charged to
// its disk budget, and refused (nothing left) when the recording does not fit.
Result<UIImagePickerMediaInfo> shoot(const Json& photo, const Json& clip, const UIImagePickerController& picker) {
  // Counts captures across the process, so two shots never share a name, even when the first
  // recording is still in the application's folder.
  static std::atomic<unsigned> counter{0};
  std::string base = "capture-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  UIImagePickerMediaInfo info;
  std::error_code ec;
  if (!picker.capturesVideo()) {
    std::string path = cameraWorkspace(base + ".JPG");
    auto made = photos::generateMedia(PHAsset::Kind::JPEG, photo, path);
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // The file goes before the result is checked, so a failed generation leaves nothing behind
    // either; the photo lives on in `bytes` alone.
    std::filesystem::remove(path, ec);
    if (!made.ok()) return made.error();
    info.mediaType = kUTTypeImage;
    // Decoded when used: a photo written smaller is decoded straight to that size.
    info.originalImage = UIImage::imageWithDataDecodingOnUse(std::move(bytes));
    if (!info.originalImage) return Error{-1, "the camera's photo could not be made"};
    return info;
  }
  Json recipe = clip;
  // A recording stops at the picker's longest duration.
  if (picker.videoMaximumDuration > 0) {
    // A limit can shorten the clip but not lengthen it: a 1 s clip with a limit of 0.5 s is
    // recorded for 0.5 s, and with a limit of 10 s it stays at 1 s. A limit of 0 or less means
    // none.
    recipe["seconds"] = std::min(recipe.value("seconds", 1.0), picker.videoMaximumDuration);
  }
  std::string movie = cameraWorkspace(base + ".MOV"), thumb = cameraWorkspace(base + ".largeThumbnail");
  // Removes both working files on every way out of the function, error returns included. The
  // removals take an error code because a destructor must not throw and either file may not exist
  // yet.
  struct Gone {
    std::string a, b;
    ~Gone() {
      std::error_code e;
      std::filesystem::remove(a, e);
      std::filesystem::remove(b, e);
    }
  } gone{movie, thumb};
  if (auto r = photos::generateMedia(PHAsset::Kind::Video, recipe, movie); !r.ok()) return r.error();
  // The thumbnail has the clip's own size, and no orientation is asked for.
  Json still = {{"width", clip.value("width", 320)}, {"height", clip.value("height", 240)}};
  if (auto r = photos::generateMedia(PHAsset::Kind::JPEG, still, thumb); !r.ok()) return r.error();
  info.mediaType = kUTTypeMovie;
  std::string dir = NSTemporaryDirectory();
  if (dir.empty()) {
    // No application: the recording stays where the camera made it.
    gone.a.clear();
    gone.b.clear();
    info.mediaURL = "file://" + movie;
    return info;
  }
  // From here the working copies are temporary: once copied into the folder, the originals are
  // removed when `gone` goes out of scope.
  auto folder = SandboxFolder::open(dir, true);
  if (!folder) return folder.error();
  if (auto r = folder->copy(movie, base + ".MOV"); !r.ok()) return r.error();
  // A recording and its thumbnail arrive together or not at all, so the movie already copied is
  // taken back when the thumbnail is refused.
  if (auto r = folder->copy(thumb, base + ".largeThumbnail"); !r.ok()) {
    (void)folder->remove(base + ".MOV");
    return r.error();
  }
  info.mediaURL = "file://" + folder->path() + "/" + base + ".MOV";
  return info;
}

// Reads one side's camera: a missing key keeps the type's defaults, true or false sets its
// presence, and a list names what it can take.
Result<UIImagePickerController::Camera> cameraFrom(const Json& section, const char* key) {
  UIImagePickerController::Camera c;
  auto it = section.find(key);
  if (it == section.end()) return c;
  if (it->is_boolean()) {
    c.present = it->get<bool>();
    return c;
  }
  if (!it->is_array()) return Error{-1, std::string("\"") + key + "\" must be true, false or a list of \"photo\" and \"video\""};
  // A list is complete in itself: ["video"] means no photos, and an empty list leaves a camera
  // that takes neither.
  c.photo = c.video = false;
  for (const Json& mode : *it) {
    if (mode == "photo") c.photo = true;
    else if (mode == "video") c.video = true;
    else return Error{-1, std::string("\"") + key + "\" lists only \"photo\" and \"video\""};
  }
  return c;
}

// Lays the section's numbers over the defaults. The defaults also serve as the list of permitted
// names, so "seconds" is accepted for a clip and refused for a photo, whose defaults lack it.
Result<Json> recipeFrom(const Json& section, const char* key, Json fallback) {
  auto it = section.find(key);
  if (it == section.end()) return fallback;
  if (!it->is_object()) return Error{-1, std::string("\"") + key + "\" must be an object"};
  for (auto& [k, v] : it->items()) {
    if (!fallback.contains(k)) return Error{-1, std::string("\"") + key + "\" knows no \"" + k + "\""};
    if (!v.is_number()) return Error{-1, std::string("\"") + key + "." + k + "\" must be a number"};
    fallback[k] = v;
  }
  // Defaults and given values are checked together after merging. The limits come before the
  // conversion to int below, so width and height are known to fit.
  double w = fallback["width"].get<double>(), h = fallback["height"].get<double>();
  if (!(w >= 2 && w <= 8192 && h >= 2 && h <= 8192)) {
    return Error{-1, std::string("\"") + key + "\" sizes must be 2 to 8192 pixels"};
  }
  if (fallback.contains("orientation")) {
    double o = fallback["orientation"].get<double>();
    if (o < 1 || o > 8 || o != std::floor(o)) return Error{-1, "\"photo.orientation\" must be 1 to 8 (EXIF)"};
  }
  if (fallback.contains("seconds")) {
    double sec = fallback["seconds"].get<double>();
    if (!(sec > 0 && sec <= 60)) return Error{-1, "\"clip.seconds\" must be more than 0 and at most 60"};
  }
  for (auto& [k, v] : fallback.items()) {
    // Whole numbers are stored for all but the duration: a width of 320.7 becomes 320, while 0.5
    // seconds must not become 0.
    if (k != "seconds") v = static_cast<int>(v.get<double>());
  }
  return fallback;
}

// Reads and checks every setting before the first call that changes the picker or the capture
// device. It installs the shutter and prompt responder that `stop` removes.
Result<void> applyCamera(const Json& section) {
  if (!section.is_object()) return Error{-1, "\"camera\" must be an object"};
  auto rear = cameraFrom(section, "rear");
  auto front = cameraFrom(section, "front");
  auto permission = read<std::string>(section, "permission", "notDetermined");
  auto prompt = read<std::string>(section, "prompt", "allow");
  // A portrait phone photo: stored landscape, turned by its EXIF orientation.
  auto photo = recipeFrom(section, "photo", {{"width", 1200}, {"height", 1600}, {"orientation", 6}});
  auto clip = recipeFrom(section, "clip", {{"width", 320}, {"height", 240}, {"seconds", 1.0}});
  if (!rear) return rear.error();
  if (!front) return front.error();
  if (!permission) return permission.error();
  if (!prompt) return prompt.error();
  if (!photo) return photo.error();
  if (!clip) return clip.error();
  auto p = cameraPermissions().find(*permission);
  if (p == cameraPermissions().end()) return Error{-1, kCameraPermissions};
  if (*prompt != "allow" && *prompt != "deny" && *prompt != "none") {
    return Error{-1, "\"prompt\" must be \"allow\", \"deny\" or \"none\""};
  }
  UIImagePickerController::setHardware({*rear, *front, true});
  // The shutter keeps its own copies of both recipes, so each capture starts from the profile's
  // values; `shoot` shortens a clip in a copy of its own.
  UIImagePickerController::setShutter(
      [photo = *photo, clip = *clip](const UIImagePickerController& picker) { return shoot(photo, clip, picker); });
  AVCaptureDevice::setAuthorizationStatus(p->second);
  std::string answer = *prompt;
  AVCaptureDevice::setPromptResponder([answer]() -> std::optional<bool> {
    if (answer == "none") {
      std::fputs("vorland: the camera prompt waits for the user (device.json \"prompt\": \"none\"); answer it "
                 "with {\"world\": \"camera\", \"prompt\": \"allow\"}\n",
                 stderr);
      return std::nullopt;
    }
    return answer == "allow";
  });
  return {};
}

// The notification permission: its state at start (left as it is when not given) and
// how the user answers its prompt.
Result<void> applyNotifications(const Json& section) {
  if (!section.is_object()) return Error{-1, "\"notifications\" must be an object"};
  auto prompt = read<std::string>(section, "prompt", "allow");
  if (!prompt) return prompt.error();
  if (*prompt != "allow" && *prompt != "deny" && *prompt != "none") {
    return Error{-1, "\"prompt\" must be \"allow\", \"deny\" or \"none\""};
  }
  // Stays empty when the profile says nothing about authorization, and then the centre's present
  // settings are not touched. That differs from the other permissions, which fall back to
  // "notDetermined".
  std::optional<UNNotificationSettings> settings;
  if (section.contains("authorization")) {
    auto a = read<std::string>(section, "authorization", "");
    if (!a) return a.error();
    // One value serves the three individual settings: enabled with "authorized", disabled with
    // "denied". It is not used for "notDetermined", which takes the type's default settings.
    auto each = *a == "authorized" ? UNNotificationSetting::Enabled : UNNotificationSetting::Disabled;
    if (*a == "notDetermined") {
      settings = UNNotificationSettings{};
    } else if (*a == "authorized" || *a == "denied") {
      settings = UNNotificationSettings{*a == "authorized" ? UNAuthorizationStatus::Authorized : UNAuthorizationStatus::Denied,
                                        each, each, each};
    } else {
      return Error{-1, "\"authorization\" must be \"notDetermined\", \"denied\" or \"authorized\""};
    }
  }
  rt::Ref<UNUserNotificationCenter> center = UNUserNotificationCenter::currentNotificationCenter();
  // Three answers fit in an optional bool: true allows, false denies, and nothing leaves the
  // prompt to the user.
  center->setPromptAnswer(*prompt == "none" ? std::nullopt : std::optional<bool>(*prompt == "allow"));
  if (settings) center->setSettings(*settings);
  return {};
}

// The kind of device: a phone (390 x 844 points at 3) or a pad (768 x 1024 at 2).
// "coreSystemVersion" is the core's to read (its OS class).
Result<void> applyDevice(const Json& section) {
  auto idiom = read<std::string>(section, "idiom", "phone");
  if (!idiom) return idiom.error();
  if (*idiom != "phone" && *idiom != "pad") return Error{-1, "\"idiom\" must be \"phone\" or \"pad\""};
  const bool pad = *idiom == "pad";
  UIDevice::currentDevice()->setUserInterfaceIdiom(pad ? UIUserInterfaceIdiomPad : UIUserInterfaceIdiomPhone);
  UIScreen::mainScreen()->setHardware(pad ? CGSize{768, 1024} : CGSize{390, 844}, pad ? 2 : 3);
  return {};
}

}  // namespace

// Applies a profile section by section; a missing section counts as an empty object and so takes
// its defaults. The shape of most sections is checked up front, their values as each is applied,
// and the first error ends the run. `baseDir` is passed on to the photo library.
Result<void> SimulatedDevice::applyProfile(const Json& profile, const std::string& baseDir) {
  if (!profile.is_object()) return Error{-1, "a device profile must be a JSON object"};
  Json location = profile.contains("location") ? profile.at("location") : Json::object();
  Json sensors = profile.contains("sensors") ? profile.at("sensors") : Json::object();
  Json photos = profile.contains("photos") ? profile.at("photos") : Json::object();
  // Check both before changing either.
  Json microphone = profile.contains("microphone") ? profile.at("microphone") : Json::object();
  if (!sensors.is_object()) return Error{-1, "\"sensors\" must be an object"};
  if (!microphone.is_object()) return Error{-1, "\"microphone\" must be an object"};
  if (!photos.is_object()) return Error{-1, "\"photos\" must be an object"};
  Json camera = profile.contains("camera") ? profile.at("camera") : Json::object();
  if (!camera.is_object()) return Error{-1, "\"camera\" must be an object"};
  Json notifications = profile.contains("notifications") ? profile.at("notifications") : Json::object();
  if (!notifications.is_object()) return Error{-1, "\"notifications\" must be an object"};
  Json device = profile.contains("device") ? profile.at("device") : Json::object();
  if (!device.is_object()) return Error{-1, "\"device\" must be an object"};
  if (auto r = applyDevice(device); !r.ok()) return Error{-1, "device: " + r.error().message};
  // Must come before the camera: it calls `stop`, which would otherwise remove the shutter and the
  // prompt responder that `applyCamera` installs.
  if (auto r = applyLocation(location); !r.ok()) return r;
  if (auto r = applyMicrophone(microphone); !r.ok()) return r;
  if (auto r = applySensors(sensors); !r.ok()) return r;
  if (auto r = applyCamera(camera); !r.ok()) return Error{-1, "camera: " + r.error().message};
  if (auto r = applyNotifications(notifications); !r.ok()) return Error{-1, "notifications: " + r.error().message};
  if (auto r = PHPhotoLibrary::applyProfile(photos, baseDir); !r.ok()) return Error{-1, "photos: " + r.error().message};
  return {};
}

// Reads and parses without applying, so a caller can look at a profile first. A file that holds
// valid JSON of another kind passes here and is refused by `applyProfile`.
Result<Json> SimulatedDevice::readProfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{-1, "cannot read " + path};
  std::ostringstream ss;
  ss << in.rdbuf();
  // The last argument turns exceptions off; a syntax error then gives a discarded value, which the
  // next line turns into an error.
  Json profile = Json::parse(ss.str(), nullptr, false);
  if (profile.is_discarded()) return Error{-1, path + " is not JSON"};
  return profile;
}

Result<void> SimulatedDevice::loadProfile(const std::string& path) {
  auto profile = readProfile(path);
  if (!profile) return profile.error();
  // The profile's own folder becomes the base directory: "/a/b/device.json" gives "/a/b", and a
  // bare "device.json" gives an empty text.
  return applyProfile(*profile, std::filesystem::path(path).parent_path().string());
}

// Puts the device at a fix and reports it at once. The route's index is left alone, so a walk in
// progress carries on with its next fix.
Result<void> SimulatedDevice::moveTo(const Json& fix) {
  auto p = placeFrom(fix);
  if (!p) return p.error();
  LocationState& s = loc();
  s.current = p->fix;
  if (p->placemark) {
    // Places told by the world are kept for the geocoder, the newest few hundred.
    if (s.places.size() >= 256) s.places.erase(s.places.begin());
    s.places.push_back(*p);
  }
  report();
  return {};
}

// All three axes are read before anything is emitted, so a sample with a bad "z" does not reach
// the application with just x and y.
Result<void> SimulatedDevice::accelerate(const Json& sample) {
  double v[3];
  const char* keys[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    auto it = sample.find(keys[i]);
    if (it == sample.end() || !it->is_number() || !std::isfinite(it->get<double>())) {
      return Error{-1, "an acceleration needs numbers \"x\", \"y\" and \"z\" (in g)"};
    }
    v[i] = it->get<double>();
  }
  UIAccelerometer::sharedAccelerometer()->emit(v[0], v[1], v[2]);
  return {};
}

Result<void> SimulatedDevice::proximity(const Json& state) {
  auto it = state.find("near");
  if (it == state.end() || !it->is_boolean()) return Error{-1, "a proximity event needs \"near\": true or false"};
  UIDeviceProximity::current().setProximity(it->get<bool>());
  return {};
}

// Delivers several fixes as one update, as the platform does when it has saved them up. The whole
// list is parsed first, so one bad fix means that neither the state nor a manager sees any of
// them.
Result<void> SimulatedDevice::moveAlong(const Json& line) {
  auto fixes = line.find("fixes");
  if (fixes == line.end() || !fixes->is_array()) return Error{-1, "\"fixes\" must be a list of fixes"};
  if (fixes->empty()) {
    // The platform's update with no fix: the device stays where it is.
    CLLocationService::shared().deliverToUpdating({});
    return {};
  }
  std::vector<Place> places;
  for (const Json& f : *fixes) {
    auto p = placeFrom(f);
    if (!p) return Error{-1, "fixes: " + p.error().message};
    places.push_back(*p);
  }
  LocationState& s = loc();
  std::vector<rt::Ref<CLLocation>> batch;
  for (const Place& p : places) {
    // Each fix is stamped at delivery, in list order, so the batch carries the time of the call
    // and not spaced-out times.
    batch.push_back(reading(*p.fix));
    if (p.placemark) {
      if (s.places.size() >= 256) s.places.erase(s.places.begin());
      s.places.push_back(p);
    }
  }
  // The last fix is where the device now is, and managers that start later get it first. The list
  // cannot be empty here, because that case returned above.
  s.current = places.back().fix;
  CLLocationService::shared().deliverToUpdating(std::move(batch));
  return {};
}

// A line either sets the permission outright or plays the user answering an open prompt. An answer
// with no prompt open is an error, so a script that answers too early notices.
Result<void> SimulatedDevice::changeMicrophone(const Json& line) {
  auto prompt = line.find("prompt");
  auto permission = line.find("permission");
  // True when both keys are missing and also when both are present, so exactly one gets through.
  if ((prompt == line.end()) == (permission == line.end())) {
    return Error{-1, "a microphone line needs \"prompt\": \"allow\" or \"deny\", or a \"permission\""};
  }
  if (permission != line.end()) {
    // A value that is not text is looked up as the table's end, so it gets the same message as an
    // unknown name.
    auto p = permission->is_string() ? microphonePermissions().find(permission->get<std::string>())
                                     : microphonePermissions().end();
    if (p == microphonePermissions().end()) return Error{-1, kMicrophonePermissions};
    AVAudioSession::sharedInstance().setRecordPermission(p->second);
    return {};
  }
  if (!prompt->is_string() || (*prompt != "allow" && *prompt != "deny")) {
    return Error{-1, "a microphone line needs \"prompt\": \"allow\" or \"deny\""};
  }
  if (!AVAudioSession::sharedInstance().userAnswersRecordPermission(*prompt == "allow")) {
    return Error{-1, "no microphone prompt is open"};
  }
  return {};
}

// Works as `changeMicrophone` does, with the capture device holding the permission and the prompt;
// this table also accepts "restricted".
Result<void> SimulatedDevice::changeCamera(const Json& line) {
  auto prompt = line.find("prompt");
  auto permission = line.find("permission");
  if ((prompt == line.end()) == (permission == line.end())) {
    return Error{-1, "a camera line needs \"prompt\": \"allow\" or \"deny\", or a \"permission\""};
  }
  if (permission != line.end()) {
    auto p = permission->is_string() ? cameraPermissions().find(permission->get<std::string>())
                                     : cameraPermissions().end();
    if (p == cameraPermissions().end()) return Error{-1, kCameraPermissions};
    AVCaptureDevice::setAuthorizationStatus(p->second);
    return {};
  }
  if (!prompt->is_string() || (*prompt != "allow" && *prompt != "deny")) {
    return Error{-1, "a camera prompt line needs \"prompt\": \"allow\" or \"deny\""};
  }
  if (!AVCaptureDevice::userAnswersPrompt(*prompt == "allow")) return Error{-1, "no camera prompt is open"};
  return {};
}

bool SimulatedDevice::cameraPromptOpen() { return AVCaptureDevice::promptOpen(); }

bool SimulatedDevice::microphonePromptOpen() { return AVAudioSession::sharedInstance().promptOpen(); }

// This prompt's state is kept here, because it is the responder installed by `applyLocation` that
// leaves it open; the camera and microphone classes track their own.
bool SimulatedDevice::locationPromptOpen() { return loc().promptOpen; }

// Asks the managers instead of reading the tally in LocationState, which follows them only while
// the updating observer is installed and so goes stale after `stop`.
bool SimulatedDevice::locationUpdating() {
  auto managers = CLLocationService::shared().managers();
  return std::any_of(managers.begin(), managers.end(), [](const auto& m) { return m->isUpdating(); });
}

// Makes one change per line. The key is found first, then its value is checked by type: true or
// false for two of the keys, text for the other three.
Result<void> SimulatedDevice::changeLocation(const Json& line) {
  static const char* keys[] = {"authorization", "servicesEnabled", "reducedAccuracy", "prompt", "error"};
  const Json* value = nullptr;
  std::string key;
  for (const char* k : keys) {
    auto it = line.find(k);
    if (it == line.end()) continue;
    // A second key is refused instead of ignored, since the line gives no order in which to apply
    // them.
    if (value) return Error{-1, "a location line changes one of \"authorization\", \"servicesEnabled\", "
                                "\"reducedAccuracy\", \"prompt\" and \"error\""};
    value = &*it;
    key = k;
  }
  if (!value) {
    return Error{-1, "a location line needs \"authorization\", \"servicesEnabled\", \"reducedAccuracy\", "
                     "\"prompt\" or \"error\""};
  }
  CLLocationService& service = CLLocationService::shared();
  if (key == "servicesEnabled" || key == "reducedAccuracy") {
    if (!value->is_boolean()) return Error{-1, "\"" + key + "\" must be true or false"};
    if (key == "servicesEnabled") {
      service.setServicesEnabled(value->get<bool>());
    } else {
      service.setAccuracyAuthorization(value->get<bool>() ? CLAccuracyAuthorizationReducedAccuracy
                                                          : CLAccuracyAuthorizationFullAccuracy);
    }
    return {};
  }
  if (!value->is_string()) return Error{-1, "\"" + key + "\" must be a text"};
  const std::string& text = value->get_ref<const std::string&>();
  if (key == "authorization") {
    auto status = statusNamed(text);
    if (!status) return status.error();
    // Setting the status directly settles an open prompt as well, so a later "prompt" line is
    // refused as having nothing to answer.
    loc().promptOpen = false;
    service.setAuthorizationStatus(*status);
    return {};
  }
  if (key == "prompt") {
    if (text != "allow" && text != "deny") return Error{-1, "\"prompt\" must be \"allow\" or \"deny\""};
    if (!loc().promptOpen) return Error{-1, "no location prompt is open"};
    // Both flags are cleared before the service is told. Should the application ask again from
    // within that call, the new prompt's flags stay set instead of being wiped afterwards.
    loc().promptOpen = false;
    bool always = std::exchange(loc().promptAlways, false);
    // Allowing grants what was asked for: "always" if a request behind this prompt wanted it,
    // otherwise when-in-use.
    service.userAnswersAuthorization(text == "deny" ? kCLAuthorizationStatusDenied
                                     : always       ? kCLAuthorizationStatusAuthorizedAlways
                                                    : kCLAuthorizationStatusAuthorizedWhenInUse);
    return {};
  }
  static const std::map<std::string, int> codes = {
      {"unknown", kCLErrorLocationUnknown}, {"denied", kCLErrorDenied}, {"network", 2}};
  auto code = codes.find(text);
  if (code == codes.end()) return Error{-1, "\"error\" must be \"unknown\", \"denied\" or \"network\""};
  // The error goes to managers that are updating and to no others. "denied" here is just the
  // error; the authorization status stays as it is and has its own key.
  for (const auto& m : service.managers()) {
    if (m->isUpdating()) service.fail(m.get(), NSError::errorWithDomain(kCLErrorDomain, code->second));
  }
  return {};
}

// Ends the walk and takes this simulator's functions out of the services. The current fix, the
// route and the known places stay in LocationState, so `moveTo` still works afterwards, but
// managers that start no longer get a first fix or set the walk going until a profile is applied.
void SimulatedDevice::stop() {
  stopTimer();
  CLLocationService::shared().setUpdatingObserver(nullptr);
  CLLocationService::shared().setPromptResponder(nullptr);
  CLGeocodingService::shared().setResponder(nullptr);
  UIImagePickerController::setShutter(nullptr);
  AVCaptureDevice::setPromptResponder(nullptr);
}

}  // namespace vor
