// Page data (vor::Json) to runtime objects and back.
//
//   JSON                     object
//   null                     NSNull
//   true / false             NSNumber (Bool)
//   integer                  NSNumber (Int; UInt above the int64 range)
//   floating number          NSNumber (Double)
//   string                   NSString
//   array                    NSArray
//   object                   NSDictionary (key order kept)
//
// `unbox` inverts it (mutable collections too); nil gives null. Objects with no JSON
// form (data, UUIDs, other classes) and doubles that are not finite give null in their
// place. Values nested deeper than kMaxBoxDepth are refused whole: box gives nil,
// unbox gives null (this also ends a collection that contains itself).
// Threads: any; the objects made are new.
#pragma once

#include "runtime/Class.h"
#include "runtime/Json.h"

namespace rt {

inline constexpr int kMaxBoxDepth = 512;

Ref<Object> box(const vor::Json& value);
vor::Json unbox(const Object* object);

}  // namespace rt
