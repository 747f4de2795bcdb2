/*
 * Connects the platform's location manager and geocoder to the provider's delegate. A start checks
 * authorization, configures the manager and sets the state flags; fixes and failures then come
 * back through the manager's callbacks and are passed on only if the delegate answers that
 * operation. Refused starts and platform failures share one reporting path. Reverse geocoding runs
 * apart from this, with a new geocoder for each request, and neither needs a start nor changes the
 * flags.
 */
#include "plugins/geolocation/KXSystemLocationServer.h"

#include <cctype>
#include <cstdlib>

#include "core/data/QXLocalizable.h"
#include "platform/location/CLGeocoder.h"
#include "platform/ui/UIDevice.h"

RT_DEFINE(KXSystemLocationServer, KXLocationServer)

namespace {

std::string deniedText(int status) {
  switch (status) {
    case kCLAuthorizationStatusNotDetermined: return "User undecided on application's use of location services.";
    case kCLAuthorizationStatusRestricted: return "Application's use of location services is restricted.";
    case kCLAuthorizationStatusDenied: return "User has explicitly denied authorization for this application";
    default: return "";
  }
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  // Equal lengths are required first, so the loop's index is also in range for b.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

KXSystemLocationServer::KXSystemLocationServer() : locationManager_(rt::make<CLLocationManager>()) {
  // The manager reports its status later, from the main loop, which leaves the caller time to set
  // locationDescription before it is read.
  locationManager_->setDelegate(this);
}

KXSystemLocationServer::~KXSystemLocationServer() {
  locationManager_->stopUpdatingLocation();
  locationManager_->setDelegate(nullptr);
}

std::optional<std::string> KXSystemLocationServer::getSupportCoorType(const vor::Json* type) {
  if (type && type->is_null()) return std::string("wgs84");
  if (type && type->is_string() && equalsIgnoringCase(type->get<std::string>(), "wgs84")) {
    return type->get<std::string>();
  }
  return std::nullopt;
}

bool KXSystemLocationServer::isAuthorized() const {
  // This must come first: without an offered status there is nothing meaningful to read, and the
  // start is let through.
  if (!CLLocationManager::offersAuthorizationStatus()) return true;
  int s = CLLocationManager::authorizationStatus();
  return s == kCLAuthorizationStatusNotDetermined || s == kCLAuthorizationStatusAuthorizedAlways ||
         s == kCLAuthorizationStatusAuthorizedWhenInUse;
}

void KXSystemLocationServer::startLocation(bool highAccuracy) {
  if (!isAuthorized()) {
    int status = CLLocationManager::authorizationStatus();
    fail(NSError::errorWithDomain(KXLocationErrorDomain, 1, {{NSLocalizedDescriptionKey, deniedText(status)}}));
    return;
  }
  CLLocationManager* m = locationManager_.get();
  // A repeated start first ends the running updates, so the new settings are applied to a stopped
  // manager.
  m->stopUpdatingLocation();
  if (m->answersSetPausesLocationUpdatesAutomatically()) m->setPausesLocationUpdatesAutomatically(false);
  // std::atof reads the leading number, so "14.0.1" counts as 14.0; the comparison is strict, and
  // "9.0" does not pass.
  if (std::atof(UIDevice::currentDevice()->systemVersion().c_str()) > 9.0 && allowsBackgroundLocationUpdates) {
    m->setAllowsBackgroundLocationUpdates(true);
  }
  locationStarted_ = true;
  highAccuracyEnabled_ = highAccuracy;
  m->setDistanceFilter(highAccuracy ? kCLDistanceFilterNone : 10.0);
  m->setDesiredAccuracy(highAccuracy ? kCLLocationAccuracyBest : kCLLocationAccuracyHundredMeters);
  m->startUpdatingLocation();
}

void KXSystemLocationServer::stopLocation() {
  if (!locationStarted_ || !CLLocationManager::locationServicesEnabled()) return;
  locationManager_->stopUpdatingLocation();
  locationStarted_ = false;
  highAccuracyEnabled_ = false;
}

void KXSystemLocationServer::reverseGeocodeLocation(CLLocation* location) {
  auto geocoder = rt::make<CLGeocoder>();
  // The reference captured by the completion keeps the provider alive, so the delegate is looked
  // up when the answer arrives, not when the request is made.
  rt::Ref<KXSystemLocationServer> self(this);
  geocoder->reverseGeocodeLocation(location, [self](const std::vector<rt::Ref<CLPlacemark>>& placemarks,
                                                    NSError* error) {
    if (!self->delegateAnswers(KXLocationServerDelegete::kGeocodeCompletion)) return;
    rt::Ref<KXLocationAddress> address;
    // An error wins over any placemarks that came with it. With neither, the delegate gets null
    // for both and must handle that.
    if (!error && !placemarks.empty()) address = KXSystemLocationAddress::addressWithCLPlacemark(placemarks.front().get());
    self->delegate()->locationServerGeocodeCompletion(self.get(), address.get(), error);
  });
}

void KXSystemLocationServer::locationManagerDidChangeAuthorizationStatus(CLLocationManager* manager,
                                                                         CLAuthorizationStatus status) {
  // Other statuses are ignored: the user is asked only while undecided.
  if (status != kCLAuthorizationStatusNotDetermined) return;
  if (locationDescription == 1) {
    // If this request is not offered nothing is asked; there is no step down to "when in use".
    if (manager->offersRequestAlwaysAuthorization()) manager->requestAlwaysAuthorization();
  } else if (manager->offersRequestWhenInUseAuthorization()) {
    manager->requestWhenInUseAuthorization();
  }
}

void KXSystemLocationServer::locationManagerDidUpdateLocations(CLLocationManager* manager,
                                                               const std::vector<rt::Ref<CLLocation>>& locations) {
  (void)manager;
  if (!delegateAnswers(KXLocationServerDelegete::kDidUpdateLocations)) return;
  // The delegate may drop the last outside reference during the call; this one keeps the object
  // alive until the method ends.
  rt::Ref<KXSystemLocationServer> keep(this);
  delegate()->locationServerDidUpdateLocations(this, locations, nullptr);
}

void KXSystemLocationServer::locationManagerDidFailWithError(CLLocationManager* manager, NSError* error) {
  (void)error;
  // Stopping comes before the report, so the delegate sees a stopped provider and a restart from
  // its callback is not undone.
  manager->stopUpdatingLocation();
  // Unlike stopLocation, this leaves highAccuracyEnabled_ alone, so the last requested accuracy
  // can still be read.
  locationStarted_ = false;
  fail(NSError::errorWithDomain(KXLocationErrorDomain, 2,
                                {{NSLocalizedDescriptionKey, QXLocalizable::devLocalizedStringForKey("Unable to get location")}}));
}

// Calls the delegate directly, not through the main loop, which is why a refused start has
// reported before startLocation returns.
void KXSystemLocationServer::fail(rt::Ref<NSError> error) {
  if (!delegateAnswers(KXLocationServerDelegete::kDidFailWithError)) return;
  rt::Ref<KXSystemLocationServer> keep(this);
  delegate()->locationServerDidFailWithError(this, error.get());
}
