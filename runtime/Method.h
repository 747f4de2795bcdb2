// Methods: a C-ABI function pointer and its type encoding, kept per class in the order
// they were registered or added, and found by selector through a per-class cache.
//
// Calling convention of every method, compiled or added at run time:
//   R imp(Object* self, SEL cmd, A... args)
// - objects (classes and blocks too) are passed as Object* at +0 and returned at +1
//   (the caller owns the result); `send` and `Invocation` adopt it, so nothing else
//   should call an IMP directly;
// - no exception leaves an IMP: it is parked (detail::setPendingException) and the
//   invoker rethrows it.
//
// Threads: lookups may run on any thread; cache hits take no lock. Registration and
// run-time additions take the runtime's tables lock exclusively. Method records are
// immutable and live as long as the process.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Selector.h"

namespace rt {

class ClassInfo;
class Object;
class MethodSignature;

using IMP = void (*)();

struct Method {
  SEL sel = nullptr;
  IMP imp = nullptr;
  std::string types;          // the encoding as registered ("v24@0:8@16")
  const char* key = nullptr;  // typeKey(types): compared by pointer
  ClassInfo* owner = nullptr;
  // The parsed signature once someone asked for it (signatureOf).
  mutable std::atomic<const std::shared_ptr<const MethodSignature>*> signature{nullptr};
  // Per argument of a method registered from C++: the class its parameter names (T*
  // or Ref<T>), as a function since classes are made on first use; null for a
  // non-object parameter or one that takes any object. The encoding writes every
  // object as "@", so this is what tells `KXMethod*` from `Object*`. Empty for methods
  // added at run time.
  std::vector<ClassInfo* (*)()> argumentClasses;
};

// The method `cls` or its nearest superclass gives for `sel`; nullptr when none. For a
// metaclass these are class methods (and, above the root metaclass, the root class's
// instance methods).
const Method* findMethod(const ClassInfo* cls, SEL sel);
// The method `cls` itself has for `sel` (superclasses not searched).
const Method* ownMethod(const ClassInfo* cls, SEL sel);
// A class's own methods in registration order: instance methods of a class, class
// methods of a metaclass.
std::vector<const Method*> ownMethods(const ClassInfo* cls);

// The class `m`'s registered function names for argument `index` (0 is the first
// after the selector); null when unknown, not an object, or any object.
ClassInfo* declaredArgumentClass(const Method* m, size_t index);

// Whether a message `sel` to `obj` finds a method; false for null. For a class object
// this asks about class methods.
bool respondsTo(const Object* obj, SEL sel);
// Whether instances of `cls` respond to `sel`.
bool instancesRespondTo(const ClassInfo* cls, SEL sel);

// Adds a method to `cls` (a metaclass for a class method). `imp` must keep the calling
// convention above and the encoding must describe it. False when `cls` itself already
// has a method for `sel` or `types` is malformed; a superclass's method is overridden.
bool addMethod(ClassInfo* cls, SEL sel, IMP imp, std::string_view types);

namespace detail {
// Registration from a class's builder. A registration fault (a selector whose ':' count
// differs from the function's arguments, a selector registered twice) is a programming
// error: it is reported on stderr and the process aborts at start-up.
void registerMethod(ClassInfo* cls, std::string_view selector, IMP imp, std::string types,
                    size_t cppArgumentCount, std::vector<ClassInfo* (*)()> argumentClasses = {});
}  // namespace detail

}  // namespace rt
