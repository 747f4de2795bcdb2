// Methods added at run time with one generic implementation serving any signature
// (the bridge's page-implemented protocols). Each is a libffi closure: a real function
// pointer with the encoding's C ABI, so typed sends and invocations reach it like a
// compiled method.
#pragma once

#include <functional>
#include <string_view>

#include "runtime/Selector.h"
#include "runtime/Signature.h"

namespace rt {

class ClassInfo;
class Object;

// Called for every message to the added method, on the sender's thread.
// - args[i] points at argument i as the signature describes it (0 the receiver, 1 the
//   selector, 2… the method's arguments); objects there are +0.
// - ret is zeroed before the call (for a void method it must not be written); an
//   object result written there must be +1 (Ref::detach).
// - What it throws is parked and rethrown to the sender (Exception.h).
using DynamicImpl = std::function<void(Object* self, SEL cmd, const MethodSignature& signature,
                                       void* const* args, void* ret)>;

// Adds `sel` to `cls` (a metaclass for a class method) with the given encoding. False,
// and nothing added, when `cls` itself already has the selector or the encoding cannot
// be called. The closure lives as long as the class, i.e. for the process.
// Threads: any thread; a writer of the method tables.
bool addDynamicMethod(ClassInfo* cls, SEL sel, std::string_view types, DynamicImpl impl);

}  // namespace rt
