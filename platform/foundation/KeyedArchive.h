// The platform's keyed archives: a property list with "$archiver", "$version",
// "$top" (the root as a UID) and "$objects" (index 0 is "$null"), objects referring to
// each other by UID.
//
// The reader turns the root object into a JSON value:
//   NSDictionary, NSMutableDictionary (NS.keys / NS.objects; keys must be strings)
//                                              → object, in NS.keys order
//   NSArray, NSMutableArray, NSSet, NSMutableSet, NSOrderedSet (NS.objects) → array
//   NSString, NSMutableString (NS.string, or NS.bytes as UTF-8), plain strings → string
//   plain integers, reals, booleans (how numbers are archived) → number / boolean
//   NSData, NSMutableData (NS.data), plain data → {"$data": Base64}
//   NSDate (NS.time) → {"$date": seconds since 1970}
//   "$null", NSNull → null
// Another class, a dangling UID or a cycle fails with 3840 (NSPropertyListReadCorruptError)
// naming the problem. An object reached twice (not a cycle) is decoded twice.
//
// The writer makes the same shapes from a JSON value (objects as NSDictionary, arrays
// as NSArray, equal strings stored once), in the platform's binary form by default; a
// string or key holding a NUL fails with 3852, as in PropertyList.h.
//
// Threads: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/PropertyList.h"
#include "runtime/Json.h"
#include "runtime/Result.h"

namespace vor::keyedarchive {

// What to do with a dictionary entry whose key is not a string (the platform allows
// any object as a key; JSON does not): fail the whole archive, or leave the entry out.
enum class NonStringKeys { Refuse, Skip };

Result<Json> decode(std::string_view bytes, NonStringKeys nonStringKeys = NonStringKeys::Refuse);
Result<std::string> encode(const Json& root, plist::Format format = plist::Format::Binary);

}  // namespace vor::keyedarchive
