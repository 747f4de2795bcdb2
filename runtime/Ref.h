// Strong (`Ref`) and zeroing weak (`WeakRef`) references to runtime objects.
//
// Ownership: `make<T>(...)` and `Ref<T>::adopt(p)` take a +1 reference; constructing a
// Ref from a raw pointer retains it (+0 in). Raw pointers passed as arguments are +0.
// A WeakRef never keeps its object alive; `lock()` gives a strong Ref or null once the
// object started dying. Both are safe to copy between threads; one Ref object itself is
// not to be written from two threads at once.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

#include "runtime/Object.h"

namespace rt {

template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  Ref(T* p) noexcept : p_(p) {
    if (p_) p_->retain();
  }
  Ref(const Ref& o) noexcept : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& o) noexcept : Ref(static_cast<T*>(o.get())) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(Ref<U>&& o) noexcept : p_(static_cast<T*>(o.detach())) {}
  // The slot is emptied before the release, so a destructor that reads this Ref (a
  // singleton's slot, read while its object dies) sees null, never the dying object.
  ~Ref() {
    if (T* p = std::exchange(p_, nullptr)) p->release();
  }
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }

  // Takes over a +1 reference.
  static Ref adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Gives up ownership; the caller now holds the +1 reference.
  [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void reset() noexcept { Ref().swap(*this); }
  void swap(Ref& o) noexcept { std::swap(p_, o.p_); }

  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const Ref& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }
  friend bool operator==(const Ref& a, const T* b) noexcept { return a.p_ == b; }

 private:
  T* p_ = nullptr;
};

template <class T, class... A>
Ref<T> make(A&&... args) {
  return Ref<T>::adopt(new T(std::forward<A>(args)...));
}

template <class T, class U>
Ref<T> static_ref_cast(const Ref<U>& r) noexcept {
  return Ref<T>(static_cast<T*>(r.get()));
}

template <class T>
class WeakRef {
 public:
  WeakRef() noexcept = default;
  WeakRef(std::nullptr_t) noexcept {}
  WeakRef(T* p) { reset(p); }
  WeakRef(const Ref<T>& r) { reset(r.get()); }
  WeakRef(const WeakRef& o) noexcept : ctl_(o.ctl_) {
    if (ctl_) ctl_->retain();
  }
  WeakRef(WeakRef&& o) noexcept : ctl_(std::exchange(o.ctl_, nullptr)) {}
  ~WeakRef() {
    if (ctl_) ctl_->release();
  }
  WeakRef& operator=(WeakRef o) noexcept {
    std::swap(ctl_, o.ctl_);
    return *this;
  }
  WeakRef& operator=(T* p) {
    reset(p);
    return *this;
  }
  WeakRef& operator=(const Ref<T>& r) {
    reset(r.get());
    return *this;
  }

  void reset(T* p = nullptr) {
    detail::WeakControl* c = p ? p->weakControl() : nullptr;
    if (c) c->retain();
    if (ctl_) ctl_->release();
    ctl_ = c;
  }

  // A strong reference, or null when the object is gone or going.
  Ref<T> lock() const {
    if (!ctl_) return nullptr;
    std::lock_guard<std::mutex> g(ctl_->mutex);
    Object* o = ctl_->object;
    if (!o || !o->tryRetain()) return nullptr;
    return Ref<T>::adopt(static_cast<T*>(o));
  }
  bool expired() const { return !lock(); }
  // Identity of the referenced object while it lives; never a reused address.
  const void* identity() const noexcept { return ctl_; }

 private:
  detail::WeakControl* ctl_ = nullptr;
};

}  // namespace rt

template <class T>
struct std::hash<rt::Ref<T>> {
  size_t operator()(const rt::Ref<T>& r) const noexcept { return std::hash<T*>()(r.get()); }
};
