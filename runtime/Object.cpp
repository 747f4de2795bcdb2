/*
 * Ends object lifetimes and hands out the side table that weak references use. The last release
 * first clears the table's object pointer, then deletes the object, whose destructor gives up its
 * own share of the table. The root class's registered methods follow at the end.
 */
#include "runtime/Object.h"

#include <cstdio>

#include "runtime/Class.h"
#include "runtime/NSString.h"

namespace rt {

Object::~Object() {
  if (detail::WeakControl* c = weak_.load(std::memory_order_acquire)) c->release();
}

ClassInfo* Object::isa() const noexcept { return rtClass(); }

std::string Object::describe() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<" + className(this) + ": " + address + ">";
}

void Object::release() const noexcept {
  // fetch_sub answers the count before the decrement, so 1 means this was the last strong
  // reference.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (detail::WeakControl* c = weak_.load(std::memory_order_acquire)) {
    // Weak loads take this mutex and never retain from zero, so once it is held no
    // new strong reference can appear.
    std::lock_guard<std::mutex> g(c->mutex);
    // The guard must end before the delete: the destructor releases the control, which may destroy
    // this very mutex.
    c->object = nullptr;
  }
  delete this;
}

bool Object::tryRetain() const noexcept {
  uint32_t n = refs_.load(std::memory_order_relaxed);
  while (n != 0) {
    // A failed exchange reloads n, so the loop tests the fresh count and stops if it has dropped
    // to zero.
    if (refs_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

detail::WeakControl* Object::weakControl() const {
  detail::WeakControl* c = weak_.load(std::memory_order_acquire);
  if (c) return c;
  auto* fresh = new detail::WeakControl(const_cast<Object*>(this));
  // Two threads may both get here. The loser's exchange puts the winner's pointer in c, so it
  // deletes its own table and both return the same one.
  if (weak_.compare_exchange_strong(c, fresh, std::memory_order_acq_rel)) return fresh;
  delete fresh;
  return c;
}

}  // namespace rt

RT_DEFINE_NAMED(rt::Object, "NSObject", rt::Object, [](auto& b) {
  using rt::ClassInfo;
  using rt::Object;
  b.template method<[](Object* self) { return rt::Ref<Object>(self); }>("init")
      .template method<[](Object* self) -> ClassInfo* {
        // A class object answers itself, as the platform's classes do.
        if (auto* cls = dynamic_cast<ClassInfo*>(self)) return cls;
        return self->isa();
      }>("class")
      .template method<[](Object* self) { return rt::make<NSString>(self->describe()); }>(
          "description")
      .template method<[](Object* self, ClassInfo* cls) { return rt::isKindOf(self, cls); }>(
          "isKindOfClass:")
      .template method<[](Object* self, rt::SEL s) { return rt::respondsTo(self, s); }>(
          "respondsToSelector:");
})
