/*
 * Text, number and truth reads with a default run through the small "Or" helpers: a fitting value
 * is converted, and another goes to `refuse`, which words a message for the call running on this
 * thread. Keyed reads first complain about a dictionary that is no object, then look up the key
 * and use the same helpers. Lookups return pointers into the page's own JSON, and `nameOf` depends
 * on that, because it tells an argument's place from its address. Without a running call the
 * results are the same and nothing is said.
 */
#include "core/base/KXPluginParamHelper.h"

#include <cctype>
#include <functional>

#include "core/base/KXMethod.h"
#include "platform/foundation/NSValueReaders.h"

namespace {

// The types that the number and truth readers hand to the platform's conversion; null, lists and
// objects are left out and so are refused or defaulted.
bool isScalar(const vor::Json* v) { return v && (v->is_number() || v->is_boolean() || v->is_string()); }

const char* kindOf(const vor::Json& v) {
  switch (v.type()) {
    case vor::Json::value_t::object: return "an object";
    case vor::Json::value_t::array: return "a list";
    case vor::Json::value_t::string: return "text";
    case vor::Json::value_t::boolean: return "true or false";
    case vor::Json::value_t::null: return "null";
    default: return "a number";
  }
}

// What a value is to the page: its argument's place when it is one of the running
// call's arguments, else its key when it has one.
std::string nameOf(const vor::Json* value, const KXMethod& call, const vor::Json* dict, const std::string& key) {
  // Finds the argument by address, so `v` must point into the call's own array; a copy of the
  // argument is not recognised. A value nested inside an argument is stored elsewhere and gives
  // nothing here.
  auto argument = [&](const vor::Json* v) -> std::optional<size_t> {
    const auto& args = call.arguments();
    if (!args || args->empty() || !v) return std::nullopt;
    const vor::Json* first = &args->front();
    // `v` may belong to an unrelated object, and std::less orders such pointers reliably where a
    // plain < would not.
    std::less<const vor::Json*> before;
    if (before(v, first) || before(&args->back(), v)) return std::nullopt;
    return static_cast<size_t>(v - first);
  };
  // Places are counted from 1 for the page: index 1 is "argument 2".
  if (auto i = argument(value)) return "argument " + std::to_string(*i + 1);
  if (key.empty()) return "a value";
  // The value itself is no argument, but its dictionary is, giving a text such as "loop" of
  // argument 3.
  if (auto i = argument(dict)) return "\"" + key + "\" of argument " + std::to_string(*i + 1);
  return "\"" + key + "\"";
}

// A value the page gave (not absent, not null) of another type than the reader takes:
// the running call says so, with what is used instead. The optional readers ask and
// say nothing: a caller that tries one form and then another is not refused.
void refuse(const vor::Json* value, const char* expected, const std::string& instead, const vor::Json* dict = nullptr,
            const std::string& key = {}) {
  KXMethod* call = KXMethod::current();
  // Null is treated like an absent value, so a page may send it to ask for the default without a
  // complaint.
  if (!call || !value || value->is_null()) return;
  call->refuseArgument(nameOf(value, *call, dict, key) + " must be " + expected + ", not " + kindOf(*value) + "; " +
                       instead);
}

// The dictionary a keyed read looks in, when the page gave something else.
void refuseDict(const vor::Json* dict) {
  // An absent or null dictionary just means that the page gave no options.
  if (!dict || dict->is_null() || dict->is_object()) return;
  KXMethod* call = KXMethod::current();
  if (!call) return;
  // Without a key the name is either the argument's place or "a value".
  call->refuseArgument(nameOf(dict, *call, nullptr, {}) + " must be an object, not " + kindOf(*dict) +
                       "; its defaults are used");
}

// A whole number loses its ".0", so a default of 0.0 is shown as 0 while 1.5 stays as it is.
std::string shown(double v) {
  std::string s = vor::Json(v).dump();
  return s.ends_with(".0") ? s.substr(0, s.size() - 2) : s;
}

// `dict` and `key` do not affect the result; they just let the message name the value. The same
// holds for the helpers below.
std::string stringOr(const vor::Json* value, const std::string& defalut, const vor::Json* dict = nullptr,
                     const std::string& key = {}) {
  if (value && value->is_string()) return value->get<std::string>();
  // Dumping the default as JSON puts it in quotes and escapes it, so an empty default still shows
  // as "" in the message.
  refuse(value, "text", vor::Json(defalut).dump() + " is used", dict, key);
  return defalut;
}

bool boolOr(const vor::Json* value, bool defalut, const vor::Json* dict = nullptr, const std::string& key = {}) {
  if (isScalar(value)) return vor::ns::boolValue(*value, defalut);
  refuse(value, "true or false", std::string(defalut ? "true" : "false") + " is used", dict, key);
  return defalut;
}

int64_t intOr(const vor::Json* value, int64_t defalut, const vor::Json* dict = nullptr, const std::string& key = {}) {
  // The default passed along is for the conversion's own use. A text without a number is still a
  // scalar and is not refused: "text" reads as 0, even with a default of -1.
  if (isScalar(value)) return vor::ns::integerValue(*value, defalut);
  refuse(value, "a number", std::to_string(defalut) + " is used", dict, key);
  return defalut;
}

uint64_t uintOr(const vor::Json* value, uint64_t defalut, const vor::Json* dict = nullptr,
                const std::string& key = {}) {
  if (isScalar(value)) return vor::ns::unsignedLongLongValue(*value, defalut);
  refuse(value, "a number", std::to_string(defalut) + " is used", dict, key);
  return defalut;
}

double floatOr(const vor::Json* value, double defalut, const vor::Json* dict = nullptr, const std::string& key = {}) {
  if (isScalar(value)) return vor::ns::doubleValue(*value, defalut);
  refuse(value, "a number", shown(defalut) + " is used", dict, key);
  return defalut;
}

}  // namespace

std::optional<std::string> KXPluginParamHelper::getStringValue(const vor::Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string KXPluginParamHelper::getStringValue(const vor::Json* value, const std::string& defalut) {
  return stringOr(value, defalut);
}

bool KXPluginParamHelper::getBoolValue(const vor::Json* value, bool defalut) { return boolOr(value, defalut); }

int64_t KXPluginParamHelper::getIntValue(const vor::Json* value, int64_t defalut) { return intOr(value, defalut); }

uint64_t KXPluginParamHelper::getUIntValue(const vor::Json* value, uint64_t defalut) { return uintOr(value, defalut); }

double KXPluginParamHelper::getFloatValue(const vor::Json* value, double defalut) { return floatOr(value, defalut); }

void KXPluginParamHelper::refuseValue(const vor::Json* value, const char* expected, const std::string& instead) {
  refuse(value, expected, instead);
}

void KXPluginParamHelper::refuseValueInDict(const vor::Json* dict, const std::string& key, const char* expected,
                                            const std::string& instead) {
  // A missing key gives null and a `dict` that is no object has no keys, so both stay silent here;
  // `refuseDict` is not called.
  refuse(valueInDict(dict, key), expected, instead, dict, key);
}

// Answers with the default in silence, both for a text that is not in the map and for a value that
// is no text. A number is not matched against the mapped numbers.
int64_t KXPluginParamHelper::getEnumValue(const vor::Json* value, const std::map<std::string, int64_t>& inMap,
                                          int64_t defautValue) {
  if (!value || !value->is_string()) return defautValue;
  auto it = inMap.find(value->get<std::string>());
  return it == inMap.end() ? defautValue : it->second;
}

// The pointer leads into `list`, so it holds only while the list lives and is not changed.
const vor::Json* KXPluginParamHelper::valueAtIndex(const vor::Json* list, size_t index) {
  if (!list || !list->is_array() || index >= list->size()) return nullptr;
  return &(*list)[index];
}

// Returns a pointer into `dict`, with the same lifetime rule. A key holding null gives a pointer
// to a JSON null, not nullptr, so callers have to test for both.
const vor::Json* KXPluginParamHelper::valueInDict(const vor::Json* dict, const std::string& key) {
  if (!dict || !dict->is_object()) return nullptr;
  auto it = dict->find(key);
  return it == dict->end() ? nullptr : &*it;
}

std::optional<std::string> KXPluginParamHelper::getStringValueInDict(const vor::Json* dict, const std::string& key) {
  return getStringValue(valueInDict(dict, key));
}

std::string KXPluginParamHelper::getStringValueInDict(const vor::Json* dict, const std::string& key,
                                                      const std::string& defalut) {
  // At most one complaint comes from a read: when `dict` is no object, the lookup below gives
  // nullptr and `stringOr` then says nothing. The other keyed reads with a default work the same
  // way.
  refuseDict(dict);
  return stringOr(valueInDict(dict, key), defalut, dict, key);
}

bool KXPluginParamHelper::getBoolValueInDict(const vor::Json* dict, const std::string& key, bool defalut) {
  refuseDict(dict);
  return boolOr(valueInDict(dict, key), defalut, dict, key);
}

int64_t KXPluginParamHelper::getIntValueInDict(const vor::Json* dict, const std::string& key, int64_t defalut) {
  refuseDict(dict);
  return intOr(valueInDict(dict, key), defalut, dict, key);
}

uint64_t KXPluginParamHelper::getUIntValueInDict(const vor::Json* dict, const std::string& key, uint64_t defalut) {
  refuseDict(dict);
  return uintOr(valueInDict(dict, key), defalut, dict, key);
}

double KXPluginParamHelper::getFloatValueInDict(const vor::Json* dict, const std::string& key, double defalut) {
  refuseDict(dict);
  return floatOr(valueInDict(dict, key), defalut, dict, key);
}

vor::Json KXPluginParamHelper::getArrayValueInDict(const vor::Json* dict, const std::string& key,
                                                   const vor::Json& defalut) {
  refuseDict(dict);
  const vor::Json* v = valueInDict(dict, key);
  // The list is copied out, so the result outlives `dict`.
  if (v && v->is_array()) return *v;
  // Reached for a missing key too, where `refuse` stays silent.
  refuse(v, "a list", defalut.dump() + " is used", dict, key);
  return defalut;
}

const vor::Json* KXPluginParamHelper::getJSONValueInDict(const vor::Json* dict, const std::string& key) {
  // A value of another type gives nullptr without a complaint, so a caller can try this form first
  // and then read the key in another way.
  const vor::Json* v = valueInDict(dict, key);
  return v && (v->is_object() || v->is_array()) ? v : nullptr;
}

bool KXPluginParamHelper::isEmptyString(const vor::Json* value) {
  // The type test must come before `get_ref`, which throws on a value that is no string.
  return !value || !value->is_string() || value->get_ref<const std::string&>().empty();
}

bool KXPluginParamHelper::isBlankString(const vor::Json* value) {
  // Once past this line the value is a string with at least one character.
  if (isEmptyString(value)) return true;
  for (char c : value->get_ref<const std::string&>()) {
    // The cast matters for bytes above 127, such as those of UTF-8 text: where char is signed they
    // are negative, and isspace is undefined for them.
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}
