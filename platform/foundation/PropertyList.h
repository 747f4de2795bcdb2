// Property lists (XML and binary) as JSON values, over libplist.
//
// Mapping, both ways:
//   dictionary → object (key order kept)      array → array
//   string → string        boolean → boolean  real → floating number
//   integer → integer (signed 64-bit; an unsigned value above that range is refused
//             when writing)
//   date → {"$date": seconds since 1970-01-01 UTC} (an integer when whole; binary lists
//          hold whole microseconds, XML lists whole seconds; 1933–2069)
//   data → {"$data": "<Base64>"}
//   UID (keyed archives, at most `kMaxUid`) → {"$uid": n}; XML writes it as
//          {"CF$UID": n}, which is read back as a UID, as the platform does
// A one-key object with one of these tags and a value of that type is read back as the
// tagged kind; any other object is a dictionary. JSON null has no property-list form
// and fails to write, nor does a string or key holding a NUL (libplist keeps C text).
//
// Errors use NSCocoaErrorDomain's codes: 3840 for text that is not a property list,
// 3852 when the value cannot be written.
//
// Threads: pure functions; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/Json.h"
#include "runtime/Result.h"

namespace vor {

enum : int {
  NSPropertyListReadCorruptError = 3840,
  NSPropertyListWriteInvalidError = 3852,
};

namespace plist {

enum class Format { XML, Binary };

// Either format, detected from the bytes.
Result<Json> parse(std::string_view bytes);
Result<Json> parseFile(const std::string& path);
Result<std::string> serialize(const Json& value, Format format);

// The tag keys.
inline constexpr char kDateKey[] = "$date";
inline constexpr char kDataKey[] = "$data";
inline constexpr char kUidKey[] = "$uid";
// A keyed archive's UIDs are 32-bit: a binary list reads a larger one back cut short.
inline constexpr uint64_t kMaxUid = 0xffffffffu;

// libplist nodes, for readers built on top (keyed archives). A node is a plist_t.
namespace detail {
// The UID of a UID node or of an XML {"CF$UID": n} dictionary.
std::optional<uint64_t> uidOf(void* node);
struct NodeFree {
  void operator()(void* node) const;
};
using Node = std::unique_ptr<void, NodeFree>;
Result<Node> parseNode(std::string_view bytes);
Result<Json> toJson(void* node);
Result<Node> fromJson(const Json& value);
Result<std::string> writeNode(void* node, Format format);
}  // namespace detail

}  // namespace plist
}  // namespace vor
