// Makes location providers by name.
//
// The provider map is fixed: "system" -> KXSystemLocationServer, "baidu" ->
// KXLocationBaidu, "amap" -> KXLocationAMap; classes are looked up by name when asked,
// so an absent class (the two map vendors in this system) gives no provider.
//
// Threads: main thread (providers are main-thread objects). `getLocationServer` is
// also reachable by name, for the core.
#pragma once

#include <map>
#include <string>

#include "plugins/geolocation/KXLocationServer.h"
#include "runtime/Class.h"
#include "runtime/Json.h"

class KXLocationServerManager : public rt::Object {
  RT_DECLARE(KXLocationServerManager)

  KXLocationServerManager() = default;

  // The provider map: provider name -> class name.
  static const std::map<std::string, std::string>& providerMap();

  // A new provider for a name: nullptr (no value) and null count as "system"; the name
  // is lower-cased; not a text, not in the map, or an absent class give nothing. The
  // provider's name is the lower-cased name.
  static rt::Ref<KXLocationServer> getLocationServerPorvider(const vor::Json* name);
  // The default provider ("baidu", else "system") set up from the application's
  // property list: background updates when "UIBackgroundModes" is a list holding
  // "location"; `locationDescription` 1 when "NSLocationAlwaysUsageDescription" is there.
  static rt::Ref<KXLocationServer> getLocationServer();

  // The two property-list flags, from a property list (the running application's when
  // none is given).
  static bool backgroundLocationDeclared(const vor::Json& infoPlist);
  static bool alwaysUsageDeclared(const vor::Json& infoPlist);
  static vor::Json activeInfoPlist();
};
