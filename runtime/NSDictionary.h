// NSDictionary and NSMutableDictionary: objects by string key, in insertion order
// (replacing a value keeps its key's place; JSON answers rely on the order).
//
// Keys are strings here: a key given as an object must be an NSString (a lookup with
// another key finds nothing; storing under one raises "NSInvalidArgumentException", as
// does storing nil).
// Registered: +dictionary (on each class), -count, -objectForKey:, -allKeys,
// -allValues; mutable: -setObject:forKey:, -removeObjectForKey:, -removeAllObjects.
// Threads: an NSDictionary is immutable and may be read anywhere; an
// NSMutableDictionary is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/Class.h"

class NSArray;
class NSString;

class NSDictionary : public rt::Object {
  RT_DECLARE(NSDictionary)
  using Entry = std::pair<std::string, rt::Ref<rt::Object>>;

  NSDictionary() = default;
  explicit NSDictionary(std::vector<Entry> entries);  // a later duplicate key wins

  const std::vector<Entry>& entries() const noexcept { return entries_; }
  // The value of `key`, or null.
  rt::Object* find(std::string_view key) const noexcept;

  uint64_t count() const noexcept { return entries_.size(); }
  rt::Ref<rt::Object> objectForKey(rt::Object* key) const;
  rt::Ref<NSArray> allKeys() const;
  rt::Ref<NSArray> allValues() const;
  std::string describe() const override;

 protected:
  void put(std::string key, rt::Ref<rt::Object> value);
  void erase(std::string_view key);

  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

class NSMutableDictionary : public NSDictionary {
  RT_DECLARE(NSMutableDictionary)
  using NSDictionary::NSDictionary;

  void setObject(rt::Object* value, rt::Object* key);
  void set(std::string key, rt::Ref<rt::Object> value);
  void removeObjectForKey(rt::Object* key);
  void removeAllObjects();
};
