// The platform's location manager, and the process-wide location service behind it
// (the simulated device and tests drive it; nothing here reads real hardware).
//
// A manager reports to its delegate on the main loop, never from inside the call that
// caused the report: the current authorization status right after `setDelegate`, a
// changed status, fixes (oldest first) and failures. Only a manager that is updating
// gets fixes and failures.
//
// Delegate: not owned. The delegate must `setDelegate(nullptr)` (or drop the manager)
// before it goes away; a report already posted then finds no delegate and is dropped.
// The posted report keeps the manager alive while it runs, so a delegate may release
// its manager from inside a callback.
//
// Authorization prompt: `requestAlwaysAuthorization` / `requestWhenInUseAuthorization`
// while the status is "not determined" opens the prompt (counted per manager). The
// service's prompt responder (the simulated device) answers it on the main loop; with
// none, the prompt stays open until `userAnswersAuthorization`. A request at any other
// status does nothing, as on the phone.
//
// Threads: managers and the service's drivers are used on the main thread; the class
// reads (`authorizationStatus`, `locationServicesEnabled`) are safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/foundation/NSError.h"
#include "platform/location/CLLocation.h"
#include "runtime/Class.h"

enum CLAuthorizationStatus : int {
  kCLAuthorizationStatusNotDetermined = 0,
  kCLAuthorizationStatusRestricted = 1,
  kCLAuthorizationStatusDenied = 2,
  kCLAuthorizationStatusAuthorizedAlways = 3,
  kCLAuthorizationStatusAuthorizedWhenInUse = 4,
};

enum CLAccuracyAuthorization : int {
  CLAccuracyAuthorizationFullAccuracy = 0,
  CLAccuracyAuthorizationReducedAccuracy = 1,
};

inline constexpr double kCLDistanceFilterNone = -1;
inline constexpr double kCLLocationAccuracyBestForNavigation = -2;
inline constexpr double kCLLocationAccuracyBest = -1;
inline constexpr double kCLLocationAccuracyHundredMeters = 100;

inline constexpr char kCLErrorDomain[] = "kCLErrorDomain";
enum : int { kCLErrorLocationUnknown = 0, kCLErrorDenied = 1, kCLErrorGeocodeFoundNoResult = 8 };

class CLLocationManager;

// Every operation is optional (the defaults do nothing). From platform version 14 the
// manager reports authorization through `locationManagerDidChangeAuthorization`, whose
// default passes the status on to the older operation, as the platform does for a
// delegate that only has that one.
class CLLocationManagerDelegate {
 public:
  virtual ~CLLocationManagerDelegate() = default;
  // "locationManager:didChangeAuthorizationStatus:" (before version 14).
  virtual void locationManagerDidChangeAuthorizationStatus(CLLocationManager* manager, CLAuthorizationStatus status);
  // "locationManagerDidChangeAuthorization:" (version 14 and later).
  virtual void locationManagerDidChangeAuthorization(CLLocationManager* manager);
  // "locationManager:didUpdateLocations:", oldest first, never empty from the device.
  virtual void locationManagerDidUpdateLocations(CLLocationManager* manager,
                                                 const std::vector<rt::Ref<CLLocation>>& locations) {
    (void)manager, (void)locations;
  }
  // "locationManager:didFailWithError:".
  virtual void locationManagerDidFailWithError(CLLocationManager* manager, NSError* error) {
    (void)manager, (void)error;
  }
};

class CLLocationManager : public rt::Object {
  RT_DECLARE(CLLocationManager)

  CLLocationManager();
  ~CLLocationManager() override;

  static bool locationServicesEnabled();
  static CLAuthorizationStatus authorizationStatus();
  // Whether the platform offers an authorization status at all (old platforms do not).
  static bool offersAuthorizationStatus();
  CLAccuracyAuthorization accuracyAuthorization() const;

  CLLocationManagerDelegate* delegate() const { return delegate_; }
  // Posts the current status to the new delegate (see above).
  void setDelegate(CLLocationManagerDelegate* delegate);

  void startUpdatingLocation();
  void stopUpdatingLocation();
  bool isUpdating() const { return updating_; }
  // Significant-change monitoring: recorded only (the simulated device feeds managers
  // that update).
  void startMonitoringSignificantLocationChanges();
  void stopMonitoringSignificantLocationChanges();
  bool isMonitoringSignificantChanges() const { return monitoringSignificant_; }

  double distanceFilter() const { return distanceFilter_; }
  void setDistanceFilter(double metres) { distanceFilter_ = metres; }
  double desiredAccuracy() const { return desiredAccuracy_; }
  void setDesiredAccuracy(double metres) { desiredAccuracy_ = metres; }
  bool allowsBackgroundLocationUpdates() const { return allowsBackground_; }
  void setAllowsBackgroundLocationUpdates(bool allows) { allowsBackground_ = allows; }
  bool showsBackgroundLocationIndicator() const { return showsBackgroundIndicator_; }
  void setShowsBackgroundLocationIndicator(bool shows) { showsBackgroundIndicator_ = shows; }

  // "respondsToSelector:" for the optional operations below (service toggles).
  bool answersSetPausesLocationUpdatesAutomatically() const;
  bool offersRequestAlwaysAuthorization() const;
  bool offersRequestWhenInUseAuthorization() const;
  void setPausesLocationUpdatesAutomatically(bool pauses) { pausesAutomatically_ = pauses; }
  bool pausesLocationUpdatesAutomatically() const { return pausesAutomatically_; }
  void requestAlwaysAuthorization();
  void requestWhenInUseAuthorization();
  int alwaysRequestsForTesting() const { return alwaysRequests_; }
  int whenInUseRequestsForTesting() const { return whenInUseRequests_; }

 private:
  friend class CLLocationService;
  void postAuthorization();
  void request(bool always);

  CLLocationManagerDelegate* delegate_ = nullptr;
  bool updating_ = false;
  bool monitoringSignificant_ = false;
  bool showsBackgroundIndicator_ = false;
  double distanceFilter_ = kCLDistanceFilterNone;
  double desiredAccuracy_ = kCLLocationAccuracyBest;
  bool allowsBackground_ = false;
  bool pausesAutomatically_ = true;
  int alwaysRequests_ = 0;
  int whenInUseRequests_ = 0;
};

// The location service of the (simulated) device: its switches, the authorization the
// user gave, and the drivers that hand fixes and failures to managers.
class CLLocationService {
 public:
  static CLLocationService& shared();

  void setServicesEnabled(bool enabled);
  // Sets the status and reports it (on the main loop) to every manager with a delegate,
  // as the platform does when the user changes the setting.
  void setAuthorizationStatus(CLAuthorizationStatus status);
  // The user's answer to an open prompt: the status is set and reported as above.
  void userAnswersAuthorization(CLAuthorizationStatus status) { setAuthorizationStatus(status); }
  void setAccuracyAuthorization(CLAccuracyAuthorization accuracy);
  void setOffersAuthorizationStatus(bool offers);
  // Answers an opened prompt: given whether "always" was asked, the status the user
  // picks, or nothing to leave the prompt open. Called on the main loop.
  using PromptResponder = std::function<std::optional<CLAuthorizationStatus>(bool always)>;
  void setPromptResponder(PromptResponder responder);
  // Prompts opened so far (each request made while not determined).
  int promptsShown() const;
  // Optional manager operations the platform offers (all on by default).
  void setOffersPausesSelector(bool offers);
  void setOffersAuthorizationRequests(bool always, bool whenInUse);

  // Live managers, oldest first.
  std::vector<rt::Ref<CLLocationManager>> managers() const;
  // Fixes to one manager, or to every manager that is updating (posted; dropped for a
  // manager that is not updating when the post runs).
  void deliver(CLLocationManager* manager, std::vector<rt::Ref<CLLocation>> fixes);
  void deliverToUpdating(std::vector<rt::Ref<CLLocation>> fixes);
  void fail(CLLocationManager* manager, rt::Ref<NSError> error);
  // Told when a manager starts or stops updating (the simulated device feeds fixes).
  void setUpdatingObserver(std::function<void(CLLocationManager*, bool updating)> observer);

  // Defaults: services on, status "authorized when in use", full accuracy, a status is
  // offered, every optional operation offered, no prompt responder, no observer.
  void resetForTesting();

 private:
  friend class CLLocationManager;
  CLLocationService() = default;
  void added(CLLocationManager* m);
  void removed(CLLocationManager* m);
  void updatingChanged(CLLocationManager* m, bool updating);
  void prompt(CLLocationManager* m, bool always);

  struct State;
  State& state() const;
};
