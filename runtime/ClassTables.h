// Per-class tables kept by the runtime (methods, protocols, caches). Internal.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "runtime/Class.h"
#include "runtime/Method.h"

namespace rt {

struct ProtocolInfo;

namespace detail {

// Open-addressed table of Method pointers, filled on lookup. A slot holds a method or
// the selector's "missing" marker; readers take no lock.
struct CacheTable {
  explicit CacheTable(uint32_t capacity)
      : mask(capacity - 1), slots(new std::atomic<const Method*>[capacity]) {
    for (uint32_t i = 0; i < capacity; ++i) slots[i].store(nullptr, std::memory_order_relaxed);
  }
  uint32_t mask;
  uint32_t used = 0;  // under MethodCache::fill
  std::unique_ptr<std::atomic<const Method*>[]> slots;
};

struct MethodCache {
  std::atomic<CacheTable*> table{nullptr};
  std::mutex fill;
  // The current table and the outgrown ones, which readers may still be probing.
  std::vector<std::unique_ptr<CacheTable>> tables;
};

// Guards every class's method and protocol lists. Writers: registration, addMethod,
// addProtocol. Lock order: tablesLock() before the list of classes with a cache
// (Method.cpp) before a class's MethodCache::fill, which guards its cache's tables.
std::shared_mutex& tablesLock();

}  // namespace detail

struct ClassInfo::Tables {
  std::vector<Method*> methods;  // own methods, registration order
  std::unordered_map<SEL, Method*> bySel;
  std::vector<ProtocolInfo*> protocols;  // adopted, in order
  detail::MethodCache cache;
};

}  // namespace rt
