// The registration builder handed to the body of RT_DEFINE. It lists exactly the
// methods that are reachable by name; its templates generate each method's C-ABI thunk
// and type encoding from the C++ signature.
//
//   RT_DEFINE(KXGallery, KXPlugin, [](auto& b) {
//     b.template method<&KXGallery::pick>("pick:")                 // member function
//      .template method<[](KXGallery* self) { return self->count(); }>("count")
//      .template classMethod<&KXGallery::authorizationStatus>("authorizationStatus");
//   })
//
// - An instance method is a member function of the class (or of a base), or a function
//   or captureless lambda whose first parameter is the receiver.
// - A class method is a static member function, a free function or a captureless
//   lambda; it receives no receiver.
// - The selector's ':' count must equal the number of arguments.
// - Object parameters are T* (+0, borrowed for the call) or Ref<T>; an argument that is
//   not a T raises rt::Exception in the caller. Object results are Ref<T> or T*.
// - What the function throws reaches the caller of send/Invocation (Exception.h).
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/Class.h"
#include "runtime/Encoding.h"
#include "runtime/Exception.h"
#include "runtime/Method.h"

namespace rt {

struct ProtocolInfo;

namespace detail {

void adoptProtocol(ClassInfo* cls, ProtocolInfo* protocol);

template <class... T>
struct TypeList {};

// What a registered function is: its result, its parameters, and how it is called.
enum class CallKind { Member, Function };

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
  static constexpr CallKind kind = CallKind::Function;
  using Ret = R;
  using Params = TypeList<A...>;
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class R, class B, class... A>
struct FnTraits<R (B::*)(A...)> {
  static constexpr CallKind kind = CallKind::Member;
  using Ret = R;
  using Class = B;
  using Params = TypeList<A...>;
};
template <class R, class B, class... A>
struct FnTraits<R (B::*)(A...) const> : FnTraits<R (B::*)(A...)> {};
template <class R, class B, class... A>
struct FnTraits<R (B::*)(A...) noexcept> : FnTraits<R (B::*)(A...)> {};
template <class R, class B, class... A>
struct FnTraits<R (B::*)(A...) const noexcept> : FnTraits<R (B::*)(A...)> {};

// A captureless lambda: called like a function, described by its call operator.
template <class F, class = void>
struct CallableTraits : FnTraits<F> {};
template <class F>
struct CallableTraits<F, std::void_t<decltype(&F::operator())>> {
  static constexpr CallKind kind = CallKind::Function;
  using Ret = typename FnTraits<decltype(&F::operator())>::Ret;
  using Params = typename FnTraits<decltype(&F::operator())>::Params;
};

[[noreturn]] void throwWrongArgumentClass(const Object* given, const ClassInfo* expected);

template <class P>
P* objectArgument(Object* o) {
  using B = std::remove_cv_t<P>;
  if (!o) return nullptr;
  if constexpr (std::is_same_v<B, Object>) {
    return o;
  } else {
    if (auto* p = dynamic_cast<B*>(o)) return p;
    throwWrongArgumentClass(o, B::rtClass());
  }
}

// ABI value → the C++ parameter.
template <class T>
decltype(auto) fromAbi(AbiType<T> v) {
  using U = Bare<T>;
  if constexpr (!isObjectType<T>()) {
    return v;
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return nullptr;
  } else if constexpr (RefTraits<U>::isRef) {
    return Ref<typename RefTraits<U>::element>(objectArgument<typename RefTraits<U>::element>(v));
  } else {
    return objectArgument<std::remove_pointer_t<U>>(v);
  }
}

// C++ result → ABI value; objects leave at +1.
template <class R, class V>
AbiType<R> toAbi(V&& value) {
  using U = Bare<R>;
  if constexpr (!isObjectType<R>()) {
    return value;
  } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
    return nullptr;
  } else if constexpr (RefTraits<U>::isRef) {
    U owned(std::forward<V>(value));
    return owned.detach();
  } else {
    if (value) value->retain();
    return const_cast<Object*>(static_cast<const Object*>(value));
  }
}

template <class C, auto F, bool WithSelf, class R, class... A>
struct Thunk {
  static decltype(auto) run(Object* self, A&&... args) {
    if constexpr (std::is_member_function_pointer_v<decltype(F)>) {
      return (static_cast<C*>(self)->*F)(std::forward<A>(args)...);
    } else if constexpr (WithSelf) {
      return F(static_cast<C*>(self), std::forward<A>(args)...);
    } else {
      (void)self;
      return F(std::forward<A>(args)...);
    }
  }

  static AbiType<R> call(Object* self, SEL, AbiType<A>... a) noexcept {
    try {
      if constexpr (std::is_void_v<R>) {
        run(self, fromAbi<A>(a)...);
        return;
      } else {
        return toAbi<R>(run(self, fromAbi<A>(a)...));
      }
    } catch (...) {
      setPendingException(std::current_exception());
    }
    if constexpr (!std::is_void_v<R>) return AbiType<R>{};
  }
};

// The class a parameter names: T for T* and Ref<T>, none for Object (any object) and
// for non-objects.
template <class T>
constexpr ClassInfo* (*declaredClass())() {
  using U = Bare<T>;
  if constexpr (RefTraits<U>::isRef) {
    return declaredClass<typename RefTraits<U>::element*>();
  } else if constexpr (isObjectType<T>() && std::is_pointer_v<U>) {
    using P = std::remove_cv_t<std::remove_pointer_t<U>>;
    if constexpr (std::is_same_v<P, Object>) {
      return nullptr;
    } else {
      return &P::rtClass;
    }
  } else {
    return nullptr;
  }
}

template <class C, auto F, bool WithSelf, class R, class Params>
struct ThunkFor;
template <class C, auto F, bool WithSelf, class R, class... A>
struct ThunkFor<C, F, WithSelf, R, TypeList<A...>> {
  using type = Thunk<C, F, WithSelf, R, A...>;
  static std::string encoding() { return methodEncoding<R, A...>(); }
  static std::vector<ClassInfo* (*)()> argumentClasses() { return {declaredClass<A>()...}; }
  static constexpr size_t count = sizeof...(A);
};

template <class Params>
struct SplitSelf;
template <class S, class... A>
struct SplitSelf<TypeList<S, A...>> {
  using Self = S;
  using Rest = TypeList<A...>;
};

template <class Th>
void registerThunk(ClassInfo* cls, std::string_view selector) {
  registerMethod(cls, selector, reinterpret_cast<IMP>(&Th::type::call), Th::encoding(), Th::count,
                 Th::argumentClasses());
}

}  // namespace detail

template <class C>
class ClassBuilder {
 public:
  explicit ClassBuilder(ClassInfo* cls) : cls_(cls) {}
  ClassInfo* cls() const { return cls_; }

  template <auto F>
  ClassBuilder& method(std::string_view selector) {
    using T = detail::CallableTraits<decltype(F)>;
    if constexpr (std::is_member_function_pointer_v<decltype(F)>) {
      static_assert(std::is_base_of_v<typename T::Class, C>,
                    "a member function of another class");
      detail::registerThunk<detail::ThunkFor<C, F, false, typename T::Ret, typename T::Params>>(
          cls_, selector);
    } else {
      using Split = detail::SplitSelf<typename T::Params>;
      static_assert(std::is_convertible_v<C*, typename Split::Self>,
                    "the first parameter must take the receiver (C*)");
      detail::registerThunk<detail::ThunkFor<C, F, true, typename T::Ret, typename Split::Rest>>(
          cls_, selector);
    }
    return *this;
  }

  template <auto F>
  ClassBuilder& classMethod(std::string_view selector) {
    using T = detail::CallableTraits<decltype(F)>;
    static_assert(!std::is_member_function_pointer_v<decltype(F)>,
                  "a class method is a static member function, a function or a lambda");
    detail::registerThunk<detail::ThunkFor<C, F, false, typename T::Ret, typename T::Params>>(
        cls_->metaclass(), selector);
    return *this;
  }

  // The class adopts a protocol (Protocol.h); an undefined one aborts at start-up.
  ClassBuilder& conformsTo(ProtocolInfo* protocol) {
    detail::adoptProtocol(cls_, protocol);
    return *this;
  }

 private:
  ClassInfo* cls_;
};

}  // namespace rt
