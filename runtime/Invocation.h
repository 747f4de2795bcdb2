// Invocation: a call by name assembled at run time (target, selector, argument bytes)
// and made through libffi with the method's signature.
//
//   auto sig = rt::signatureFor(obj, rt::sel("insetRect:by:"));
//   rt::Invocation inv(sig);
//   inv.setTarget(obj);
//   inv.setSelector(rt::sel("insetRect:by:"));
//   inv.setArgument(2, &rect, sizeof rect);
//   inv.setArgument(3, &by, sizeof by);
//   inv.invoke();
//   inv.getReturnValue(&rect, sizeof rect);
//
// Ownership: the invocation always holds its target and its object arguments strongly
// (a call never reaches a freed object); `retainArguments` also copies C strings, which
// are otherwise borrowed. An object result arrives at +1 and is owned by the invocation:
// `returnObject` gives a strong reference, the raw bytes stay valid while it lives.
//
// Faults: argument writes are bounded by the slot's size and zero-fill the rest; an
// object slot takes only a whole pointer to a live runtime object or null (prefer
// setObjectArgument). `invoke` raises rt::Exception when the target has no method for
// the selector or the method's encoding differs from the signature, and rethrows what
// the method threw; a null target does nothing and leaves a zero result.
//
// Threads: one thread at a time; the call runs on the invoking thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "runtime/Encoding.h"
#include "runtime/Ref.h"
#include "runtime/Signature.h"

namespace rt {

class Invocation {
 public:
  // `signature` must not be null.
  explicit Invocation(std::shared_ptr<const MethodSignature> signature);
  ~Invocation();
  Invocation(Invocation&&) noexcept;
  Invocation& operator=(Invocation&&) noexcept;
  Invocation(const Invocation&) = delete;
  Invocation& operator=(const Invocation&) = delete;

  const MethodSignature& signature() const noexcept { return *sig_; }

  void setTarget(Object* target) { target_ = target; }
  Object* target() const noexcept { return target_.get(); }
  void setSelector(SEL s) noexcept { sel_ = s; }
  SEL selector() const noexcept { return sel_; }

  // Copies min(len, slot size) bytes into argument i and zero-fills the rest of the
  // slot; 0 is the target and 1 the selector. False (nothing changed) for an index out
  // of range or an object slot given fewer bytes than a pointer.
  bool setArgument(size_t i, const void* bytes, size_t len);
  // Copies argument i into `out`: min(len, slot size) bytes, the rest of `out` zeroed.
  bool getArgument(size_t i, void* out, size_t len) const;
  // Sets an object, class or block slot; false for another kind of slot.
  bool setObjectArgument(size_t i, Object* obj);
  // A typed write for C++ callers: the value's encoding must be the slot's (objects
  // go to object slots). False otherwise.
  template <class T>
  bool set(size_t i, const T& value);

  // From now on C strings are copied into the invocation (objects are always held).
  void retainArguments();
  bool argumentsRetained() const noexcept { return retained_; }

  void invoke();

  // Copies min(len, return length) bytes of the result into `out` and zero-fills the
  // rest of `out`; false for a void method.
  bool getReturnValue(void* out, size_t len) const;
  // The object result (strong), or null.
  Ref<Object> returnObject() const { return returned_; }

 private:
  unsigned char* slot(size_t i) const;
  void setObjectSlot(size_t i, Object* obj) noexcept;
  void releaseObjects() noexcept;

  std::shared_ptr<const MethodSignature> sig_;
  Ref<Object> target_;
  SEL sel_ = nullptr;
  std::vector<size_t> offsets_;  // of arguments 2…
  std::unique_ptr<unsigned char[]> args_;
  std::unique_ptr<unsigned char[]> ret_;
  size_t retSize_ = 0;
  Ref<Object> returned_;
  std::vector<std::unique_ptr<std::string>> strings_;  // copied C strings
  bool retained_ = false;
};

template <class T>
bool Invocation::set(size_t i, const T& value) {
  using U = std::decay_t<const T>;
  if constexpr (detail::isObjectType<U>()) {
    if constexpr (std::is_same_v<U, std::nullptr_t>) {
      return setObjectArgument(i, nullptr);
    } else if constexpr (detail::RefTraits<U>::isRef) {
      return setObjectArgument(i, value.get());
    } else {
      return setObjectArgument(i, const_cast<Object*>(static_cast<const Object*>(value)));
    }
  } else {
    std::string want = encode<U>();
    std::string_view have = sig_->argumentType(i);
    while (!have.empty() && std::string_view("rnNoORVA").find(have.front()) != std::string_view::npos)
      have.remove_prefix(1);
    if (have != want) return false;
    U copy = value;
    return setArgument(i, &copy, sizeof copy);
  }
}

}  // namespace rt
