/*
 * Answers a page's requests for its position, once or as a watch. A request passes the permission
 * check, is matched to a location provider and joins a set keyed by provider name; the provider's
 * fixes, addresses and errors then come back through the delegate methods and are handed to the
 * requests in that set. Fixes that still need an address wait in the provider's queue and are
 * looked up one at a time. One provider serves many requests, so it is stopped only once the set
 * holds none for it.
 */
#include "plugins/geolocation/KXGeolocation.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/base/LMRKeys.h"
#include "core/data/QXLocalizable.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIDevice.h"
#include "plugins/geolocation/KXLocationServerManager.h"
#include "runtime/NSString.h"

// locationAuthorized goes through a small lambda because it returns a C++ string, which has to
// become a runtime string for callers that look it up by name.
RT_DEFINE(KXGeolocation, KXPlugin, [](auto& b) {
  b.template method<&KXGeolocation::getCurrentPosition>("getCurrentPosition:")
      .template method<&KXGeolocation::watchPosition>("watchPosition:")
      .template method<&KXGeolocation::clearWatch>("clearWatch:")
      .template method<&KXGeolocation::authorizeStatus>("authorizeStatus")
      .template classMethod<&KXGeolocation::locationServicesEnabled>("locationServicesEnabled")
      .template classMethod<[] { return rt::str(KXGeolocation::locationAuthorized()); }>("locationAuthorized")
      .template classMethod<&KXGeolocation::locationReducedAccuracy>("locationReducedAccuracy")
      .template classMethod<&KXGeolocation::authorizeSystemStatus>("authorizeSystemStatus");
})

namespace {

// Milliseconds since 1970 from the wall clock, with a fraction.
double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Nothing, null, not a text, or "".
bool isBlank(const vor::Json* v) { return KXPluginParamHelper::isEmptyString(v); }

// A watch id: a text, or a number's digits.
std::optional<std::string> watchIdOf(const vor::Json* v) {
  if (!v) return std::nullopt;
  if (v->is_string()) return v->get<std::string>();
  // The number 7 and the text "7" give the same id, so a watch can be cleared in either form. A
  // fraction, a boolean or null gives none.
  if (v->is_number_integer() || v->is_number_unsigned()) return v->dump();
  return std::nullopt;
}

}  // namespace

// The delegate is taken away before the provider is stopped, so that stopping cannot report to an
// object that is going away. The authorization manager may outlive this reference as well and must
// not keep pointing here.
KXGeolocation::~KXGeolocation() {
  for (auto& [name, provider] : locationServerProviders_) {
    provider->setDelegate(nullptr);
    provider->stopLocation();
  }
  if (locationManager_) locationManager_->setDelegate(nullptr);
}

// What the application declares in its property list decides two things for later requests:
// whether updates may go on in the background, and whether the system is asked for permanent
// access (1) or for access while in use (0).
void KXGeolocation::initWithWebView(LMRHostFrame* frame, LMRHostApp* context) {
  KXPlugin::initWithWebView(frame, context);
  vor::Json info = context ? context->infoPlist() : KXLocationServerManager::activeInfoPlist();
  allowsBackgroundLocationUpdates_ = KXLocationServerManager::backgroundLocationDeclared(info);
  loationDescription_ = KXLocationServerManager::alwaysUsageDeclared(info) ? 1 : 0;
}

std::string KXGeolocation::errorMsgWithCode(int code) {
  const char* text = nullptr;
  switch (code) {
    case 0: text = "Location service is not turned on"; break;
    case 1: text = "Permission verification failed"; break;
    case 2: text = "Unable to get location"; break;
    case 3: text = "Unsupported provider"; break;
    case 4: text = "Unsupported coordsType"; break;
    // Codes outside 0 to 4 belong to the base class.
    default: return KXPlugin::errorMsgWithCode(code);
  }
  return QXLocalizable::devLocalizedStringForKey(text);
}

// --- class operations ---------------------------------------------------------------

bool KXGeolocation::locationServicesEnabled() { return CLLocationManager::locationServicesEnabled(); }

// Reduces the system's states to three texts. Restricted counts as denied, because the user cannot
// grant access there either.
std::string KXGeolocation::locationAuthorized() {
  switch (CLLocationManager::authorizationStatus()) {
    case kCLAuthorizationStatusAuthorizedAlways:
    case kCLAuthorizationStatusAuthorizedWhenInUse: return g_lmr_string_authorized;
    case kCLAuthorizationStatusRestricted:
    case kCLAuthorizationStatusDenied: return g_lmr_string_denied;
    default: return g_lmr_string_notDetermined;
  }
}

bool KXGeolocation::locationReducedAccuracy() {
  // Reduced accuracy exists from iOS 14 on; on older systems the manager must not be asked for it.
  if (UIDevice::currentDevice()->systemMajorVersion() < 14) return false;
  auto manager = rt::make<CLLocationManager>();
  return manager->accuracyAuthorization() == CLAccuracyAuthorizationReducedAccuracy;
}

// True once the user has decided either way. Restricted gives false here, like a question not yet
// asked.
bool KXGeolocation::authorizeSystemStatus() {
  int s = CLLocationManager::authorizationStatus();
  return s == kCLAuthorizationStatusDenied || s == kCLAuthorizationStatusAuthorizedAlways ||
         s == kCLAuthorizationStatusAuthorizedWhenInUse;
}

// Numbers for callers outside: 0 undecided, 1 refused or restricted, 3 granted in either form. No
// state gives 2.
long KXGeolocation::authorizeStatus() {
  switch (CLLocationManager::authorizationStatus()) {
    case kCLAuthorizationStatusNotDetermined: return 0;
    case kCLAuthorizationStatusRestricted:
    case kCLAuthorizationStatusDenied: return 1;
    default: return 3;
  }
}

// --- providers ------------------------------------------------------------------------

rt::Ref<KXLocationServer> KXGeolocation::getLocationServerPorvider(const vor::Json* name) {
  // A missing or null name means the system provider, while a name that is not a text gives no
  // provider at all.
  std::string key = "system";
  if (name && !name->is_null()) {
    if (!name->is_string()) return nullptr;
    key = name->get<std::string>();
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 127 would be where char is signed.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  // One provider per lower-case name is kept for the life of this object, so "System" and "system"
  // share the same one and its queue of fixes.
  auto it = locationServerProviders_.find(key);
  if (it != locationServerProviders_.end()) return it->second;
  const vor::Json lower = key;
  rt::Ref<KXLocationServer> provider = KXLocationServerManager::getLocationServerPorvider(&lower);
  // A provider that is not usable is not stored, so the next request for that name tries again.
  if (!provider || !provider->isLocationServiceValid()) return nullptr;
  locationServerProviders_[key] = provider;
  return provider;
}

// Falls back to the system provider when the named one cannot be had. The result is null only if
// the system provider is not usable either.
rt::Ref<KXLocationServer> KXGeolocation::getPriorityLocationServerPorvider(const vor::Json* name) {
  if (auto p = getLocationServerPorvider(name)) return p;
  const vor::Json system = "system";
  return getLocationServerPorvider(&system);
}

// Gives the name back only if it is in the manager's table, spelled exactly so, and its class is
// present in the running program; otherwise the result is empty.
std::string KXGeolocation::providerForname(const vor::Json* name) {
  if (!name || !name->is_string()) return "";
  auto it = KXLocationServerManager::providerMap().find(name->get<std::string>());
  if (it == KXLocationServerManager::providerMap().end() || !rt::getClass(it->second)) return "";
  return it->first;
}

// --- actions --------------------------------------------------------------------------

void KXGeolocation::getCurrentPosition(KXMethod* method) { start(method, false); }
void KXGeolocation::watchPosition(KXMethod* method) { start(method, true); }

// Argument 0 is the callback id. A watch has its id at 1 and the accuracy flag at 2, while a
// one-shot has the flag at 1 and leaves 2 unused. From 3 on both agree: coordinate type, provider,
// and whether an address is wanted, which defaults to yes.
void KXGeolocation::start(KXMethod* method, bool watch) {
  if (!method->arguments()) return;
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(0));
  callbackId_ = callbackId;
  // Checked before the permission, so the user is not asked for access while location is switched
  // off for the whole device.
  if (!CLLocationManager::locationServicesEnabled()) {
    toErrorCallback(callbackId, -1505, QXLocalizable::devLocalizedStringForKey("Location Services No Enabled"));
    return;
  }
  // The permission prompt can stay open long after this call has returned, and the closure reads
  // its arguments only then. The reference keeps them alive until that time.
  rt::Ref<KXMethod> call(method);
  checkLocationAuthorizationStatus(callbackId, [this, call, callbackId, watch] {
    size_t base = watch ? 2 : 1;  // enableHighAccuracy, then (a skipped place for one-shots) the rest
    bool high = KXPluginParamHelper::getBoolValue(call->getArgumentAtIndex(base), false);
    const vor::Json* coordsType = call->getArgumentAtIndex(3);
    const vor::Json* provider = call->getArgumentAtIndex(4);
    bool geocode = KXPluginParamHelper::getBoolValue(call->getArgumentAtIndex(5), true);
    std::optional<std::string> watchId = watch ? watchIdOf(call->getArgumentAtIndex(1)) : std::nullopt;
    getLocationWithProvider(provider, coordsType, high, geocode, callbackId, watchId);
  });
}

void KXGeolocation::clearWatch(KXMethod* method) {
  // An id that no watch carries finds nothing, and the call ends without an answer.
  rt::Ref<KXLocationReqest> r = locationReqSet_.getRequestByWathId(watchIdOf(method->getArgumentAtIndex(0)));
  if (!r) return;
  // Removed before the idle check, which would otherwise still count this watch and leave the
  // provider running.
  locationReqSet_.removeLocationRequest(r.get());
  auto it = locationServerProviders_.find(r->providerType);
  if (it != locationServerProviders_.end()) stopWhenIdle(it->second.get());
}

// --- authorization --------------------------------------------------------------------

void KXGeolocation::checkLocationAuthorizationStatus(std::string callbackId, std::function<void()> place) {
  // Either answers the refusal, or runs the placing step at once, or parks it until the user has
  // decided. The caller cannot tell which, so nothing after this call may rely on the request
  // having been placed.
  switch (CLLocationManager::authorizationStatus()) {
    case kCLAuthorizationStatusDenied:
      toErrorCallback(callbackId, 1, errorMsgWithCode(1));
      return;
    case kCLAuthorizationStatusNotDetermined:
      // One manager serves all requests that arrive while the prompt is open; they line up in
      // waiting_ and are released together.
      if (!locationManager_) {
        locationManager_ = rt::make<CLLocationManager>();
        locationManager_->setDelegate(this);
      }
      // Queued before access is requested, so that a report arriving during that call already
      // finds it.
      waiting_.push_back({std::move(callbackId), std::move(place)});
      if (loationDescription_ == 1) {
        locationManager_->requestAlwaysAuthorization();
      } else {
        locationManager_->requestWhenInUseAuthorization();
      }
      return;
    default:
      place();
  }
}

void KXGeolocation::locationManagerDidChangeAuthorizationStatus(CLLocationManager* manager,
                                                                CLAuthorizationStatus status) {
  (void)manager;
  // A new manager may report the undecided state first. Acting on it would release the waiting
  // requests before the user has answered.
  if (status == kCLAuthorizationStatusNotDetermined || waiting_.empty()) return;
  // Moved out before the cleaning below, which clears the member list. It also lets a step run
  // here queue a new request without disturbing this loop.
  std::vector<Waiting> waiting = std::move(waiting_);
  cleanBlockAndLocationManager();
  for (Waiting& w : waiting) {
    if (status == kCLAuthorizationStatusDenied) {
      toErrorCallback(w.callbackId, 1, errorMsgWithCode(1));
    } else {
      w.place();
    }
  }
}

// Forgets the waiting requests and lets go of the manager. The next request that finds the status
// undecided makes a new one.
void KXGeolocation::cleanBlockAndLocationManager() {
  waiting_.clear();
  if (!locationManager_) return;
  locationManager_->setDelegate(nullptr);
  // The manager may be reporting to us right now; it keeps itself alive for that.
  locationManager_ = nullptr;
}

// --- placing ----------------------------------------------------------------------------

void KXGeolocation::getLocationWithProvider(const vor::Json* providerName, const vor::Json* coorsType,
                                            bool highAccuracy, bool geocode, const std::string& callbackId,
                                            const std::optional<std::string>& watchId) {
  // A provider named by the page is used or refused, with no substitute. With neither a name nor a
  // type it is the system provider and wgs84. With a type alone the table's order decides: for
  // gcj02, amap is tried first, then baidu, then system, and the first usable one wins. An unknown
  // type leaves no provider and ends in -1503.
  rt::Ref<KXLocationServer> provider;
  const vor::Json wgs84 = "wgs84";
  if (!isBlank(providerName)) {
    provider = getLocationServerPorvider(providerName);
  } else if (isBlank(coorsType)) {
    const vor::Json system = "system";
    provider = getLocationServerPorvider(&system);
    // Points at the local above, which lives until the end of this function and so past the last
    // use of the type.
    coorsType = &wgs84;
  } else {
    static const std::map<std::string, std::vector<std::string>> byType = {
        {"wgs84", {"system", "amap", "baidu"}}, {"gcj02", {"amap", "baidu", "system"}},
        {"bd09ll", {"baidu", "amap", "system"}}};
    // The text can be read without a check, as isBlank() has already ruled out null and anything
    // that is not a text.
    auto names = byType.find(coorsType->get<std::string>());
    if (names != byType.end()) {
      for (const std::string& n : names->second) {
        const vor::Json name = n;
        if ((provider = getLocationServerPorvider(&name))) break;
      }
    }
  }
  if (!provider) {
    toErrorCallback(callbackId, -1503, QXLocalizable::devLocalizedStringForKey("Not Support Provider"));
    return;
  }
  // The provider has the last word on the type. The request keeps the one it returns, and that is
  // what the page is told later.
  std::optional<std::string> type = provider->getSupportCoorType(coorsType);
  if (!type) {
    toErrorCallback(callbackId, -1504, QXLocalizable::devLocalizedStringForKey("Not Support CoordsType"));
    return;
  }
  // Asked of the chosen provider itself, in addition to the device-wide check made at the start.
  if (!provider->isLocationServicesEnabled()) {
    toErrorCallback(callbackId, -1505, QXLocalizable::devLocalizedStringForKey("Location Services No Enabled"));
    return;
  }
  auto request = rt::make<KXLocationReqest>();
  request->providerType = provider->providerName();
  request->isWatchReq = watchId.has_value();
  // The id is what clearWatch() searches by; for a one-shot it stays empty.
  request->watchId = watchId;
  request->coordType = *type;
  request->JSResponseId = callbackId;
  request->isGeocode = geocode;
  // Added before the provider starts, because reports are matched to requests through this set. A
  // fix delivered during startLocation() would otherwise find no one to answer.
  locationReqSet_.addLocationRequest(request);

  provider->reGeocode = geocode;
  // Set on every request, not just the first, since the same provider object is used again after
  // it has been stopped.
  provider->setDelegate(this);
  provider->locationDescription = loationDescription_;
  provider->allowsBackgroundLocationUpdates = allowsBackgroundLocationUpdates_;
  provider->watchLocation = watchId.has_value();
  provider->startLocation(highAccuracy);
}

// Leaves a provider alone while any request still needs it. When the last one is gone, fixes still
// queued for an address are dropped too, as nobody is left to hear them.
void KXGeolocation::stopWhenIdle(KXLocationServer* server) {
  if (!locationReqSet_.isReqEmpty(server->providerName())) return;
  server->removeAllLocation();
  server->stopLocation();
}

// --- provider reports -------------------------------------------------------------------

void KXGeolocation::locationServerDidUpdateLocations(KXLocationServer* server,
                                                     const std::vector<rt::Ref<CLLocation>>& locations,
                                                     KXLocationAddress* address) {
  // The newest fix stands at the end of the list and is the one used; the earlier ones are
  // ignored.
  if (locations.empty() || !locations.back()) return;
  // Holds the provider through the loop, since answers and removals on the way could release it
  // elsewhere.
  rt::Ref<KXLocationServer> keep(server);
  rt::Ref<CLLocation> fix = locations.back();
  // A copy of the list, so requests can be removed from the set while the loop is running.
  auto list = locationReqSet_.getLocationReq(server->providerName());
  if (!list) return;
  bool waitsForAddress = false;
  for (const auto& r : *list) {
    // An earlier step of this loop may have removed a later request, which then must not be
    // answered any more.
    if (!locationReqSet_.contains(r.get())) continue;
    // Requests that want no address are answered at once, and the others too if the provider sent
    // an address along. Without one they stay in the set until the lookup is done.
    if (!r->isGeocode || address) {
      returnResponse(r.get(), *fix, address, false);
      if (!r->isWatchReq) locationReqSet_.removeLocationRequest(r.get());
      stopWhenIdle(server);
    } else {
      waitsForAddress = true;
    }
  }
  // However many requests wait, the fix is queued once. With three waiting there is one lookup,
  // and its completion answers all three.
  if (waitsForAddress) {
    server->addLocations({fix});
    reverseGeocodeLocation(server);
  }
}

void KXGeolocation::amapLocationServerDidUpdateLocations(KXLocationServer* server,
                                                         const std::vector<rt::Ref<CLLocation>>& locations,
                                                         KXLocationAddress* address) {
  // The same path without the queue: each request gets the fix now, with whatever address came
  // with it, and no lookup is started.
  if (locations.empty() || !locations.back()) return;
  rt::Ref<KXLocationServer> keep(server);
  rt::Ref<CLLocation> fix = locations.back();
  auto list = locationReqSet_.getLocationReq(server->providerName());
  if (!list) return;
  for (const auto& r : *list) {
    if (!locationReqSet_.contains(r.get())) continue;
    returnResponse(r.get(), *fix, address, false);
    if (!r->isWatchReq) locationReqSet_.removeLocationRequest(r.get());
    stopWhenIdle(server);
  }
}

void KXGeolocation::reverseGeocodeLocation(KXLocationServer* server) {
  // One lookup at a time per provider. The new fix stays queued, and the completion of the running
  // lookup goes on to it.
  if (server->isReversing) return;
  rt::Ref<CLLocation> head = server->getFirstLocation();
  if (!head) return;
  // Set before the call, because the completion clears it; in the other order, a completion
  // arriving during the call would leave the flag stuck at true.
  server->isReversing = true;
  server->reverseGeocodeLocation(head.get());
}

void KXGeolocation::locationServerGeocodeCompletion(KXLocationServer* server, KXLocationAddress* address,
                                                    NSError* error) {
  rt::Ref<KXLocationServer> keep(server);
  // The head of the queue is the fix this lookup was for, as it is not removed until the requests
  // have been answered.
  rt::Ref<CLLocation> fix = server->getFirstLocation();
  if (fix) {
    for (const auto& r : locationReqSet_.getLocationReq(server->providerName()).value_or(KXLocationReqestSet::List{})) {
      if (!locationReqSet_.contains(r.get())) continue;
      if (error) {
        // Only those that asked for the address learn that it failed; the answer ends
        // the request (its callback is not kept), so a watch ends with it.
        if (!r->isGeocode) continue;
        returnResponse(r.get(), *fix, nullptr, true);
        locationReqSet_.removeLocationRequest(r.get());
      } else {
        returnResponse(r.get(), *fix, address, false);
        if (!r->isWatchReq) locationReqSet_.removeLocationRequest(r.get());
      }
    }
  }
  // Removed whether the lookup worked or not, so a fix without an address cannot block those
  // behind it. With two fixes queued, the first is answered and dropped here and the second is
  // looked up next.
  server->removeFirstLocation();
  // Cleared before the next lookup is begun, which would return at once if it still saw the flag.
  server->isReversing = false;
  if (locationReqSet_.isReqEmpty(server->providerName())) {
    stopWhenIdle(server);
  } else {
    reverseGeocodeLocation(server);
  }
}

void KXGeolocation::locationServerDidFailWithError(KXLocationServer* server, NSError* error) {
  rt::Ref<KXLocationServer> keep(server);
  std::string text = error ? error->description() : std::string();
  // A provider error ends every request on that provider, watches included; a page that wants to
  // go on has to ask again.
  for (const auto& r : locationReqSet_.getLocationReq(server->providerName()).value_or(KXLocationReqestSet::List{})) {
    if (!locationReqSet_.contains(r.get())) continue;
    // Out of the set before it is answered, so the request no longer counts as active when its
    // page hears of the error. The list copy keeps it alive until then.
    locationReqSet_.removeLocationRequest(r.get());
    toErrorCallback(r->JSResponseId, -1502, text);
  }
}

// --- answers ----------------------------------------------------------------------------

void KXGeolocation::returnResponse(KXLocationReqest* request, const CLLocation& fix, KXLocationAddress* address,
                                   bool geocodeFailed) {
  // The time of the answer, not of the fix. The same value goes into the saved position further
  // down.
  double ts = nowMs();
  vor::Json payload = vor::Json::object();
  payload[g_lmr_string_timestamp] = ts;
  // Negative values are the platform's "not valid".
  if (fix.speed() >= 0) payload[g_lmr_string_velocity] = fix.speed();
  if (fix.verticalAccuracy() >= 0) payload[g_lmr_string_altitudeAccuracy] = fix.verticalAccuracy();
  payload[g_lmr_string_accuracy] = fix.horizontalAccuracy();
  if (fix.course() >= 0) payload[g_lmr_string_heading] = fix.course();
  payload[g_lmr_string_altitude] = fix.altitude();
  payload["coordsType"] = request->coordType;
  payload[g_lmr_string_latitude] = fix.coordinate().latitude;
  payload[g_lmr_string_longitude] = fix.coordinate().longitude;
  if (address) {
    vor::Json parts = address->toJSObject(false);
    // The parts of the address are laid beside the coordinates at the top level, not nested; a
    // part with the same name as a field above replaces it.
    for (auto& [k, v] : parts.items()) payload[k] = v;
  }
  auto result = LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, std::move(payload));
  // A watch goes on using its callback for the next fix, while a one-shot gives it up with this
  // answer.
  result->setKeepCallback(request->isWatchReq);
  // Taken once the result is complete, because the text is used twice: inside the error answer and
  // in the stored last position.
  std::string json = result->toJSONString();
  if (!geocodeFailed) {
    toCallback(request->JSResponseId, result.get());
  } else {
    // The page still gets the position when only the address failed: the whole answer travels as
    // JSON text under result. The final false gives up the callback, for a watch as well, in
    // keeping with the caller removing the request.
    toErrorCallbackWithResult(request->JSResponseId, -1501,
                              QXLocalizable::devLocalizedStringForKey("Coordinate address resolution failed"),
                              vor::Json{{"result", json}}, false);
  }
  // Every watch answers every fix: a write of the settings file per answer stalled the
  // main thread for a minute with two hundred watches. The file follows soon, once.
  vor::UserDefaults::standard().setObjectsLater(
      vor::Json{{"QXADPosition", vor::Json{{"type", request->coordType},
                                           {"lon", fix.coordinate().longitude},
                                           {"lat", fix.coordinate().latitude},
                                           {"accuracy", std::max(fix.verticalAccuracy(), fix.horizontalAccuracy())},
                                           {"ts", ts}}},
                {"LMRQuibLastPosInfomation", json}});
}
