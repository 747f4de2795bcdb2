/*
 * Copies a platform placemark into optional text fields and renders them as JSON or as one line of
 * text. Both outputs test whether a field is set, not whether it has text, so a set but empty
 * string still counts as a value.
 */
#include "plugins/geolocation/KXLocationAddress.h"

RT_DEFINE(KXLocationAddress, rt::Object)
RT_DEFINE(KXSystemLocationAddress, KXLocationAddress)

void KXLocationAddress::setDict(vor::Json& dict, const std::optional<std::string>& value, const char* key,
                                bool isNull) {
  if (value) {
    dict[key] = *value;
  } else if (isNull) {
    dict[key] = nullptr;
  }
}

vor::Json KXLocationAddress::toJSObject(bool isNull) const {
  vor::Json address = vor::Json::object();
  setDict(address, country, "country", isNull);
  setDict(address, province, "province", isNull);
  setDict(address, city, "city", isNull);
  setDict(address, district, "district", isNull);
  setDict(address, street, "street", isNull);
  setDict(address, poiName, "poiName", isNull);
  setDict(address, postalCode, "postalCode", isNull);
  setDict(address, cityCode, "cityCode", isNull);
  setDict(address, streetNum, "streetNum", isNull);
  vor::Json out = vor::Json::object();
  out["address"] = std::move(address);
  setDict(out, addresses, "addresses", isNull);
  return out;
}

std::string KXLocationAddress::fullAddress() const {
  std::string out;
  // Pointers avoid copying the optionals. With city "Bonn", street "Markt" and the other two
  // unset, the result is "BonnMarkt"; with all four unset it is an empty string.
  for (const auto* part : {&city, &district, &street, &addresses}) {
    if (*part) out += **part;
  }
  return out;
}

// `poiName` and `cityCode` get no value here, so `toJSObject(true)` gives null for both and
// `toJSObject(false)` omits them.
KXSystemLocationAddress::KXSystemLocationAddress(const CLPlacemark& p) {
  country = p.country;
  province = p.administrativeArea;
  city = p.locality;
  district = p.subLocality;
  street = p.thoroughfare;
  streetNum = p.subThoroughfare;
  postalCode = p.postalCode;
  addresses = p.name;
}

rt::Ref<KXSystemLocationAddress> KXSystemLocationAddress::addressWithCLPlacemark(const CLPlacemark* placemark) {
  if (!placemark) return nullptr;
  return rt::make<KXSystemLocationAddress>(*placemark);
}
