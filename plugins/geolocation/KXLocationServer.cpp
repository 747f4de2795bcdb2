/*
 * Gives the provider base class inert defaults and a bounded queue of fixes awaiting geocoding.
 * The head is read without being removed and stays in place until it is explicitly dropped, which
 * the eviction rule relies on.
 */
#include "plugins/geolocation/KXLocationServer.h"

#include "platform/location/CLLocationManager.h"

RT_DEFINE(KXLocationServer, rt::Object)

bool KXLocationServer::isLocationServicesEnabled() { return CLLocationManager::locationServicesEnabled(); }
bool KXLocationServer::isLocationServiceValid() { return true; }
std::string KXLocationServer::getDefalutCoorType() { return "wgs84"; }
std::optional<std::string> KXLocationServer::getSupportCoorType(const vor::Json* type) {
  (void)type;
  return std::nullopt;
}
void KXLocationServer::startLocation(bool highAccuracy) { (void)highAccuracy; }
void KXLocationServer::stopLocation() {}
void KXLocationServer::reverseGeocodeLocation(CLLocation* location) { (void)location; }
int KXLocationServer::authorizedStatus() { return CLLocationManager::authorizationStatus(); }

void KXLocationServer::addLocations(const std::vector<rt::Ref<CLLocation>>& locations) {
  for (const auto& l : locations) {
    if (!l) continue;
    // Twenty fixes added to an empty queue leave the first and the sixth to twentieth: each one
    // past sixteen pushes out the second in line. Index 0 would be used only with a limit of one.
    if (reverseLocations_.size() >= kMaxQueuedLocations) {
      // Keep the head: its geocoding may be running and its answer is matched to it.
      reverseLocations_.erase(reverseLocations_.begin() + (reverseLocations_.size() > 1 ? 1 : 0));
    }
    reverseLocations_.push_back(l);
  }
}

rt::Ref<CLLocation> KXLocationServer::getFirstLocation() const {
  return reverseLocations_.empty() ? nullptr : reverseLocations_.front();
}

void KXLocationServer::removeFirstLocation() {
  // `pop_front` on an empty deque is undefined, so removing from an empty queue is made a no-op.
  if (!reverseLocations_.empty()) reverseLocations_.pop_front();
}

void KXLocationServer::removeAllLocation() { reverseLocations_.clear(); }
