/*
 * Builds class and metaclass pairs and keeps the registry that finds classes by name. The registry
 * holds a name map, which decides what is visible, and a list that remembers registration order
 * and is never trimmed. Hiding and restoring a class touch only the map, and listing consults
 * both. Writers take the mutex exclusively, readers share it.
 */
#include "runtime/Class.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "runtime/ClassTables.h"

namespace rt {
namespace {

struct Registry {
  std::shared_mutex mutex;
  std::map<std::string, ClassInfo*, std::less<>> byName;
  std::vector<ClassInfo*> ordered;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every static destructor
  return *r;
}

}  // namespace

ClassInfo* ClassInfo::isa() const noexcept {
  if (!isMeta_) return meta_;
  // A metaclass's isa is the root metaclass.
  const ClassInfo* c = this;
  while (c->super_ && c->super_->isMeta_) c = c->super_;
  // The walk stops at the metaclass whose superclass is an ordinary class, which marks the root
  // metaclass.
  return const_cast<ClassInfo*>(c);
}

bool ClassInfo::isSubclassOf(const ClassInfo* other) const noexcept {
  for (const ClassInfo* c = this; c; c = c->super_) {
    if (c == other) return true;
  }
  return false;
}

ClassInfo* ClassInfo::create(std::string name, ClassInfo* super, Allocator alloc) {
  auto* cls = new ClassInfo;
  auto* meta = new ClassInfo;
  cls->name_ = name;
  cls->super_ = super;
  cls->meta_ = meta;
  cls->alloc_ = std::move(alloc);
  cls->tables_ = new Tables;
  meta->name_ = std::move(name);
  meta->isMeta_ = true;
  meta->instanceClass_ = cls;
  // metaclass() on a metaclass therefore answers itself, unlike isa(), which climbs to the root
  // metaclass.
  meta->meta_ = meta;
  meta->super_ = super ? super->meta_ : cls;  // the root metaclass inherits from the root
  meta->tables_ = new Tables;

  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  // Registering a name again replaces the map entry, while the list keeps both classes.
  r.byName[cls->name_] = cls;
  r.ordered.push_back(cls);
  return cls;
}

ClassInfo* getClass(std::string_view name) {
  Registry& r = registry();
  std::shared_lock lock(r.mutex);
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

std::vector<ClassInfo*> allClasses() {
  Registry& r = registry();
  std::shared_lock lock(r.mutex);
  std::vector<ClassInfo*> out;
  for (ClassInfo* c : r.ordered) {
    auto it = r.byName.find(c->name());
    // Comparing pointers, not just names, leaves out a class whose name now belongs to another
    // one, as well as hidden classes.
    if (it != r.byName.end() && it->second == c) out.push_back(c);
  }
  return out;
}

void unregisterClassForTesting(std::string_view name) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  auto it = r.byName.find(name);
  if (it != r.byName.end()) r.byName.erase(it);
}

void restoreClassForTesting(ClassInfo* cls) {
  if (!cls) return;
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  // The list still holds the class at its old position; appending it here would make allClasses
  // report it twice.
  r.byName[cls->name()] = cls;
}

bool isKindOf(const Object* obj, const ClassInfo* cls) noexcept {
  return obj && cls && obj->isa()->isSubclassOf(cls);
}

const std::string& className(const Object* obj) noexcept {
  // The function returns a reference, so the empty answer needs storage that outlives the call.
  static const std::string empty;
  return obj ? obj->isa()->name() : empty;
}

}  // namespace rt
