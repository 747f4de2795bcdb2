// Type encodings in the platform's letters, generated from C++ types, and the few
// operations on encoding texts that the runtime needs.
//
//   bool B, char/int8 c, uint8 C, int16 s, uint16 S, int32 i, uint32 I, long/int64 q,
//   unsigned long/uint64 Q, float f, double d, void v, const char* *, SEL :,
//   ClassInfo* #, blocks @?, other runtime objects (T* or Ref<T>) @, void* ^v,
//   T* ^<T>, enums as their underlying type, and the structs given a TypeEncoding.
//
// Text never crosses as std::string or std::string_view: registered methods take and
// return objects (NSString*), so a page-facing call has one way to pass text.
//
// A method encoding is the return type, the frame size, then every argument (self and
// the selector first) followed by its frame offset: "v24@0:8@16". Offsets are
// informative; comparisons and signatures ignore them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/Geometry.h"
#include "runtime/Object.h"
#include "runtime/Ref.h"
#include "runtime/Selector.h"

namespace rt {

class ClassInfo;
class Block;

// Specialise for a plain struct that crosses by value. Its memory layout must be what
// the encoding describes, since invocations copy it byte for byte:
//   template <> struct rt::TypeEncoding<UIEdgeInsets> {
//     static constexpr const char* value = "{UIEdgeInsets=dddd}"; };
template <class T>
struct TypeEncoding {};
template <>
struct TypeEncoding<CGPoint> {
  static constexpr const char* value = "{CGPoint=dd}";
};
template <>
struct TypeEncoding<CGSize> {
  static constexpr const char* value = "{CGSize=dd}";
};
template <>
struct TypeEncoding<CGRect> {
  static constexpr const char* value = "{CGRect={CGPoint=dd}{CGSize=dd}}";
};
template <>
struct TypeEncoding<CGAffineTransform> {
  static constexpr const char* value = "{CGAffineTransform=dddddd}";
};
template <>
struct TypeEncoding<NSRange> {
  static constexpr const char* value = "{_NSRange=QQ}";
};

namespace detail {

template <class T>
inline constexpr bool kAlwaysFalse = false;

template <class T>
using Bare = std::remove_cv_t<std::remove_reference_t<T>>;

template <class T>
struct RefTraits {
  static constexpr bool isRef = false;
};
template <class T>
struct RefTraits<Ref<T>> {
  static constexpr bool isRef = true;
  using element = T;
};

template <class T, class = void>
struct HasStructEncoding : std::false_type {};
template <class T>
struct HasStructEncoding<T, std::void_t<decltype(TypeEncoding<T>::value)>> : std::true_type {};

// A runtime object as seen by C++: T* with T derived from Object, Ref<T>, nullptr.
template <class T>
constexpr bool isObjectType() {
  using U = Bare<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return true;
  } else if constexpr (RefTraits<U>::isRef) {
    return true;
  } else if constexpr (std::is_pointer_v<U>) {
    using P = std::remove_cv_t<std::remove_pointer_t<U>>;
    if constexpr (std::is_class_v<P>) {
      return std::is_base_of_v<Object, P>;
    } else {
      return false;
    }
  } else {
    return false;
  }
}

// The type a value has at the C ABI of a method: every object is an Object*, structs
// and scalars are passed by value.
template <class T>
using AbiType = std::conditional_t<isObjectType<T>(), Object*, std::decay_t<Bare<T>>>;

template <class T>
constexpr size_t abiSize() {
  if constexpr (std::is_void_v<T>) {
    return 0;
  } else {
    return sizeof(AbiType<T>);
  }
}

std::string frameEncoding(std::string_view returnType,
                          std::initializer_list<std::pair<std::string, size_t>> args);

}  // namespace detail

template <class T>
std::string encode() {
  using U = detail::Bare<T>;
  if constexpr (std::is_void_v<U>) {
    return "v";
  } else if constexpr (std::is_same_v<U, bool>) {
    return "B";
  } else if constexpr (std::is_same_v<U, char> || std::is_same_v<U, signed char>) {
    return "c";
  } else if constexpr (std::is_same_v<U, unsigned char>) {
    return "C";
  } else if constexpr (std::is_same_v<U, short>) {
    return "s";
  } else if constexpr (std::is_same_v<U, unsigned short>) {
    return "S";
  } else if constexpr (std::is_same_v<U, int>) {
    return "i";
  } else if constexpr (std::is_same_v<U, unsigned int>) {
    return "I";
  } else if constexpr (std::is_same_v<U, long> || std::is_same_v<U, long long>) {
    return "q";
  } else if constexpr (std::is_same_v<U, unsigned long> || std::is_same_v<U, unsigned long long>) {
    return "Q";
  } else if constexpr (std::is_same_v<U, float>) {
    return "f";
  } else if constexpr (std::is_same_v<U, double>) {
    return "d";
  } else if constexpr (std::is_enum_v<U>) {
    return encode<std::underlying_type_t<U>>();
  } else if constexpr (std::is_same_v<U, SEL> || std::is_same_v<U, SelectorInfo*>) {
    return ":";
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return "@";
  } else if constexpr (detail::RefTraits<U>::isRef) {
    return encode<typename detail::RefTraits<U>::element*>();
  } else if constexpr (std::is_array_v<U>) {
    return encode<std::decay_t<U>>();
  } else if constexpr (std::is_pointer_v<U>) {
    using P = std::remove_cv_t<std::remove_pointer_t<U>>;
    if constexpr (std::is_same_v<P, char>) {
      return "*";
    } else if constexpr (std::is_void_v<P>) {
      return "^v";
    } else if constexpr (std::is_same_v<P, ClassInfo>) {
      return "#";
    } else if constexpr (std::is_class_v<P> && std::is_base_of_v<Block, P>) {
      return "@?";
    } else if constexpr (std::is_class_v<P> && std::is_base_of_v<Object, P>) {
      return "@";
    } else {
      std::string out(1, '^');
      out += encode<P>();
      return out;
    }
  } else if constexpr (detail::HasStructEncoding<U>::value) {
    return TypeEncoding<U>::value;
  } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    static_assert(detail::kAlwaysFalse<U>,
                  "text crosses the runtime as an object (NSString*), not as std::string");
    return {};
  } else {
    static_assert(detail::kAlwaysFalse<U>,
                  "this type has no encoding; give a struct an rt::TypeEncoding specialisation");
    return {};
  }
}

// The encoding of a method `R m(A...)`: return type, frame size, self "@", selector ":",
// then the arguments, each with its frame offset.
template <class R, class... A>
std::string methodEncoding() {
  return detail::frameEncoding(encode<R>(), {{"@", sizeof(Object*)},
                                             {":", sizeof(SEL)},
                                             {encode<A>(), detail::abiSize<A>()}...});
}

// ---- operations on encoding texts -------------------------------------------------

// Length of the one type that starts `text` (leading qualifiers included); 0 when the
// text does not start with a well-formed type.
size_t typeLength(std::string_view text) noexcept;

// The types of a method encoding, in order (return type first, then self, selector and
// the arguments), frame offsets removed, qualifiers kept. nullopt when malformed.
std::optional<std::vector<std::string_view>> splitMethodTypes(std::string_view types);

// The method encoding reduced to its type codes (no offsets, no qualifiers, no class
// names in "@\"Name\""), interned: equal encodings give the same pointer. nullptr when
// malformed, or when the reduced form would read as another encoding (an object before
// an unknown type: "@r?" reduces to the block "@?"). Interned keys live for the process,
// so their number is bounded (kMaxTypeKeys): a new key past the bound is nullptr too.
const char* typeKey(std::string_view types);
inline constexpr size_t kMaxTypeKeys = 4096;
// The same reduced text, not interned (callers that must not grow the table).
std::optional<std::string> reducedTypeKey(std::string_view types);
size_t typeKeyCount();
// Lowers (or restores) the bound for a test; 0 restores kMaxTypeKeys.
void setTypeKeyLimitForTesting(size_t limit);
size_t typeKeyLimit();

// Whether a caller that pushes `callerKey` may call a method of `methodKey` (both from
// typeKey): same types, except that a plain object "@" stands in for a class "#" or a
// block "@?" in either direction (the callee checks the object's kind).
bool callCompatible(const char* callerKey, const char* methodKey);

}  // namespace rt
