// NSArray and NSMutableArray: ordered lists of objects (never nil: NSNull stands in).
//
// Registered: +array (on each class, making that class), -count, -objectAtIndex:,
// -firstObject, -lastObject; mutable: -addObject:, -insertObject:atIndex:,
// -removeObjectAtIndex:, -removeLastObject, -removeAllObjects.
// An index past the end raises rt::Exception "NSRangeException"; adding nil raises
// "NSInvalidArgumentException".
// Threads: an NSArray is immutable and may be read anywhere; an NSMutableArray is used
// by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Class.h"

class NSArray : public rt::Object {
  RT_DECLARE(NSArray)
  NSArray() = default;
  explicit NSArray(std::vector<rt::Ref<rt::Object>> items);

  const std::vector<rt::Ref<rt::Object>>& items() const noexcept { return items_; }

  uint64_t count() const noexcept { return items_.size(); }
  rt::Ref<rt::Object> objectAtIndex(uint64_t index) const;
  rt::Ref<rt::Object> firstObject() const;
  rt::Ref<rt::Object> lastObject() const;
  std::string describe() const override;

 protected:
  std::vector<rt::Ref<rt::Object>> items_;
};

class NSMutableArray : public NSArray {
  RT_DECLARE(NSMutableArray)
  using NSArray::NSArray;

  void addObject(rt::Object* obj);
  void insertObject(rt::Object* obj, uint64_t index);
  void removeObjectAtIndex(uint64_t index);
  void removeLastObject();
  void removeAllObjects() { items_.clear(); }
};

namespace rt::detail {
// The description of an array or dictionary appended to `out`. A collection that is
// already being described on this thread (one that contains itself) is written "(...)"
// or "{...}", nesting stops at 64 levels, and one description stops near 64 KiB: a
// description is bounded however a page nests collections.
void appendCollectionDescription(std::string& out, const rt::Object* collection);
}  // namespace rt::detail
