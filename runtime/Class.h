// Classes as runtime objects, the process-wide class registry, and the registration
// macros that sit beside each class.
//
//   // KXGallery.h
//   class KXGallery : public KXPlugin {
//     RT_DECLARE(KXGallery)
//     ...
//   };
//   // KXGallery.cpp
//   RT_DEFINE(KXGallery, KXPlugin, [](auto& b) { /* methods reachable by name */ })
//
// What is registered is what is reachable by name. A class registers itself during
// static initialisation (object libraries are linked whole, so nothing is dropped);
// tests hide and restore classes to reach "absent" answers.
//
// Threads: the registry is guarded by a shared mutex; lookups may run on any thread.
// Class objects are immortal: a ClassInfo pointer stays valid for the process.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/Object.h"
#include "runtime/Ref.h"

namespace rt {

template <class C>
class ClassBuilder;

class ClassInfo final : public Object {
 public:
  using Allocator = std::function<Ref<Object>()>;

  // A class's isa is its metaclass; a metaclass's isa is the root metaclass.
  ClassInfo* isa() const noexcept override;
  std::string describe() const override { return name_; }

  const std::string& name() const noexcept { return name_; }
  // For a metaclass: the superclass's metaclass, and the root class above the root
  // metaclass, so class objects answer the root's instance methods too.
  ClassInfo* superclass() const noexcept { return super_; }
  ClassInfo* metaclass() const noexcept { return meta_; }
  // For a metaclass: the class it describes.
  ClassInfo* instanceClass() const noexcept { return instanceClass_; }
  bool isMeta() const noexcept { return isMeta_; }

  // "alloc": a new instance in its C++ default state, not initialised. Null for a
  // class that cannot be made by name (abstract, no default constructor, metaclass).
  Ref<Object> allocInstance() const { return alloc_ ? alloc_() : nullptr; }
  bool canAlloc() const noexcept { return static_cast<bool>(alloc_); }

  // This class or one of its superclasses is `other`.
  bool isSubclassOf(const ClassInfo* other) const noexcept;

  // Per-class data the method tables keep; owned by the runtime.
  struct Tables;
  Tables& tables() const noexcept { return *tables_; }

  // Creates a class and its metaclass and registers the class under its name.
  static ClassInfo* create(std::string name, ClassInfo* super, Allocator alloc);

 private:
  ClassInfo() = default;
  ~ClassInfo() override = default;

  std::string name_;
  ClassInfo* super_ = nullptr;
  ClassInfo* meta_ = nullptr;
  ClassInfo* instanceClass_ = nullptr;
  bool isMeta_ = false;
  Allocator alloc_;
  Tables* tables_ = nullptr;
};

// The class registered under `name`, or nullptr.
ClassInfo* getClass(std::string_view name);
// Every registered class, in registration order.
std::vector<ClassInfo*> allClasses();
// Hides a class from name lookup (an "absent" optional module) and restores it.
void unregisterClassForTesting(std::string_view name);
void restoreClassForTesting(ClassInfo* cls);

bool isKindOf(const Object* obj, const ClassInfo* cls) noexcept;
template <class T>
bool isKindOf(const Object* obj) noexcept {
  return isKindOf(obj, T::rtClass());
}
// The dynamic class's name; "" for null.
const std::string& className(const Object* obj) noexcept;

// Downcast checked against the registered classes.
template <class T>
T* cast(Object* obj) noexcept {
  return obj && isKindOf(obj, T::rtClass()) ? static_cast<T*>(obj) : nullptr;
}
template <class T>
const T* cast(const Object* obj) noexcept {
  return obj && isKindOf(obj, T::rtClass()) ? static_cast<const T*>(obj) : nullptr;
}
template <class T, class U>
Ref<T> cast(const Ref<U>& r) noexcept {
  return Ref<T>(cast<T>(static_cast<Object*>(r.get())));
}

namespace detail {

template <class C, class S, class... Body>
ClassInfo* defineClass(const char* name, Body&&... body) {
  static_assert(sizeof...(Body) <= 1, "one registration body at most");
  ClassInfo* super = nullptr;
  if constexpr (!std::is_same_v<C, S>) super = S::rtClass();
  ClassInfo::Allocator alloc;
  if constexpr (std::is_default_constructible_v<C> && !std::is_abstract_v<C>) {
    alloc = [] { return Ref<Object>(make<C>()); };
  }
  ClassInfo* cls = ClassInfo::create(name, super, std::move(alloc));
  if constexpr (sizeof...(Body) == 1) {
    ClassBuilder<C> builder(cls);
    (body(builder), ...);
  }
  return cls;
}

struct Registrar {
  explicit Registrar(ClassInfo* (*get)()) { get(); }
};

}  // namespace detail
}  // namespace rt

#define RT_CONCAT_INNER(a, b) a##b
#define RT_CONCAT(a, b) RT_CONCAT_INNER(a, b)

// Inside the class body. Leaves the access at `public:`.
#define RT_DECLARE(Cls)                                                    \
 public:                                                                   \
  static ::rt::ClassInfo* rtClass();                                       \
  ::rt::ClassInfo* isa() const noexcept override { return rtClass(); }     \
                                                                           \
 public:

// In the class's .cpp. The optional last argument is a generic lambda taking the
// class's builder (`[](auto& b) { b.template method<&C::f>("f:"); }`).
#define RT_DEFINE_NAMED(Cls, Name, Super, ...)                                          \
  ::rt::ClassInfo* Cls::rtClass() {                                                     \
    static ::rt::ClassInfo* const cls =                                                 \
        ::rt::detail::defineClass<Cls, Super>(Name __VA_OPT__(, ) __VA_ARGS__);          \
    return cls;                                                                         \
  }                                                                                     \
  static const ::rt::detail::Registrar RT_CONCAT(rtRegistrar_, __COUNTER__){&Cls::rtClass};

#define RT_DEFINE(Cls, Super, ...) RT_DEFINE_NAMED(Cls, #Cls, Super, __VA_ARGS__)

#include "runtime/ClassBuilder.h"
