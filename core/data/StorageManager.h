// The core's key/value store: one `StorageDomain` per domain (an application id, or ""
// for an application without one), shared by every plugin object that names it.
//
// `storageWithDomain` and `activeStorageWithDomain` both give the domain's one object,
// made on first use; activating also records it as the running application's store.
// `serializeStorageWithDomain` folds a domain's change log into its file (every change
// is on disk at once already, see StorageDomain.h); it does nothing for a domain never
// used. `serializeAll` does it for every domain: the core calls it when the engine
// ends, so the stores are flushed to disk at exit.
//
// Threads: any thread; the table is locked. The objects it gives live as long as the
// process (or until `resetForTesting`).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "core/data/StorageDomain.h"
#include "runtime/Class.h"
#include "runtime/Ref.h"

class StorageManager : public rt::Object {
  RT_DECLARE(StorageManager)

  StorageManager() = default;

  static StorageManager& sharedManager();

  rt::Ref<StorageDomain> storageWithDomain(const std::string& domain);
  rt::Ref<StorageDomain> activeStorageWithDomain(const std::string& domain);
  void serializeStorageWithDomain(const std::string& domain);
  void serializeAll();
  // The domain activated last, or null.
  rt::Ref<StorageDomain> activeStorage() const;

  // Forgets every domain (their files stay).
  void resetForTesting();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, rt::Ref<StorageDomain>> domains_;
  rt::Ref<StorageDomain> active_;
};
