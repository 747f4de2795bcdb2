// Pending page requests of the geolocation plugin, listed per provider.
//
// Threads: main thread (the plugin's).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Class.h"

class KXLocationReqest : public rt::Object {
  RT_DECLARE(KXLocationReqest)

  KXLocationReqest() = default;

  std::string providerType;  // the serving provider's name
  std::string JSResponseId;  // the page's callback id
  bool isWatchReq = false;
  std::optional<std::string> watchId;
  std::string coordType;  // what the answers carry
  bool isGeocode = false;
};

class KXLocationReqestSet {
 public:
  using List = std::vector<rt::Ref<KXLocationReqest>>;

  // Appended to its provider's list (a request without a provider is not added).
  void addLocationRequest(const rt::Ref<KXLocationReqest>& request);
  void removeLocationRequest(const KXLocationReqest* request);
  // A copy of the provider's list (iterate it while the set changes).
  std::optional<List> getLocationReq(const std::string& provider) const;
  bool isReqEmpty(const std::optional<std::string>& provider) const;
  // A pending watch whose id equals `watchId` without regard to case; the first such.
  rt::Ref<KXLocationReqest> getRequestByWathId(const std::optional<std::string>& watchId) const;
  bool contains(const KXLocationReqest* request) const;

 private:
  std::map<std::string, List> locationReq_;
};
