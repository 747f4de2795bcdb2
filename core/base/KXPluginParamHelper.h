// Typed reads of page arguments and option dictionaries. A missing value (nullptr) or
// one of the wrong type gives the default; never a crash. A value of the wrong type
// (not absent, not null) read with a default is refused aloud: the page call whose
// action runs on this thread (KXMethod::current) says which argument or key, what it
// should have been and what is used instead (KXMethod::refuseArgument), as does a keyed
// read in something that is no object. The optional forms (`getStringValue(value)`,
// `getStringValueInDict(dict, key)`) only ask: a caller trying one form, then another,
// is not refused.
//
// Numbers and truth values read numbers, booleans and strings with the platform's
// rules (vor::ns: "12abc" is 12, "yes" is true); objects, arrays and null are the wrong
// type. Strings read strings only. Dictionary reads look the key up in a JSON object
// (anything else has no keys).
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "runtime/Geometry.h"
#include "runtime/Json.h"

class KXPluginParamHelper {
 public:
  // The string, or nothing for anything else.
  static std::optional<std::string> getStringValue(const vor::Json* value);
  static std::string getStringValue(const vor::Json* value, const std::string& defalut);
  static bool getBoolValue(const vor::Json* value, bool defalut);
  static int64_t getIntValue(const vor::Json* value, int64_t defalut);
  static uint64_t getUIntValue(const vor::Json* value, uint64_t defalut);
  static double getFloatValue(const vor::Json* value, double defalut);
  // A string found in `map` gives its number; anything else the default.
  static int64_t getEnumValue(const vor::Json* value, const std::map<std::string, int64_t>& inMap,
                              int64_t defautValue);

  // Refuses `value` aloud as the readers above do (unless absent or null): it must be
  // `expected` ("a list", "a number"); `instead` says what happens instead ("0x0 is
  // used", "no player is made"). For a reader of its own whose value has the wrong type.
  static void refuseValue(const vor::Json* value, const char* expected, const std::string& instead);
  // The same for the value at `key` of `dict`, named by its key.
  static void refuseValueInDict(const vor::Json* dict, const std::string& key, const char* expected,
                                const std::string& instead);

  // The element at `index`, or nullptr (no array, out of range).
  static const vor::Json* valueAtIndex(const vor::Json* list, size_t index);
  // The value under `key`, or nullptr (no dictionary, no key).
  static const vor::Json* valueInDict(const vor::Json* dict, const std::string& key);
  static std::optional<std::string> getStringValueInDict(const vor::Json* dict, const std::string& key);
  static std::string getStringValueInDict(const vor::Json* dict, const std::string& key, const std::string& defalut);
  static bool getBoolValueInDict(const vor::Json* dict, const std::string& key, bool defalut);
  static int64_t getIntValueInDict(const vor::Json* dict, const std::string& key, int64_t defalut);
  static uint64_t getUIntValueInDict(const vor::Json* dict, const std::string& key, uint64_t defalut);
  static double getFloatValueInDict(const vor::Json* dict, const std::string& key, double defalut);
  // An array under `key`, else the default.
  static vor::Json getArrayValueInDict(const vor::Json* dict, const std::string& key, const vor::Json& defalut);
  // An object or array under `key`, else nullptr.
  static const vor::Json* getJSONValueInDict(const vor::Json* dict, const std::string& key);

  // No value, not a string, or a string of length 0.
  static bool isEmptyString(const vor::Json* value);
  // Like isEmptyString, also for a string of white space only.
  static bool isBlankString(const vor::Json* value);

  // A page rectangle {"left", "top", "width", "height"} measured against `reference`:
  // numbers and "12px" are points, "50%" a share of the reference's width (left, width)
  // or height (top, height); a missing left or top is 0, a missing width or height
  // reaches the reference's edge. `error` is set (and the zero rectangle given) when the
  // value is absent, not a dictionary, or a member is neither a number nor such a text,
  // or not finite.
  static CGRect getValueFromJSRect(const vor::Json* value, CGSize reference, bool* error);
  // One length of that form; nothing when it is none.
  static std::optional<double> getLengthValue(const vor::Json* value, double reference);
};
