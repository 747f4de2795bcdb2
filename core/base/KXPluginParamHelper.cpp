#include "core/base/KXPluginParamHelper.h"

#include <cctype>

#include "platform/foundation/NSValueReaders.h"

namespace {

bool isScalar(const vor::Json* v) { return v && (v->is_number() || v->is_boolean() || v->is_string()); }

}  // namespace

std::optional<std::string> KXPluginParamHelper::getStringValue(const vor::Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::string KXPluginParamHelper::getStringValue(const vor::Json* value, const std::string& defalut) {
  return getStringValue(value).value_or(defalut);
}

bool KXPluginParamHelper::getBoolValue(const vor::Json* value, bool defalut) {
  return isScalar(value) ? vor::ns::boolValue(*value, defalut) : defalut;
}

int64_t KXPluginParamHelper::getIntValue(const vor::Json* value, int64_t defalut) {
  return isScalar(value) ? vor::ns::integerValue(*value, defalut) : defalut;
}

uint64_t KXPluginParamHelper::getUIntValue(const vor::Json* value, uint64_t defalut) {
  return isScalar(value) ? vor::ns::unsignedLongLongValue(*value, defalut) : defalut;
}

double KXPluginParamHelper::getFloatValue(const vor::Json* value, double defalut) {
  return isScalar(value) ? vor::ns::doubleValue(*value, defalut) : defalut;
}

int64_t KXPluginParamHelper::getEnumValue(const vor::Json* value, const std::map<std::string, int64_t>& inMap,
                                          int64_t defautValue) {
  if (!value || !value->is_string()) return defautValue;
  auto it = inMap.find(value->get<std::string>());
  return it == inMap.end() ? defautValue : it->second;
}

const vor::Json* KXPluginParamHelper::valueAtIndex(const vor::Json* list, size_t index) {
  if (!list || !list->is_array() || index >= list->size()) return nullptr;
  return &(*list)[index];
}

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
  return getStringValue(valueInDict(dict, key), defalut);
}

bool KXPluginParamHelper::getBoolValueInDict(const vor::Json* dict, const std::string& key, bool defalut) {
  return getBoolValue(valueInDict(dict, key), defalut);
}

int64_t KXPluginParamHelper::getIntValueInDict(const vor::Json* dict, const std::string& key, int64_t defalut) {
  return getIntValue(valueInDict(dict, key), defalut);
}

uint64_t KXPluginParamHelper::getUIntValueInDict(const vor::Json* dict, const std::string& key, uint64_t defalut) {
  return getUIntValue(valueInDict(dict, key), defalut);
}

double KXPluginParamHelper::getFloatValueInDict(const vor::Json* dict, const std::string& key, double defalut) {
  return getFloatValue(valueInDict(dict, key), defalut);
}

vor::Json KXPluginParamHelper::getArrayValueInDict(const vor::Json* dict, const std::string& key,
                                                   const vor::Json& defalut) {
  const vor::Json* v = valueInDict(dict, key);
  return v && v->is_array() ? *v : defalut;
}

const vor::Json* KXPluginParamHelper::getJSONValueInDict(const vor::Json* dict, const std::string& key) {
  const vor::Json* v = valueInDict(dict, key);
  return v && (v->is_object() || v->is_array()) ? v : nullptr;
}

bool KXPluginParamHelper::isEmptyString(const vor::Json* value) {
  return !value || !value->is_string() || value->get_ref<const std::string&>().empty();
}

bool KXPluginParamHelper::isBlankString(const vor::Json* value) {
  if (isEmptyString(value)) return true;
  for (char c : value->get_ref<const std::string&>()) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}
