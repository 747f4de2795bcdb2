#include "runtime/NSDictionary.h"

#include "runtime/Exception.h"
#include "runtime/NSArray.h"
#include "runtime/NSString.h"

namespace {

const NSString* stringKey(const rt::Object* key) { return rt::cast<NSString>(key); }

}  // namespace

NSDictionary::NSDictionary(std::vector<Entry> entries) {
  for (auto& e : entries) put(std::move(e.first), std::move(e.second));
}

rt::Object* NSDictionary::find(std::string_view key) const noexcept {
  auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : entries_[it->second].second.get();
}

rt::Ref<rt::Object> NSDictionary::objectForKey(rt::Object* key) const {
  const NSString* s = stringKey(key);
  return s ? find(s->utf8()) : nullptr;
}

rt::Ref<NSArray> NSDictionary::allKeys() const {
  std::vector<rt::Ref<rt::Object>> keys;
  keys.reserve(entries_.size());
  for (const auto& e : entries_) keys.emplace_back(rt::str(e.first));
  return rt::make<NSArray>(std::move(keys));
}

rt::Ref<NSArray> NSDictionary::allValues() const {
  std::vector<rt::Ref<rt::Object>> values;
  values.reserve(entries_.size());
  for (const auto& e : entries_) values.push_back(e.second);
  return rt::make<NSArray>(std::move(values));
}

std::string NSDictionary::describe() const {
  std::string out = "{";
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (i) out += ", ";
    out += entries_[i].first + " = " + entries_[i].second->describe();
  }
  return out + "}";
}

void NSDictionary::put(std::string key, rt::Ref<rt::Object> value) {
  if (!value) throw rt::Exception(rt::kInvalidArgumentException, "object cannot be nil");
  auto it = index_.find(key);
  if (it != index_.end()) {
    entries_[it->second].second = std::move(value);
    return;
  }
  index_.emplace(key, entries_.size());
  entries_.emplace_back(std::move(key), std::move(value));
}

void NSDictionary::erase(std::string_view key) {
  auto it = index_.find(std::string(key));
  if (it == index_.end()) return;
  size_t at = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(at));
  for (auto& [k, i] : index_) {
    if (i > at) --i;
  }
}

void NSMutableDictionary::setObject(rt::Object* value, rt::Object* key) {
  const NSString* s = stringKey(key);
  if (!s) throw rt::Exception(rt::kInvalidArgumentException, "keys are strings");
  put(s->utf8(), rt::Ref<rt::Object>(value));
}

void NSMutableDictionary::set(std::string key, rt::Ref<rt::Object> value) {
  put(std::move(key), std::move(value));
}

void NSMutableDictionary::removeObjectForKey(rt::Object* key) {
  if (const NSString* s = stringKey(key)) erase(s->utf8());
}

void NSMutableDictionary::removeAllObjects() {
  entries_.clear();
  index_.clear();
}

RT_DEFINE(NSDictionary, rt::Object, [](auto& b) {
  b.template classMethod<[]() { return rt::make<NSDictionary>(); }>("dictionary")
      .template method<&NSDictionary::count>("count")
      .template method<&NSDictionary::objectForKey>("objectForKey:")
      .template method<&NSDictionary::allKeys>("allKeys")
      .template method<&NSDictionary::allValues>("allValues");
})

RT_DEFINE(NSMutableDictionary, NSDictionary, [](auto& b) {
  b.template classMethod<[]() { return rt::make<NSMutableDictionary>(); }>("dictionary")
      .template method<&NSMutableDictionary::setObject>("setObject:forKey:")
      .template method<&NSMutableDictionary::removeObjectForKey>("removeObjectForKey:")
      .template method<&NSMutableDictionary::removeAllObjects>("removeAllObjects");
})
