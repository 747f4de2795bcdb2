// The address of a fix, as providers report it and pages receive it.
//
// Every field is an optional text. `toJSObject` gives {"address": {...}, "addresses": ...}:
// a set field under its key, an unset one as null when `isNull` is set and left out
// otherwise ("address" itself is always there). `fullAddress` joins city, district,
// street and the one-line name, in that order, with no separator.
//
// Immutable once filled; safe to read from any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/location/CLLocation.h"
#include "runtime/Class.h"
#include "runtime/Json.h"

class KXLocationAddress : public rt::Object {
  RT_DECLARE(KXLocationAddress)

  KXLocationAddress() = default;

  std::optional<std::string> country, province, city, district, street, streetNum, poiName, postalCode, cityCode,
      addresses;

  vor::Json toJSObject(bool isNull) const;
  // "setDict:value:forKey:isNull:": one entry by the rule above.
  static void setDict(vor::Json& dict, const std::optional<std::string>& value, const char* key, bool isNull);
  std::string fullAddress() const;
};

// An address from the platform's placemark.
class KXSystemLocationAddress : public KXLocationAddress {
  RT_DECLARE(KXSystemLocationAddress)

  KXSystemLocationAddress() = default;
  explicit KXSystemLocationAddress(const CLPlacemark& placemark);  // "initWithCLPlacemark:"
  static rt::Ref<KXSystemLocationAddress> addressWithCLPlacemark(const CLPlacemark* placemark);
};
