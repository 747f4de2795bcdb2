/*
 * Implements ordered object lists and registers them with the runtime under their selectors. The
 * checks sit in the methods themselves, so C++ callers and callers by selector get the same
 * exceptions. Two local helpers do the raising: one for positions outside the list, one for null
 * objects. The mutable class changes the same vector that the inherited readers use.
 */
#include "runtime/NSArray.h"

#include "runtime/Exception.h"

namespace {

[[noreturn]] void outOfRange(uint64_t index, size_t count) {
  throw rt::Exception(rt::kRangeException, "index " + std::to_string(index) +
                                               " beyond bounds [0 .. " +
                                               std::to_string(count) + ")");
}

// Called for each object that enters items_, through the constructor, addObject or insertObject,
// so code walking items() can dereference entries without a null test.
void requireObject(const rt::Object* obj) {
  if (!obj) throw rt::Exception(rt::kInvalidArgumentException, "object cannot be nil");
}

}  // namespace

// The items are checked after the move; a null among them makes the constructor throw, which
// destroys the vector and the references in it.
NSArray::NSArray(std::vector<rt::Ref<rt::Object>> items) : items_(std::move(items)) {
  for (const auto& item : items_) requireObject(item.get());
}

rt::Ref<rt::Object> NSArray::objectAtIndex(uint64_t index) const {
  if (index >= items_.size()) outOfRange(index, items_.size());
  return items_[index];
}

rt::Ref<rt::Object> NSArray::firstObject() const {
  return items_.empty() ? nullptr : items_.front();
}

rt::Ref<rt::Object> NSArray::lastObject() const {
  return items_.empty() ? nullptr : items_.back();
}

std::string NSArray::describe() const {
  std::string out;
  rt::detail::appendCollectionDescription(out, this);
  return out;
}

void NSMutableArray::addObject(rt::Object* obj) {
  requireObject(obj);
  items_.emplace_back(obj);
}

// An index equal to the size is valid and appends, hence the bound of size + 1: with 3 items,
// index 3 is accepted and index 4 reports "[0 .. 4)".
void NSMutableArray::insertObject(rt::Object* obj, uint64_t index) {
  requireObject(obj);
  if (index > items_.size()) outOfRange(index, items_.size() + 1);
  items_.insert(items_.begin() + static_cast<ptrdiff_t>(index), rt::Ref<rt::Object>(obj));
}

void NSMutableArray::removeObjectAtIndex(uint64_t index) {
  if (index >= items_.size()) outOfRange(index, items_.size());
  items_.erase(items_.begin() + static_cast<ptrdiff_t>(index));
}

void NSMutableArray::removeLastObject() {
  // pop_back on an empty vector is undefined, so the empty case raises first, as index 0 of an
  // empty range.
  if (items_.empty()) outOfRange(0, 0);
  items_.pop_back();
}

RT_DEFINE(NSArray, rt::Object, [](auto& b) {
  b.template classMethod<[]() { return rt::make<NSArray>(); }>("array")
      .template method<&NSArray::count>("count")
      .template method<&NSArray::objectAtIndex>("objectAtIndex:")
      .template method<&NSArray::firstObject>("firstObject")
      .template method<&NSArray::lastObject>("lastObject");
})

RT_DEFINE(NSMutableArray, NSArray, [](auto& b) {
  // "array" is registered again so that sending it to NSMutableArray makes a mutable list.
  b.template classMethod<[]() { return rt::make<NSMutableArray>(); }>("array")
      .template method<&NSMutableArray::addObject>("addObject:")
      .template method<&NSMutableArray::insertObject>("insertObject:atIndex:")
      .template method<&NSMutableArray::removeObjectAtIndex>("removeObjectAtIndex:")
      .template method<&NSMutableArray::removeLastObject>("removeLastObject")
      .template method<&NSMutableArray::removeAllObjects>("removeAllObjects");
})
