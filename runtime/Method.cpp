/*
 * Stores each class's methods and resolves selectors to them. findMethod first probes the class's
 * cache without a lock; on a miss it takes the tables lock shared, walks up the superclasses and
 * caches the answer, absence included. Adding a method takes that lock exclusively, inserts a
 * record that is not freed, and clears the caches the addition may affect. Locks nest in one
 * order: tables lock, then the cached-classes mutex, then a cache's fill mutex.
 */
#include "runtime/Method.h"

#include <cstdio>
#include <cstdlib>

#include "runtime/ClassTables.h"
#include "runtime/Encoding.h"

namespace rt {
namespace detail {

std::shared_mutex& tablesLock() {
  // Created on first use, so registration during static initialisation can rely on it, and not
  // destroyed, so it also outlasts static destructors.
  static auto* m = new std::shared_mutex;
  return *m;
}

}  // namespace detail

namespace {

using detail::CacheTable;
using detail::MethodCache;

// Classes whose cache ever held something; additions clear the affected ones.
struct CachedClasses {
  std::mutex mutex;
  std::vector<const ClassInfo*> list;
};
CachedClasses& cachedClasses() {
  static auto* c = new CachedClasses;
  return *c;
}

// The mask works as a modulus only because capacities are powers of two: 16 slots give mask 15 and
// an index from 0 to 15.
uint32_t slotOf(SEL sel, uint32_t mask) {
  auto h = reinterpret_cast<uintptr_t>(sel) >> 4;
  return static_cast<uint32_t>((h * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

// The cached entry for `sel`: a method, the selector's missing marker, or nullptr when
// the cache does not know.
const Method* probe(const MethodCache& cache, SEL sel) {
  // Pairs with the release store in remember, so a reader that sees a new table also sees the
  // entries copied into it.
  CacheTable* t = cache.table.load(std::memory_order_acquire);
  if (!t) return nullptr;
  uint32_t i = slotOf(sel, t->mask);
  for (uint32_t n = 0; n <= t->mask; ++n, i = (i + 1) & t->mask) {
    const Method* m = t->slots[i].load(std::memory_order_acquire);
    // An empty slot ends the search, because place would have used it for this selector. If a
    // clear is under way, the reader merely falls back to the locked lookup.
    if (!m) return nullptr;
    if (m->sel == sel) return m;
  }
  return nullptr;
}

void place(CacheTable& t, const Method* entry) {
  uint32_t i = slotOf(entry->sel, t.mask);
  for (uint32_t n = 0; n <= t.mask; ++n, i = (i + 1) & t.mask) {
    const Method* m = t.slots[i].load(std::memory_order_relaxed);
    // Two threads can miss on the same selector and both come here; the second finds the entry and
    // must not count it again.
    if (m && m->sel == entry->sel) return;
    if (!m) {
      t.slots[i].store(entry, std::memory_order_release);
      ++t.used;
      return;
    }
  }
}

// Caller holds the tables lock shared, so no writer clears the cache meanwhile.
void remember(const ClassInfo* cls, const Method* entry) {
  MethodCache& cache = cls->tables().cache;
  bool first = false;
  {
    std::lock_guard<std::mutex> g(cache.fill);
    CacheTable* t = cache.table.load(std::memory_order_relaxed);
    first = !t;
    // Keeps the table at most three quarters full, so probes soon reach an empty slot. With 16
    // slots the twelfth entry fits (48 > 48 is false) and the thirteenth (52 > 48) doubles the
    // table to 32.
    if (!t || (t->used + 1) * 4 > (t->mask + 1) * 3) {
      uint32_t capacity = t ? (t->mask + 1) * 2 : 16;
      auto grown = std::make_unique<CacheTable>(capacity);
      if (t) {
        for (uint32_t i = 0; i <= t->mask; ++i) {
          if (const Method* m = t->slots[i].load(std::memory_order_relaxed)) place(*grown, m);
        }
      }
      t = grown.get();
      // Earlier tables stay in this list because readers without a lock may still be walking them.
      // The new one is published only once the old entries are in it.
      cache.tables.push_back(std::move(grown));
      cache.table.store(t, std::memory_order_release);
    }
    place(*t, entry);
  }
  // Done after the fill mutex is released, since forgetCachedLookups takes these two mutexes in
  // the opposite order. A class is listed once, when it gets its first table.
  if (first) {
    std::lock_guard<std::mutex> g(cachedClasses().mutex);
    cachedClasses().list.push_back(cls);
  }
}

// Caller holds the tables lock exclusively: no lookup fills a cache meanwhile.
void forgetCachedLookups(const ClassInfo* changed) {
  CachedClasses& cc = cachedClasses();
  std::lock_guard<std::mutex> g(cc.mutex);
  for (const ClassInfo* cls : cc.list) {
    // Classes outside this branch cannot inherit the new method. Within it, both inherited methods
    // and missing markers may now be wrong, so the whole cache goes.
    if (!cls->isSubclassOf(changed)) continue;
    MethodCache& cache = cls->tables().cache;
    std::lock_guard<std::mutex> g2(cache.fill);
    CacheTable* t = cache.table.load(std::memory_order_relaxed);
    if (!t || t->used == 0) continue;
    // Slots are emptied in place, as readers may already hold this table's pointer.
    for (uint32_t i = 0; i <= t->mask; ++i) t->slots[i].store(nullptr, std::memory_order_release);
    t->used = 0;
  }
}

const Method* lookupLocked(const ClassInfo* cls, SEL sel) {
  for (const ClassInfo* c = cls; c; c = c->superclass()) {
    const auto& bySel = c->tables().bySel;
    auto it = bySel.find(sel);
    if (it != bySel.end()) return it->second;
  }
  return nullptr;
}

// Caller holds the tables lock exclusively.
bool insertLocked(ClassInfo* cls, SEL sel, IMP imp, std::string types, const char* key,
                  std::vector<ClassInfo* (*)()> argumentClasses = {}) {
  ClassInfo::Tables& tables = cls->tables();
  // Only the class's own methods count as duplicates, so a superclass's method can be overridden.
  if (tables.bySel.count(sel)) return false;
  // Caches and callers keep bare pointers to this record, so it must never be deleted.
  auto* m = new Method{sel, imp, std::move(types), key, cls, {}, std::move(argumentClasses)};
  tables.methods.push_back(m);
  tables.bySel.emplace(sel, m);
  forgetCachedLookups(cls);
  return true;
}

[[noreturn]] void registrationFault(const ClassInfo* cls, std::string_view selector,
                                    const char* what) {
  // A string_view need not end in a null character, so the selector is printed with an explicit
  // length.
  std::fprintf(stderr, "rt: cannot register %c[%s %.*s]: %s\n", cls->isMeta() ? '+' : '-',
               cls->name().c_str(), static_cast<int>(selector.size()), selector.data(), what);
  std::abort();
}

}  // namespace

const Method* findMethod(const ClassInfo* cls, SEL sel) {
  if (!cls || !sel) return nullptr;
  // A hit without an imp is the missing marker, so repeated lookups of an absent method also avoid
  // the lock.
  if (const Method* hit = probe(cls->tables().cache, sel)) return hit->imp ? hit : nullptr;
  // Held through both the walk and the caching; otherwise a method added in between would clear
  // the caches first and then be hidden by the stale answer.
  std::shared_lock lock(detail::tablesLock());
  const Method* m = lookupLocked(cls, sel);
  remember(cls, m ? m : sel->missing);
  return m;
}

const Method* ownMethod(const ClassInfo* cls, SEL sel) {
  if (!cls || !sel) return nullptr;
  std::shared_lock lock(detail::tablesLock());
  const auto& bySel = cls->tables().bySel;
  auto it = bySel.find(sel);
  return it == bySel.end() ? nullptr : it->second;
}

std::vector<const Method*> ownMethods(const ClassInfo* cls) {
  if (!cls) return {};
  std::shared_lock lock(detail::tablesLock());
  const auto& methods = cls->tables().methods;
  // Returns a copy, so the caller can iterate after the lock is gone while methods are being
  // added.
  return {methods.begin(), methods.end()};
}

ClassInfo* declaredArgumentClass(const Method* m, size_t index) {
  if (!m || index >= m->argumentClasses.size() || !m->argumentClasses[index]) return nullptr;
  return m->argumentClasses[index]();
}

bool respondsTo(const Object* obj, SEL sel) { return obj && findMethod(obj->isa(), sel); }

bool instancesRespondTo(const ClassInfo* cls, SEL sel) { return findMethod(cls, sel) != nullptr; }

bool addMethod(ClassInfo* cls, SEL sel, IMP imp, std::string_view types) {
  if (!cls || !sel || !imp) return false;
  const char* key = typeKey(types);
  if (!key) return false;
  std::unique_lock lock(detail::tablesLock());
  return insertLocked(cls, sel, imp, std::string(types), key);
}

namespace detail {

void registerMethod(ClassInfo* cls, std::string_view selector, IMP imp, std::string types,
                    size_t cppArgumentCount, std::vector<ClassInfo* (*)()> argumentClasses) {
  SEL s = sel(selector);
  // The count leaves out self and cmd: "insetRect:by:" has two colons and needs 2.
  if (selArgumentCount(s) != cppArgumentCount) {
    registrationFault(cls, selector, "the selector's ':' count differs from the arguments");
  }
  // The key has to be computed before `types` is moved into the record below.
  const char* key = typeKey(types);
  if (!key) registrationFault(cls, selector, "malformed type encoding");
  std::unique_lock lock(tablesLock());
  if (!insertLocked(cls, s, imp, std::move(types), key, std::move(argumentClasses))) {
    registrationFault(cls, selector, "registered twice");
  }
}

}  // namespace detail
}  // namespace rt
