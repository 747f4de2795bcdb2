// The root of every runtime-visible object: an intrusive reference count, a zeroing
// weak side table and a dynamic class. Registered under the platform's root name
// "NSObject" (`NSObject` is an alias of `rt::Object`).
//
// Threads: retain/release and weak loads are safe from any thread. Everything else an
// object offers is the subclass's contract.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace rt {

class ClassInfo;

namespace detail {
struct WeakControl;
}

class Object {
 public:
  Object() noexcept = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  // The dynamic class; a metaclass for class objects. Every class that is
  // registered overrides this through RT_DECLARE.
  virtual ClassInfo* isa() const noexcept;
  static ClassInfo* rtClass();

  // The text the registered `description` answers: "<ClassName: 0x…>" unless a class
  // says better (a string its text, a number its digits, a class its name).
  virtual std::string describe() const;

  void retain() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the object when the last strong reference goes.
  void release() const noexcept;
  uint32_t retainCountForTesting() const noexcept { return refs_.load(std::memory_order_relaxed); }

  // Side table shared with WeakRef; created on first use.
  detail::WeakControl* weakControl() const;
  // Increments the count unless it already reached zero (the object is dying).
  bool tryRetain() const noexcept;

 private:
  mutable std::atomic<uint32_t> refs_{1};
  mutable std::atomic<detail::WeakControl*> weak_{nullptr};
};

using NSObject = Object;

namespace detail {
// Lives until the object and every weak reference to it are gone.
struct WeakControl {
  std::mutex mutex;
  Object* object;  // nullptr once the object started dying
  std::atomic<uint32_t> refs{1};  // weak references + 1 for the live object
  explicit WeakControl(Object* o) : object(o) {}
  void retain() { refs.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};
}  // namespace detail

}  // namespace rt
