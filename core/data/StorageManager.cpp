/*
 * Keeps one shared store object per domain name in a map behind one mutex, and remembers the store
 * activated last. A lookup creates the store on first use. The serialize calls copy references out
 * under the mutex and fold the stores to disk after releasing it, because a store blocks on its
 * own lock and on the disk.
 */
#include "core/data/StorageManager.h"

#include <vector>

#include "core/base/LMRLOG.h"

RT_DEFINE(StorageManager, rt::Object)

StorageManager& StorageManager::sharedManager() {
  // Detached from its counted reference and never released, so it can still be used while static
  // objects are destroyed at exit.
  static StorageManager* const manager = [] {
    auto m = rt::make<StorageManager>();
    return m.detach();
  }();
  return *manager;
}

rt::Ref<StorageDomain> StorageManager::storageWithDomain(const std::string& domain) {
  std::lock_guard g(mutex_);
  auto& slot = domains_[domain];
  if (!slot) slot = rt::make<StorageDomain>(domain);
  return slot;
}

rt::Ref<StorageDomain> StorageManager::activeStorageWithDomain(const std::string& domain) {
  rt::Ref<StorageDomain> storage = storageWithDomain(domain);
  // Taken only after storageWithDomain has let go of it: std::mutex is not recursive, so nesting
  // the two would deadlock.
  std::lock_guard g(mutex_);
  active_ = storage;
  return storage;
}

void StorageManager::serializeStorageWithDomain(const std::string& domain) {
  rt::Ref<StorageDomain> storage;
  {
    std::lock_guard g(mutex_);
    auto it = domains_.find(domain);
    if (it == domains_.end()) return;
    storage = it->second;
  }
  // A store without a root folder lives in memory and has no file to fold into.
  if (storage->rootPath().empty()) return;
  auto written = storage->serialize();
  if (!written) LMRLOG::NSLog("storage: \"" + domain + "\" was not serialised: " + written.error().message);
}

void StorageManager::serializeAll() {
  std::vector<rt::Ref<StorageDomain>> all;
  {
    std::lock_guard g(mutex_);
    for (const auto& [name, storage] : domains_) all.push_back(storage);
  }
  for (const auto& storage : all) {
    if (storage->rootPath().empty()) continue;
    auto written = storage->serialize();
    if (!written) LMRLOG::NSLog("storage: \"" + storage->domain() + "\" was not serialised: " + written.error().message);
  }
}

rt::Ref<StorageDomain> StorageManager::activeStorage() const {
  std::lock_guard g(mutex_);
  return active_;
}

void StorageManager::resetForTesting() {
  std::lock_guard g(mutex_);
  domains_.clear();
  active_ = nullptr;
}
