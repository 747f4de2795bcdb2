/*
 * Turns a std::function into a method reached through a plain C function pointer. addDynamicMethod
 * parses the encoding, ties a libffi closure to a heap record and registers the closure's code
 * address. A later call enters trampoline, which gets that record back as its user pointer and
 * runs the implementation. Registered records go into one process-wide list guarded by a mutex.
 */
#include "runtime/Dynamic.h"

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/Class.h"
#include "runtime/Exception.h"
#include "runtime/Method.h"

namespace rt {
namespace {

struct DynamicMethod {
  std::shared_ptr<const MethodSignature> signature;
  DynamicImpl impl;
  ffi_closure* closure = nullptr;
  ~DynamicMethod() {
    if (closure) ffi_closure_free(closure);
  }
};

// Every added method's record, reachable for the life of the process.
struct Records {
  std::mutex mutex;
  std::vector<std::unique_ptr<DynamicMethod>> list;
};
Records& records() {
  static auto* r = new Records;
  return *r;
}

void trampoline(ffi_cif*, void* ret, void** args, void* user) {
  auto* d = static_cast<DynamicMethod*>(user);
  const MethodSignature& sig = *d->signature;
  if (size_t len = sig.returnLength()) {
    // libffi returns a small integer through a slot as wide as ffi_arg, so for "i" the whole slot
    // is cleared, not just 4 bytes. A type whose first code is '{' clears exactly its own length;
    // "^{Opaque}" counts as a pointer.
    bool aggregate = sig.returnType().find_first_not_of("rnNoORVA") ==
                     sig.returnType().find('{');
    std::memset(ret, 0, aggregate ? len : std::max(len, sizeof(ffi_arg)));
  }
  try {
    Object* self = *static_cast<Object**>(args[0]);
    SEL cmd = *static_cast<SEL*>(args[1]);
    d->impl(self, cmd, sig, args, ret);
  } catch (...) {
    detail::setPendingException(std::current_exception());
  }
}

}  // namespace

bool addDynamicMethod(ClassInfo* cls, SEL sel, std::string_view types, DynamicImpl impl) {
  if (!cls || !sel || !impl) return false;
  auto sig = MethodSignature::parse(types);
  if (!sig) return false;
  auto d = std::make_unique<DynamicMethod>();
  d->signature = sig;
  d->impl = std::move(impl);
  void* code = nullptr;
  d->closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &code));
  if (!d->closure) return false;
  if (ffi_prep_closure_loc(d->closure, sig->cif(), &trampoline, d.get(), code) != FFI_OK) {
    return false;
  }
  // A refusal drops `d`, whose destructor frees the closure. After success the method's code
  // points at both, so the list must take ownership.
  if (!addMethod(cls, sel, reinterpret_cast<IMP>(code), types)) return false;
  Records& r = records();
  std::lock_guard<std::mutex> g(r.mutex);
  r.list.push_back(std::move(d));
  return true;
}

}  // namespace rt
