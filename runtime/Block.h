// Blocks: callable objects ("@?") that native code may call any number of times with
// typed arguments. A block made from a C++ lambda unpacks the arguments into the
// lambda's parameters; other kinds of block (the bridge's page-given callbacks)
// implement `invoke` and walk the packed arguments themselves.
//
//   auto done = rt::makeBlock([](NSString* path, bool ok) { ... });
//   rt::callBlock(done.get(), path, true);
//
// - Blocks answer nothing: completion handlers are their use.
// - Arguments are packed by their C++ type with the type's encoding; objects are +0 and
//   borrowed for the call only.
// - A lambda block given fewer arguments than it takes receives zero/nil for the rest;
//   extra ones are ignored. Numbers convert between integer, floating and boolean kinds
//   (floating to integer saturates); an object, struct or text argument of another kind
//   raises rt::Exception.
// - What the block throws reaches the caller of callBlock (no libffi frames are
//   involved).
// Threads: a block runs on the calling thread; making and calling are thread-safe as far
// as the lambda is.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/Class.h"
#include "runtime/Encoding.h"
#include "runtime/Exception.h"

namespace rt {

// One packed argument: its encoding and its value (the member that the encoding's
// first letter selects; structs by address).
struct BlockArg {
  std::string_view type;
  union {
    Object* object;
    bool boolean;
    int64_t integer;  // c s i q
    uint64_t unsignedInteger;  // C S I Q
    double real;  // f d
    const char* text;
    SEL selector;
    const void* pointer;  // ^… and structs
  };
};

class Block : public Object {
  RT_DECLARE(Block)
  // The encodings of the arguments the block expects, in order ("@B"); "" if unknown.
  virtual std::string_view argumentTypes() const { return {}; }
  virtual void invoke(std::span<const BlockArg> args) = 0;
};

// `d` as the number type T: NaN gives 0, values past T's range its nearest end.
template <class T>
T saturate(double d) {
  if (std::isnan(d)) return 0;
  if (d <= static_cast<double>(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
  if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(d);
}

namespace detail {

template <class T>
std::string_view encodingOf() {
  static const std::string e = encode<T>();
  return e;
}

template <class T>
BlockArg packBlockArg(const T& v) {
  using U = std::decay_t<T>;
  BlockArg a;
  a.type = encodingOf<U>();
  if constexpr (std::is_same_v<U, bool>) {
    a.boolean = v;
  } else if constexpr (std::is_enum_v<U>) {
    return packBlockArg(static_cast<std::underlying_type_t<U>>(v));
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    a.integer = v;
  } else if constexpr (std::is_integral_v<U>) {
    a.unsignedInteger = v;
  } else if constexpr (std::is_floating_point_v<U>) {
    a.real = v;
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    a.object = nullptr;
  } else if constexpr (isObjectType<U>()) {
    if constexpr (RefTraits<U>::isRef) {
      a.object = v.get();
    } else {
      a.object = const_cast<Object*>(static_cast<const Object*>(v));
    }
  } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
    a.text = v;
  } else if constexpr (std::is_same_v<U, SEL>) {
    a.selector = v;
  } else if constexpr (std::is_pointer_v<U>) {
    a.pointer = v;
  } else {
    a.pointer = &v;  // a struct: valid for the call
  }
  return a;
}

[[noreturn]] void throwBlockArgument(std::string_view given, std::string_view expected);

template <class U, bool = std::is_enum_v<U>>
struct NumberOf {
  using type = U;
};
template <class U>
struct NumberOf<U, true> {
  using type = std::underlying_type_t<U>;
};

template <class T>
T unpackBlockArg(std::span<const BlockArg> args, size_t i) {
  using U = Bare<T>;
  if (i >= args.size()) return U{};
  const BlockArg& a = args[i];
  char code = a.type.empty() ? '\0' : a.type[0];
  if constexpr (std::is_arithmetic_v<U> || std::is_enum_v<U>) {
    using N = typename NumberOf<U>::type;
    auto convert = [](auto x) -> N {
      if constexpr (std::is_same_v<N, bool>) {
        return x != 0;
      } else if constexpr (std::is_floating_point_v<N>) {
        return static_cast<N>(x);
      } else if constexpr (std::is_floating_point_v<decltype(x)>) {
        return saturate<N>(x);
      } else {
        return static_cast<N>(x);
      }
    };
    N n{};
    switch (code) {
      case 'B': n = convert(a.boolean ? 1 : 0); break;
      case 'c': case 's': case 'i': case 'q': case 'l': n = convert(a.integer); break;
      case 'C': case 'S': case 'I': case 'Q': case 'L': n = convert(a.unsignedInteger); break;
      case 'f': case 'd': n = convert(a.real); break;
      default: throwBlockArgument(a.type, encodingOf<U>());
    }
    return static_cast<U>(n);
  } else if constexpr (isObjectType<U>()) {
    if (code != '@' && code != '#') throwBlockArgument(a.type, encodingOf<U>());
    if constexpr (RefTraits<U>::isRef) {
      using E = typename RefTraits<U>::element;
      return Ref<E>(objectArgument<E>(a.object));
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
      return nullptr;
    } else {
      return objectArgument<std::remove_pointer_t<U>>(a.object);
    }
  } else if constexpr (std::is_same_v<U, const char*>) {
    if (code != '*') throwBlockArgument(a.type, "*");
    return a.text;
  } else if constexpr (std::is_same_v<U, SEL>) {
    if (code != ':') throwBlockArgument(a.type, ":");
    return a.selector;
  } else if constexpr (std::is_pointer_v<U>) {
    if (a.type != encodingOf<U>()) throwBlockArgument(a.type, encodingOf<U>());
    return static_cast<U>(const_cast<void*>(a.pointer));
  } else {
    static_assert(std::is_trivially_copyable_v<U>, "a struct crosses by its bytes");
    if (a.type != encodingOf<U>()) throwBlockArgument(a.type, encodingOf<U>());
    U out;
    std::memcpy(&out, a.pointer, sizeof(U));
    return out;
  }
}

template <class F, class Sig>
class FunctionBlock;

template <class F, class R, class... A>
class FunctionBlock<F, R(A...)> final : public Block {
  static_assert(std::is_void_v<R>, "a block answers nothing: its lambda returns void");

 public:
  explicit FunctionBlock(F f) : f_(std::move(f)) {}
  std::string_view argumentTypes() const override {
    static const std::string types = (std::string() + ... + encode<A>());
    return types;
  }
  void invoke(std::span<const BlockArg> args) override {
    run(args, std::index_sequence_for<A...>{});
  }

 private:
  template <size_t... I>
  void run(std::span<const BlockArg> args, std::index_sequence<I...>) {
    f_(unpackBlockArg<A>(args, I)...);
  }
  F f_;
};

template <class M>
struct CallSignature;
template <class L, class R, class... A>
struct CallSignature<R (L::*)(A...) const> {
  using type = R(A...);
};
template <class L, class R, class... A>
struct CallSignature<R (L::*)(A...)> {
  using type = R(A...);
};

}  // namespace detail

// A block that calls `f` (a lambda or function object with one call operator
// returning void) with the unpacked arguments.
template <class F>
Ref<Block> makeBlock(F f) {
  using Sig = typename detail::CallSignature<decltype(&F::operator())>::type;
  return make<detail::FunctionBlock<F, Sig>>(std::move(f));
}

// Calls the block with the arguments packed by their C++ types; nothing for null.
template <class... A>
void callBlock(Block* block, const A&... args) {
  if (!block) return;
  Ref<Block> keep(block);  // the block may drop the last other reference to itself
  if constexpr (sizeof...(A) == 0) {
    block->invoke({});
  } else {
    const BlockArg packed[] = {detail::packBlockArg(args)...};
    block->invoke(std::span<const BlockArg>(packed, sizeof...(A)));
  }
}
template <class... A>
void callBlock(const Ref<Block>& block, const A&... args) {
  callBlock(block.get(), args...);
}

}  // namespace rt
