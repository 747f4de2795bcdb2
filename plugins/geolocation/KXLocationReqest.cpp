/*
 * Keeps requests in one list per provider name, in order of arrival, and finds them by provider,
 * watch id or identity. Lookups use `find`, so asking about an unknown provider adds no entry.
 */
#include "plugins/geolocation/KXLocationReqest.h"

#include <algorithm>
#include <cctype>

RT_DEFINE(KXLocationReqest, rt::Object)

void KXLocationReqestSet::addLocationRequest(const rt::Ref<KXLocationReqest>& request) {
  if (!request || request->providerType.empty()) return;
  // The first request for a provider creates its list. Duplicates are not filtered: a request
  // added twice is listed twice, and one removal takes out one entry.
  locationReq_[request->providerType].push_back(request);
}

void KXLocationReqestSet::removeLocationRequest(const KXLocationReqest* request) {
  if (!request) return;
  // The list is found through the request's current `providerType`, so that field must not change
  // while the request is listed.
  auto it = locationReq_.find(request->providerType);
  if (it == locationReq_.end()) return;
  auto& list = it->second;
  auto pos = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.get() == request; });
  // An emptied list stays in the map, so `getLocationReq` then returns an empty list rather than
  // nothing; `isReqEmpty` treats both alike.
  if (pos != list.end()) list.erase(pos);
}

std::optional<KXLocationReqestSet::List> KXLocationReqestSet::getLocationReq(const std::string& provider) const {
  auto it = locationReq_.find(provider);
  if (it == locationReq_.end()) return std::nullopt;
  return it->second;
}

bool KXLocationReqestSet::isReqEmpty(const std::optional<std::string>& provider) const {
  if (!provider) return true;
  auto it = locationReq_.find(*provider);
  return it == locationReq_.end() || it->second.empty();
}

rt::Ref<KXLocationReqest> KXLocationReqestSet::getRequestByWathId(const std::optional<std::string>& watchId) const {
  if (!watchId) return nullptr;
  auto same = [](const std::string& a, const std::string& b) {
    // Equal sizes are checked first because `std::equal` would otherwise read past a shorter `b`.
    // The characters are taken as unsigned because `std::tolower` is undefined for negative
    // values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
             return std::tolower(x) == std::tolower(y);
           });
  };
  // Providers are visited in name order, so the first match is not necessarily the oldest request.
  for (const auto& [provider, list] : locationReq_) {
    for (const auto& r : list) {
      if (r->watchId && same(*r->watchId, *watchId)) return r;
    }
  }
  return nullptr;
}

// Compares addresses without dereferencing `request`, and searches every list whatever its
// `providerType`.
bool KXLocationReqestSet::contains(const KXLocationReqest* request) const {
  for (const auto& [provider, list] : locationReq_) {
    for (const auto& r : list) {
      if (r.get() == request) return true;
    }
  }
  return false;
}
