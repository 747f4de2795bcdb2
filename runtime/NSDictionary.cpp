/*
 * Implements string-keyed dictionaries and the description writer shared with arrays. Pairs live
 * in entries_ in insertion order, and index_ maps each key to its position there, so lookups go
 * through the hash map and listings walk the vector. Both must change together: put and erase keep
 * them in step, and the mutating methods go through these two or clear both. The writer recurses
 * through nested collections, using a per-thread list of those still open to detect cycles and
 * limit depth.
 */
#include "runtime/NSDictionary.h"

#include <algorithm>

#include "runtime/Exception.h"
#include "runtime/NSArray.h"
#include "runtime/NSString.h"

namespace {

const NSString* stringKey(const rt::Object* key) { return rt::cast<NSString>(key); }

}  // namespace

// Going through put lets a later duplicate replace the value but keep the first one's place: a=1,
// b=2, a=3 becomes a=3, b=2.
NSDictionary::NSDictionary(std::vector<Entry> entries) {
  for (auto& e : entries) put(std::move(e.first), std::move(e.second));
}

// The pointer is borrowed from the entry; a caller that keeps it beyond the entry's life needs its
// own reference.
rt::Object* NSDictionary::find(std::string_view key) const noexcept {
  auto it = index_.find(std::string(key));
  return it == index_.end() ? nullptr : entries_[it->second].second.get();
}

rt::Ref<rt::Object> NSDictionary::objectForKey(rt::Object* key) const {
  const NSString* s = stringKey(key);
  return s ? find(s->utf8()) : nullptr;
}

// Walks entries_ just as allValues does, so position i in both arrays belongs to the same pair.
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
  std::string out;
  rt::detail::appendCollectionDescription(out, this);
  return out;
}

void NSDictionary::put(std::string key, rt::Ref<rt::Object> value) {
  // Checked before anything is touched, so a refused store leaves the dictionary unchanged.
  if (!value) throw rt::Exception(rt::kInvalidArgumentException, "object cannot be nil");
  auto it = index_.find(key);
  if (it != index_.end()) {
    entries_[it->second].second = std::move(value);
    return;
  }
  // The size before the append is the position the new entry will get. The key is copied here
  // because the next line moves it away.
  index_.emplace(key, entries_.size());
  entries_.emplace_back(std::move(key), std::move(value));
}

void NSDictionary::erase(std::string_view key) {
  auto it = index_.find(std::string(key));
  if (it == index_.end()) return;
  // Copied out first, since erasing from index_ invalidates the iterator.
  size_t at = it->second;
  index_.erase(it);
  entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(at));
  // Entries behind the gap have moved down by one, so their positions must follow: removing
  // position 0 of three turns 1 and 2 into 0 and 1. This makes a removal linear in the number of
  // keys.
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

namespace rt::detail {

namespace {
// What one description may write, and how deep it may go, however collections nest.
constexpr size_t kMaxDescriptionLength = 64 * 1024;
constexpr size_t kMaxDescriptionDepth = 64;
// The collections now being written on this thread, outermost first; its size is the current
// depth.
thread_local std::vector<const rt::Object*> describing;

// Nested collections recurse here rather than through their describe(), so they share one output
// and one length limit. Other objects supply their own text.
void append(std::string& out, const rt::Object* o) {
  const auto* array = dynamic_cast<const NSArray*>(o);
  const auto* dict = array ? nullptr : dynamic_cast<const NSDictionary*>(o);
  if (!array && !dict) {
    out += o ? o->describe() : std::string("(null)");
    return;
  }
  // Only collections still open count as repeats. One that appears twice side by side was popped
  // after its first writing and is written out again.
  bool inside = std::find(describing.begin(), describing.end(), o) != describing.end();
  if (inside || describing.size() >= kMaxDescriptionDepth) {
    out += array ? "(...)" : "{...}";
    return;
  }
  describing.push_back(o);
  out += array ? "(" : "{";
  size_t n = array ? array->items().size() : dict->entries().size();
  for (size_t i = 0; i < n; ++i) {
    // Tested before each element against everything already in `out`, so enclosing levels also
    // stop at their next element. Each level still writes its closing bracket.
    if (out.size() >= kMaxDescriptionLength) {
      out += "...";
      break;
    }
    if (i) out += ", ";
    if (array) {
      append(out, array->items()[i].get());
    } else {
      out += dict->entries()[i].first + " = ";
      append(out, dict->entries()[i].second.get());
    }
  }
  out += array ? ")" : "}";
  describing.pop_back();
}
}  // namespace

void appendCollectionDescription(std::string& out, const rt::Object* collection) { append(out, collection); }

}  // namespace rt::detail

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
