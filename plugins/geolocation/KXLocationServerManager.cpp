/*
 * Turns a provider name into a new location provider through a fixed name-to-class table and the
 * runtime's class lookup, so no concrete provider class is referred to here. The default path
 * reads the running application's property list, tries one name and then a fallback, and writes
 * two flags from that list onto the provider it got. Callers must be ready for a null result.
 */
#include "plugins/geolocation/KXLocationServerManager.h"

#include <algorithm>
#include <cctype>

#include "core/app/LMRAppContext.h"

RT_DEFINE(KXLocationServerManager, rt::Object, [](auto& b) {
  b.template classMethod<[] { return KXLocationServerManager::getLocationServer(); }>("getLocationServer");
})

const std::map<std::string, std::string>& KXLocationServerManager::providerMap() {
  static const std::map<std::string, std::string> map = {
      {"system", "KXSystemLocationServer"}, {"baidu", "KXLocationBaidu"}, {"amap", "KXLocationAMap"}};
  return map;
}

rt::Ref<KXLocationServer> KXLocationServerManager::getLocationServerPorvider(const vor::Json* name) {
  std::string key = "system";
  if (name && !name->is_null()) {
    // A value of another type, such as 7, ends here; only null or no value falls back to "system".
    if (!name->is_string()) return nullptr;
    key = name->get<std::string>();
    // The map's keys are all lower case, so "AMap" must become "amap" to be found. The unsigned
    // char parameter keeps std::tolower defined for bytes above 127.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  }
  auto it = providerMap().find(key);
  if (it == providerMap().end()) return nullptr;
  rt::ClassInfo* cls = rt::getClass(it->second);
  if (!cls || !cls->canAlloc()) return nullptr;
  rt::Ref<KXLocationServer> provider = rt::cast<KXLocationServer>(cls->allocInstance());
  if (!provider) return nullptr;
  provider->setProviderName(key);
  return provider;
}

vor::Json KXLocationServerManager::activeInfoPlist() {
  rt::Ref<LMRAppContext> app = LMRAppContext::active();
  return app ? app->infoPlist() : vor::Json();
}

bool KXLocationServerManager::backgroundLocationDeclared(const vor::Json& info) {
  if (!info.is_object()) return false;
  auto modes = info.find("UIBackgroundModes");
  if (modes == info.end() || !modes->is_array()) return false;
  // The comparison is exact: "Location" does not count.
  return std::any_of(modes->begin(), modes->end(), [](const vor::Json& m) { return m == "location"; });
}

bool KXLocationServerManager::alwaysUsageDeclared(const vor::Json& info) {
  // Only the key's presence counts, so a null value still gives true.
  return info.is_object() && info.contains("NSLocationAlwaysUsageDescription");
}

rt::Ref<KXLocationServer> KXLocationServerManager::getLocationServer() {
  vor::Json info = activeInfoPlist();
  bool background = backgroundLocationDeclared(info);
  bool always = alwaysUsageDeclared(info);
  const vor::Json baidu = "baidu", system = "system";
  rt::Ref<KXLocationServer> provider = getLocationServerPorvider(&baidu);
  if (!provider) provider = getLocationServerPorvider(&system);
  if (!provider) return nullptr;
  provider->allowsBackgroundLocationUpdates = background;
  provider->locationDescription = always ? 1 : 0;
  return provider;
}
