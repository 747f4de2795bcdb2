// MethodSignature: a method encoding parsed into its types, sizes and a libffi call
// interface, built once per distinct encoding and shared.
//
// Argument indexes follow the platform: 0 is the receiver, 1 the selector, 2… the
// method's own arguments. Sizes are the C sizes on this machine ("l"/"L" are 32-bit as
// the platform's encodings define them; "@", "#", ":", "*", "^…" are pointers; a
// struct has its C layout). An array argument ("[4i]") is passed as a pointer.
//
// Threads: signatures are immutable and may be shared between threads; they live for
// the process.
#pragma once

#include <ffi.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Selector.h"

namespace rt {

class ClassInfo;
class Object;
struct Method;

class MethodSignature {
 public:
  // Parsed signatures are shared by encoding, up to kMaxCachedSignatures of them; past
  // that a signature is made for its caller alone (and keeps its own key).
  static constexpr size_t kMaxCachedSignatures = 4096;
  static size_t cacheSizeForTesting();
  // Lowers (or, with 0, restores) the bound for a test.
  static void setCacheLimitForTesting(size_t limit);

  // Null when the encoding is malformed or has a type no call can pass (a union, a
  // bit field, an opaque struct by value, "?" other than behind a pointer).
  static std::shared_ptr<const MethodSignature> parse(std::string_view types);

  const std::string& types() const noexcept { return types_; }
  // typeKey(types()): equal keys call alike.
  const char* key() const noexcept { return key_; }

  size_t numberOfArguments() const noexcept { return args_.size(); }
  // Offsets stripped, qualifiers kept; "" out of range.
  std::string_view argumentType(size_t i) const noexcept;
  size_t argumentSize(size_t i) const noexcept;
  std::string_view returnType() const noexcept { return ret_.type; }
  // 0 for void.
  size_t returnLength() const noexcept { return ret_.size; }
  // The sum of the argument sizes, each rounded up to 8 bytes.
  size_t frameLength() const noexcept { return frameLength_; }

  // An object, class or block ("@", "#", "@?"), which the runtime retains and releases.
  bool isObjectArgument(size_t i) const noexcept;
  bool returnsObject() const noexcept { return ret_.object; }

  // Prepared for ffi_call and ffi_prep_closure_loc. libffi writes integral results of
  // fewer than 8 bytes as a whole ffi_arg: return buffers must hold one.
  ffi_cif* cif() const noexcept { return &cif_; }

  ~MethodSignature();
  MethodSignature(const MethodSignature&) = delete;
  MethodSignature& operator=(const MethodSignature&) = delete;

 private:
  MethodSignature() = default;
  struct Slot {
    std::string type;  // as written, offsets stripped
    ffi_type* ffi = nullptr;
    size_t size = 0;
    bool object = false;
  };
  friend struct SignatureBuilder;

  std::string types_;
  const char* key_ = nullptr;
  std::string ownKey_;  // the key when the interned table is full
  Slot ret_;
  std::vector<Slot> args_;
  std::vector<ffi_type*> argTypes_;
  size_t frameLength_ = 0;
  // Struct descriptors and their element lists, owned here.
  std::vector<std::unique_ptr<ffi_type>> structs_;
  std::vector<std::unique_ptr<ffi_type*[]>> elements_;
  mutable ffi_cif cif_{};
};

// The signature of the method `target` would run for `sel` (a class target: the class
// method); null when there is none or its encoding cannot be called.
std::shared_ptr<const MethodSignature> signatureFor(const Object* target, SEL sel);
// The signature of the instance method of `cls` for `sel` (a metaclass: class methods).
std::shared_ptr<const MethodSignature> instanceSignatureFor(const ClassInfo* cls, SEL sel);
// The signature of a method's encoding.
std::shared_ptr<const MethodSignature> signatureOf(const Method* m);

}  // namespace rt
