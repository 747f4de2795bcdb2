/*
 * Converts between JSON values and runtime objects by two mirrored recursive walks, one switching
 * on the JSON type and the other trying runtime classes in turn. Both carry a depth that starts at
 * 0 and grows by one per container. Going past the limit throws a private exception that unwinds
 * the whole walk, and the public functions turn it into a null result.
 */
#include "runtime/Boxing.h"

#include <cmath>
#include <limits>

#include "runtime/NSArray.h"
#include "runtime/NSDictionary.h"
#include "runtime/NSNull.h"
#include "runtime/NSNumber.h"
#include "runtime/NSString.h"

namespace rt {
namespace {

// Thrown rather than returned, so that one value nested too deeply discards the entire result
// instead of leaving a hole in it.
struct TooDeep {};

Ref<Object> boxAt(const vor::Json& v, int depth) {
  if (depth > kMaxBoxDepth) throw TooDeep{};
  switch (v.type()) {
    case vor::Json::value_t::null:
    case vor::Json::value_t::discarded:
      return Ref<Object>(NSNull::null());
    case vor::Json::value_t::boolean:
      return make<NSNumber>(v.get<bool>());
    case vor::Json::value_t::number_integer:
      return make<NSNumber>(v.get<int64_t>());
    case vor::Json::value_t::number_unsigned: {
      auto u = v.get<uint64_t>();
      // Unsigned is kept only where int64 cannot hold the value: 9223372036854775807 becomes Int,
      // 9223372036854775808 stays UInt.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return make<NSNumber>(static_cast<int64_t>(u));
      }
      return make<NSNumber>(u);
    }
    case vor::Json::value_t::number_float:
      return make<NSNumber>(v.get<double>());
    case vor::Json::value_t::string:
      return str(v.get_ref<const std::string&>());
    case vor::Json::value_t::array: {
      std::vector<Ref<Object>> items;
      items.reserve(v.size());
      for (const auto& item : v) items.push_back(boxAt(item, depth + 1));
      return make<NSArray>(std::move(items));
    }
    case vor::Json::value_t::object: {
      std::vector<NSDictionary::Entry> entries;
      entries.reserve(v.size());
      for (const auto& [key, item] : v.items()) entries.emplace_back(key, boxAt(item, depth + 1));
      return make<NSDictionary>(std::move(entries));
    }
    case vor::Json::value_t::binary:
      break;
  }
  return Ref<Object>(NSNull::null());
}

vor::Json unboxAt(const Object* o, int depth) {
  if (depth > kMaxBoxDepth) throw TooDeep{};
  if (!o) return nullptr;
  if (const auto* s = cast<NSString>(o)) return s->utf8();
  if (const auto* n = cast<NSNumber>(o)) {
    switch (n->kind()) {
      case NSNumber::Kind::Bool: return n->boolValue();
      case NSNumber::Kind::Int: return n->longLongValue();
      case NSNumber::Kind::UInt: return n->unsignedLongLongValue();
      case NSNumber::Kind::Double: {
        double d = n->doubleValue();
        // JSON has no spelling for infinity or NaN, so these become null.
        return std::isfinite(d) ? vor::Json(d) : vor::Json();
      }
    }
  }
  if (const auto* a = cast<NSArray>(o)) {
    // Starting from an explicit array makes an empty NSArray come out as [] and not null; the
    // dictionary branch does the same for {}.
    vor::Json out = vor::Json::array();
    for (const auto& item : a->items()) out.push_back(unboxAt(item.get(), depth + 1));
    return out;
  }
  if (const auto* d = cast<NSDictionary>(o)) {
    vor::Json out = vor::Json::object();
    for (const auto& [key, item] : d->entries()) out[key] = unboxAt(item.get(), depth + 1);
    return out;
  }
  return nullptr;  // NSNull and everything without a JSON form
}

}  // namespace

Ref<Object> box(const vor::Json& value) {
  try {
    return boxAt(value, 0);
  } catch (const TooDeep&) {
    // A null reference differs from the NSNull object that a JSON null gives, so callers can tell
    // refusal from null. In unbox the two look alike.
    return nullptr;
  }
}

vor::Json unbox(const Object* object) {
  try {
    return unboxAt(object, 0);
  } catch (const TooDeep&) {
    return nullptr;
  }
}

}  // namespace rt
