// Typed sends from C++: `rt::send<R>(target, sel, args...)` calls the method the target's
// class gives for `sel` directly through its function pointer.
//
//   auto title = rt::send<rt::Ref<NSString>>(view, rt::sel("title"));
//   rt::send(view, rt::sel("setTitle:"), title);
//   bool ok = rt::send<bool>(rt::getClass("KXGallery"), rt::sel("isAvailable"));  // class method
//
// - A null target does nothing and gives a zero R (null Ref), as a message to nil does.
// - The method's encoding must equal the one R and the argument types give (a plain
//   object "@" may stand for a class "#" or a block "@?"); otherwise, and when no method
//   is found, rt::Exception (NSInvalidArgumentException) is thrown and nothing is
//   called. Exact types count: pass 2L for a "q" argument, not 2.
// - Objects: arguments are T* or Ref<T> (+0); an object result is received as Ref<T>
//   (the method's +1 is adopted) and must be a T, else rt::Exception. A ClassInfo*
//   result may be received raw (classes live for the process).
// - What the method throws is rethrown here on the calling thread.
// Threads: as thread-safe as the called method; the lookup itself is.
#pragma once

#include <type_traits>
#include <utility>

#include "runtime/Class.h"
#include "runtime/Encoding.h"
#include "runtime/Exception.h"
#include "runtime/Method.h"

namespace rt {
namespace detail {

[[noreturn]] void throwUnrecognizedSelector(const Object* target, SEL sel);
[[noreturn]] void throwSendMismatch(const Object* target, const Method* m, const char* callerKey);
[[noreturn]] void throwWrongResultClass(const Object* result, const ClassInfo* expected, SEL sel);

// A string literal travels as const char*.
template <class A>
using SendArg = std::decay_t<const A>;

template <class R, class... A>
const char* sendKey() {
  static const char* const key = typeKey(methodEncoding<R, A...>());
  return key;
}

template <class T>
AbiType<T> toSendAbi(const T& value) {
  using U = Bare<T>;
  if constexpr (!isObjectType<T>()) {
    return value;
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return nullptr;
  } else if constexpr (RefTraits<U>::isRef) {
    return static_cast<Object*>(value.get());
  } else {
    return const_cast<Object*>(static_cast<const Object*>(value));
  }
}

template <class R>
R adoptResult(Object* raw, SEL sel) {
  using U = Bare<R>;
  if constexpr (RefTraits<U>::isRef) {
    using E = typename RefTraits<U>::element;
    Ref<Object> owned = Ref<Object>::adopt(raw);
    if constexpr (std::is_same_v<std::remove_cv_t<E>, Object>) {
      return owned;
    } else {
      if (!raw) return nullptr;
      auto* typed = dynamic_cast<E*>(raw);
      if (!typed) throwWrongResultClass(raw, std::remove_cv_t<E>::rtClass(), sel);
      return Ref<E>(typed);
    }
  } else {
    // A class: immortal, so the +1 is simply given back.
    static_assert(std::is_same_v<U, ClassInfo*>,
                  "receive an object result as rt::Ref<T> (it arrives at +1)");
    if (raw) raw->release();
    return static_cast<ClassInfo*>(raw);
  }
}

}  // namespace detail

template <class R = void, class... A>
R send(Object* target, SEL sel, const A&... args) {
  if (!target) {
    if constexpr (std::is_void_v<R>) {
      return;
    } else {
      return R{};
    }
  }
  const Method* m = findMethod(target->isa(), sel);
  if (!m) detail::throwUnrecognizedSelector(target, sel);
  const char* key = detail::sendKey<R, detail::SendArg<A>...>();
  if (m->key != key && !callCompatible(key, m->key)) detail::throwSendMismatch(target, m, key);
  using Fn = detail::AbiType<R> (*)(Object*, SEL, detail::AbiType<detail::SendArg<A>>...);
  auto fn = reinterpret_cast<Fn>(m->imp);
  if constexpr (std::is_void_v<R>) {
    fn(target, sel, detail::toSendAbi<detail::SendArg<A>>(args)...);
    detail::rethrowPendingException();
  } else if constexpr (detail::isObjectType<R>()) {
    Object* raw = fn(target, sel, detail::toSendAbi<detail::SendArg<A>>(args)...);
    detail::rethrowPendingException();
    return detail::adoptResult<R>(raw, sel);
  } else {
    R result = fn(target, sel, detail::toSendAbi<detail::SendArg<A>>(args)...);
    detail::rethrowPendingException();
    return result;
  }
}

template <class R = void, class T, class... A>
R send(const Ref<T>& target, SEL sel, const A&... args) {
  return send<R>(static_cast<Object*>(target.get()), sel, args...);
}

}  // namespace rt
