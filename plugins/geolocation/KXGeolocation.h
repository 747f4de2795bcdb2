// The page geolocation plugin: current position, watches, and clearing them.
//
// Page actions (positions of the arguments):
//   getCurrentPosition: [callback, enableHighAccuracy (bool, NO), -, coordsType,
//                        provider, geocode (bool, YES)]      one answer
//   watchPosition:      [callback, watch id, enableHighAccuracy, coordsType, provider,
//                        geocode]                            an answer per fix, kept
//   clearWatch:         [watch id]                           no answer
// A position answer is status 1 with {timestamp, velocity?, altitudeAccuracy?,
// accuracy, heading?, altitude, coordsType, latitude, longitude} (the optional ones
// left out when not valid) and, when an address was resolved, "address" and
// "addresses". Errors: -1501 the address could not be resolved (the position rides
// along as "result", the JSON text of the position answer; the request ends, watches
// too), -1502 the provider failed (its error's description; every request of that
// provider ends), -1503 no such provider, -1504 the provider cannot deliver the
// coordinate type, -1505 location services are off, 1 the user denied location.
// Answers use the newest fix of a batch. There is no conversion between coordinate
// types; only "wgs84" (the system provider) is served.
//
// Authorization: while the user has not decided, every request waits for the prompt's
// answer (each is placed, or answered with code 1 on its own callback, once the user
// answers). After every answer the last position is stored under the user-defaults
// keys "QXADPosition" and "LMRQuibLastPosInfomation" for the core.
//
// Threads: actions, provider and authorization callbacks on the main thread. The class
// operations (reached by name by the core and the navigator) may be called from any
// thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/KXPlugin.h"
#include "platform/location/CLLocationManager.h"
#include "plugins/geolocation/KXLocationReqest.h"
#include "plugins/geolocation/KXLocationServer.h"

class KXGeolocation : public KXPlugin, public KXLocationServerDelegete, public CLLocationManagerDelegate {
  RT_DECLARE(KXGeolocation)

  KXGeolocation() = default;
  ~KXGeolocation() override;

  void initWithWebView(LMRHostFrame* frame, LMRHostApp* context) override;

  void getCurrentPosition(KXMethod* method);
  void watchPosition(KXMethod* method);
  void clearWatch(KXMethod* method);

  std::string errorMsgWithCode(int code) override;

  static bool locationServicesEnabled();
  // The core's key text for authorized (3, 4), denied (1, 2) or not determined.
  static std::string locationAuthorized();
  static bool locationReducedAccuracy();
  // The user has decided (2, 3, 4).
  static bool authorizeSystemStatus();
  // The permission hook: 0 not determined, 1 restricted or denied, 3 otherwise.
  long authorizeStatus();

  // This plugin's provider for a name (kept for the plugin's life), or nothing.
  rt::Ref<KXLocationServer> getLocationServerPorvider(const vor::Json* name);
  rt::Ref<KXLocationServer> getPriorityLocationServerPorvider(const vor::Json* name);
  // "system", "baidu" or "amap" when the name is in the map and its class is present.
  static std::string providerForname(const vor::Json* name);

  // KXLocationServerDelegete
  bool respondsToLocationServerOperation(Operation op) const override { (void)op; return true; }
  void locationServerDidUpdateLocations(KXLocationServer* server, const std::vector<rt::Ref<CLLocation>>& locations,
                                        KXLocationAddress* address) override;
  void locationServerDidFailWithError(KXLocationServer* server, NSError* error) override;
  void locationServerGeocodeCompletion(KXLocationServer* server, KXLocationAddress* address, NSError* error) override;
  void amapLocationServerDidUpdateLocations(KXLocationServer* server, const std::vector<rt::Ref<CLLocation>>& locations,
                                            KXLocationAddress* address) override;

  // CLLocationManagerDelegate (the plugin's own manager, for the prompt only)
  void locationManagerDidChangeAuthorizationStatus(CLLocationManager* manager, CLAuthorizationStatus status) override;

  // --- tests ---------------------------------------------------------------------
  size_t waitingRequestsForTesting() const { return waiting_.size(); }
  bool hasOwnLocationManagerForTesting() const { return static_cast<bool>(locationManager_); }
  const KXLocationReqestSet& requestsForTesting() const { return locationReqSet_; }

 private:
  struct Waiting {
    std::string callbackId;
    std::function<void()> place;
  };
  void start(KXMethod* method, bool watch);
  void checkLocationAuthorizationStatus(std::string callbackId, std::function<void()> place);
  void cleanBlockAndLocationManager();
  void getLocationWithProvider(const vor::Json* provider, const vor::Json* coorsType, bool highAccuracy,
                               bool geocode, const std::string& callbackId, const std::optional<std::string>& watchId);
  void reverseGeocodeLocation(KXLocationServer* server);
  // Stops the provider and empties its queue when no request is left on it.
  void stopWhenIdle(KXLocationServer* server);
  void returnResponse(KXLocationReqest* request, const CLLocation& fix, KXLocationAddress* address, bool geocodeFailed);

  KXLocationReqestSet locationReqSet_;
  std::map<std::string, rt::Ref<KXLocationServer>> locationServerProviders_;
  bool allowsBackgroundLocationUpdates_ = false;
  long loationDescription_ = 0;
  std::string callbackId_;
  std::vector<Waiting> waiting_;
  rt::Ref<CLLocationManager> locationManager_;
};
