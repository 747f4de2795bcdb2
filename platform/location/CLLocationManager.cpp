/*
 * Connects location managers to one process-wide service that holds the switches, the
 * authorization status and a weak list of managers. Managers register on construction and tell the
 * service when they start or stop updating; the service passes that on to an observer. Reports
 * travel the other way as main-loop tasks, which look up the delegate and the updating flag when
 * they run, not when they are posted. The simple switches are atomics, while one mutex guards the
 * manager list and the two callbacks.
 */
#include "platform/location/CLLocationManager.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIDevice.h"

RT_DEFINE(CLLocationManager, rt::Object)

struct CLLocationService::State {
  // The atomics are read and written one by one without the mutex, so a reader gets no consistent
  // snapshot across several of them.
  std::atomic<bool> enabled{true};
  std::atomic<int> status{kCLAuthorizationStatusAuthorizedWhenInUse};
  std::atomic<int> accuracy{CLAccuracyAuthorizationFullAccuracy};
  std::atomic<bool> offersStatus{true};
  std::atomic<bool> offersPauses{true};
  std::atomic<bool> offersAlways{true};
  std::atomic<bool> offersWhenInUse{true};
  std::atomic<int> prompts{0};
  mutable std::mutex mutex;
  // Weak, so that being listed does not keep a manager alive; guarded by the mutex, like the two
  // callbacks below.
  std::vector<rt::WeakRef<CLLocationManager>> managers;
  PromptResponder responder;
  std::function<void(CLLocationManager*, bool)> updatingObserver;
};

CLLocationService& CLLocationService::shared() {
  static CLLocationService* service = new CLLocationService();
  return *service;
}

CLLocationService::State& CLLocationService::state() const {
  // One State serves the process, and const methods such as managers() can lock its mutex through
  // this accessor. It is never deleted, so it stays usable during static destruction.
  static State* s = new State();
  return *s;
}

void CLLocationManagerDelegate::locationManagerDidChangeAuthorizationStatus(CLLocationManager* manager,
                                                                            CLAuthorizationStatus status) {
  (void)manager, (void)status;
}

void CLLocationManagerDelegate::locationManagerDidChangeAuthorization(CLLocationManager* manager) {
  locationManagerDidChangeAuthorizationStatus(manager, CLLocationManager::authorizationStatus());
}

CLLocationManager::CLLocationManager() { CLLocationService::shared().added(this); }

CLLocationManager::~CLLocationManager() {
  // The observer gets a pointer to a manager under destruction: it may use it to identify the
  // manager but must not keep it.
  if (updating_) CLLocationService::shared().updatingChanged(this, false);
  CLLocationService::shared().removed(this);
}

bool CLLocationManager::locationServicesEnabled() { return CLLocationService::shared().state().enabled; }

CLAuthorizationStatus CLLocationManager::authorizationStatus() {
  return static_cast<CLAuthorizationStatus>(CLLocationService::shared().state().status.load());
}

bool CLLocationManager::offersAuthorizationStatus() { return CLLocationService::shared().state().offersStatus; }

CLAccuracyAuthorization CLLocationManager::accuracyAuthorization() const {
  return static_cast<CLAccuracyAuthorization>(CLLocationService::shared().state().accuracy.load());
}

bool CLLocationManager::answersSetPausesLocationUpdatesAutomatically() const {
  return CLLocationService::shared().state().offersPauses;
}
bool CLLocationManager::offersRequestAlwaysAuthorization() const {
  return CLLocationService::shared().state().offersAlways;
}
bool CLLocationManager::offersRequestWhenInUseAuthorization() const {
  return CLLocationService::shared().state().offersWhenInUse;
}

void CLLocationManager::setDelegate(CLLocationManagerDelegate* delegate) {
  delegate_ = delegate;
  // Clearing the delegate posts nothing; setting the same delegate again posts another report.
  if (delegate) postAuthorization();
}

void CLLocationManager::postAuthorization() {
  rt::Ref<CLLocationManager> self(this);
  // Delegate and status are read when the task runs. If the status goes to denied and then to
  // always before the loop turns, both reports say always.
  vor::dispatchMain([self] {
    CLLocationManagerDelegate* d = self->delegate_;
    if (!d) return;
    if (UIDevice::currentDevice()->systemMajorVersion() >= 14) {
      d->locationManagerDidChangeAuthorization(self.get());
    } else {
      d->locationManagerDidChangeAuthorizationStatus(self.get(), authorizationStatus());
    }
  });
}

void CLLocationManager::startUpdatingLocation() {
  if (updating_) return;
  // Set before the observer is told, so an observer that calls deliverToUpdating() at once finds
  // this manager among the updating ones. The guard above means a second start is not announced.
  updating_ = true;
  CLLocationService::shared().updatingChanged(this, true);
}

void CLLocationManager::stopUpdatingLocation() {
  if (!updating_) return;
  updating_ = false;
  CLLocationService::shared().updatingChanged(this, false);
}

void CLLocationManager::startMonitoringSignificantLocationChanges() { monitoringSignificant_ = true; }
void CLLocationManager::stopMonitoringSignificantLocationChanges() { monitoringSignificant_ = false; }

void CLLocationManager::requestAlwaysAuthorization() {
  // Counts calls at any status, even when request() then opens no prompt; promptsShown() counts
  // only those that pass its check.
  ++alwaysRequests_;
  request(true);
}

void CLLocationManager::requestWhenInUseAuthorization() {
  ++whenInUseRequests_;
  request(false);
}

void CLLocationManager::request(bool always) {
  if (authorizationStatus() != kCLAuthorizationStatusNotDetermined) return;
  CLLocationService::shared().prompt(this, always);
}

// --- the service ---------------------------------------------------------------------

void CLLocationService::added(CLLocationManager* m) {
  std::lock_guard<std::mutex> g(state().mutex);
  state().managers.emplace_back(m);
}

void CLLocationService::removed(CLLocationManager* m) {
  std::lock_guard<std::mutex> g(state().mutex);
  auto& list = state().managers;
  // The dying manager's weak reference already reads as gone; drop every such entry.
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& w) { return w.expired(); }), list.end());
  (void)m;
}

void CLLocationService::updatingChanged(CLLocationManager* m, bool updating) {
  std::function<void(CLLocationManager*, bool)> observer;
  {
    std::lock_guard<std::mutex> g(state().mutex);
    // Copied under the lock and called outside it: the mutex is not recursive, so an observer that
    // calls managers() or setUpdatingObserver() would otherwise lock it twice.
    observer = state().updatingObserver;
  }
  if (observer) observer(m, updating);
}

void CLLocationService::prompt(CLLocationManager* m, bool always) {
  // Counted at the request, answered later. Two requests made before the loop turns count 2; if
  // the first answer settles the status, the second task stops at the check below, and if it
  // leaves the prompt open, the responder is asked again.
  ++state().prompts;
  (void)m;
  vor::dispatchMain([this, always] {
    PromptResponder responder;
    {
      std::lock_guard<std::mutex> g(state().mutex);
      // Looked up when the task runs, so a responder set after the request but before the loop
      // turns still answers. One set later does not: the task has ended and is not posted again.
      responder = state().responder;
    }
    if (!responder) return;
    // The prompt was answered meanwhile (by a test or another prompt).
    if (CLLocationManager::authorizationStatus() != kCLAuthorizationStatusNotDetermined) return;
    if (auto status = responder(always)) setAuthorizationStatus(*status);
  });
}

void CLLocationService::setServicesEnabled(bool enabled) { state().enabled = enabled; }

void CLLocationService::setAuthorizationStatus(CLAuthorizationStatus status) {
  // Stored before any report is posted. There is no comparison with the old value, so setting the
  // same status again reports it again.
  state().status = status;
  // Walks a snapshot of strong references, with the mutex already released and the managers kept
  // alive through the loop.
  for (auto& m : managers()) {
    if (m->delegate()) m->postAuthorization();
  }
}

// Nothing is posted to delegates here, unlike a change of status; a manager sees the new accuracy
// when it next asks.
void CLLocationService::setAccuracyAuthorization(CLAccuracyAuthorization accuracy) { state().accuracy = accuracy; }
void CLLocationService::setOffersAuthorizationStatus(bool offers) { state().offersStatus = offers; }

void CLLocationService::setPromptResponder(PromptResponder responder) {
  std::lock_guard<std::mutex> g(state().mutex);
  state().responder = std::move(responder);
}

int CLLocationService::promptsShown() const { return state().prompts; }
void CLLocationService::setOffersPausesSelector(bool offers) { state().offersPauses = offers; }
void CLLocationService::setOffersAuthorizationRequests(bool always, bool whenInUse) {
  state().offersAlways = always;
  state().offersWhenInUse = whenInUse;
}

std::vector<rt::Ref<CLLocationManager>> CLLocationService::managers() const {
  std::lock_guard<std::mutex> g(state().mutex);
  std::vector<rt::Ref<CLLocationManager>> out;
  for (const auto& w : state().managers) {
    // A manager that is already gone yields null and is skipped. Callers drop these references
    // after the lock is released, which matters because dropping the last one runs removed(),
    // which takes the same mutex.
    if (auto m = w.lock()) out.push_back(std::move(m));
  }
  return out;
}

void CLLocationService::deliver(CLLocationManager* manager, std::vector<rt::Ref<CLLocation>> fixes) {
  rt::Ref<CLLocationManager> m(manager);
  vor::dispatchMain([m, fixes = std::move(fixes)] {
    // Checked only when the task runs: fixes posted to a stopped manager still arrive if it starts
    // before then, and are dropped if it stops first.
    if (m->isUpdating() && m->delegate()) m->delegate()->locationManagerDidUpdateLocations(m.get(), fixes);
  });
}

void CLLocationService::deliverToUpdating(std::vector<rt::Ref<CLLocation>> fixes) {
  for (auto& m : managers()) {
    // Chosen at the time of the call and checked again in deliver()'s task, so a manager that
    // starts after this call misses these fixes.
    if (m->isUpdating()) deliver(m.get(), fixes);
  }
}

void CLLocationService::fail(CLLocationManager* manager, rt::Ref<NSError> error) {
  rt::Ref<CLLocationManager> m(manager);
  vor::dispatchMain([m, error] {
    // A failure leaves the manager updating; it gets further fixes until it is stopped.
    if (m->isUpdating() && m->delegate()) m->delegate()->locationManagerDidFailWithError(m.get(), error.get());
  });
}

void CLLocationService::setUpdatingObserver(std::function<void(CLLocationManager*, bool)> observer) {
  std::lock_guard<std::mutex> g(state().mutex);
  state().updatingObserver = std::move(observer);
}

// Registered managers stay listed with their delegates and updating flags, and are not told of the
// restored status. Tasks already posted still run, and see the values set here.
void CLLocationService::resetForTesting() {
  State& s = state();
  s.enabled = true;
  s.status = kCLAuthorizationStatusAuthorizedWhenInUse;
  s.accuracy = CLAccuracyAuthorizationFullAccuracy;
  s.offersStatus = true;
  s.offersPauses = true;
  s.offersAlways = true;
  s.offersWhenInUse = true;
  s.prompts = 0;
  // Needed only from here on, since the callbacks are plain std::function objects and the fields
  // above are atomic.
  std::lock_guard<std::mutex> g(s.mutex);
  s.responder = nullptr;
  s.updatingObserver = nullptr;
}
