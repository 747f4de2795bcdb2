// One domain of the core's key/value store: string keys to string values, kept in
// insertion order and persisted under the domain's root folder as a snapshot
// ("localStorage_<domain>.json", the domain percent-encoded, one JSON object) and a
// change log beside it ("<snapshot>.log", one JSON array per line: ["set", key, value],
// ["remove", key], ["clear"]).
//
// Persistence: a change is appended to the log before it is applied, so what a caller
// was told is stored is on disk (in the system's file cache; no flush per change, which
// made ten thousand small writes take minutes). The log is folded into the snapshot
// (written atomically: a new file flushed and renamed over the old one, then the log
// removed) when it outgrows max(kCompactLogBytes, twice the snapshot), when the
// folder is set, and by `serialize` (which the core calls at exit, so the store is
// durable then). Reading replays the log over the snapshot; a torn last line (the
// process killed mid-append) is dropped, and replaying records the snapshot already
// holds gives the same store. Until a root folder is set the domain lives in memory;
// `setRootPath` reads what the folder holds, keeps entries set before on top of it, and
// writes the result; a move from one folder to another reads the new folder instead.
// The folder must be a real folder of the sandbox (SandboxFolder.h): a link on the
// way, or at a file, is refused. A snapshot that is not a JSON object of strings is
// moved aside to "<file>.corrupt" rather than overwritten; a snapshot or log that
// could not be read (larger than `kMaxFileBytes`, a disk error) is moved aside to
// "<file>.unread" and the system log says so: a store is never written over one it
// could not read. When it cannot be moved aside the domain keeps no storage.
//
// Limits: the store (its snapshot's JSON text) never passes `kMaxFileBytes`, so what
// was stored is always read back: a change that would take it past is refused with an
// error and not applied. The log is folded before an append would take it past the
// same size. Files are written through the sandbox's door (SandboxWriter.h): a change
// the disk budget refuses is an error too, and the store keeps what the disk has.
//
// Failures are said: a change that could not be written answers the error and is not
// applied (the store keeps what the disk has). A folder that cannot be used leaves the
// domain without storage: every change fails until a usable folder is set.
//
// Loading in the background: `loadRootPath` reads a folder's store on a global queue
// (a large store takes seconds) and returns at once; until it is read, every method
// waits for it (from any thread but the main thread, which should use `whenLoaded`).
//
// Threads: every method may be called from any thread; one lock serialises them, and
// writes block on the disk while it is held.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/SandboxWriter.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Result.h"

class StorageDomain : public rt::Object {
  RT_DECLARE(StorageDomain)

  // The log is folded into the snapshot once it is larger than this and than twice
  // the snapshot: appends stay linear overall, and a start never replays much more than
  // the store itself.
  static constexpr uint64_t kCompactLogBytes = 1ull << 20;
  // A snapshot or log larger than this is not a key/value store a page made; a store
  // is never let grow past it.
  static constexpr uint64_t kMaxFileBytes = 256ull << 20;
  // Another bound for a test (0: kMaxFileBytes again).
  static void setMaxFileBytesForTesting(uint64_t bytes);
  // Called on the loading thread before each background load (a test holds it there).
  static void setLoadGateForTesting(std::function<void()> gate);

  StorageDomain() = default;
  explicit StorageDomain(std::string domain) : domain_(std::move(domain)) {}

  const std::string& domain() const { return domain_; }

  std::optional<std::string> getItem(const std::string& key) const;
  // Each stores on disk first; on failure the store is unchanged and the error says why.
  [[nodiscard]] vor::Result<void> setItemPersistent(const std::string& key, const std::string& value);
  [[nodiscard]] vor::Result<void> setItem(const std::string& key, const std::string& value);
  // Many entries in one write (a migration): all of them or none.
  [[nodiscard]] vor::Result<void> setItems(const std::vector<std::pair<std::string, std::string>>& entries);
  [[nodiscard]] vor::Result<void> removeItem(const std::string& key);
  [[nodiscard]] vor::Result<void> clear();
  int64_t length() const;
  // The keys in insertion order (an empty list for an empty domain).
  std::optional<std::vector<std::string>> getAllKeys() const;

  void setRootPath(const std::string& path);
  // `setRootPath` on a global queue, then `afterLoad` there (a migration into the store);
  // calls wait until both ran. Loads run one after another, in the order asked.
  void loadRootPath(const std::string& path, std::function<void()> afterLoad = nullptr);
  // Runs `work` now when no load is pending, else on the main thread once the loads
  // are done, in the order asked (the main thread never waits for a load).
  void whenLoaded(std::function<void()> work);
  std::string rootPath() const;
  // The snapshot this domain is kept in; empty before a root folder is set.
  std::string filePath() const;
  // Folds the log into the snapshot now (durable when it returns).
  vor::Result<void> serialize();

  // "localStorage_" and the domain with every byte outside [A-Za-z0-9_-] as %XX.
  static std::string fileNameForDomain(const std::string& domain);

 private:
  // Until the pending loads ran (the loading thread itself never waits).
  void waitLoadedLocked(std::unique_lock<std::mutex>& lock) const;
  void setRootPathLocked(const std::string& path);
  void runLoads();
  // The store's JSON text size with `key` set to `value` (nothing: removed).
  uint64_t storeBytesWith(const std::string& key, const std::optional<std::string>& value) const;
  // Moves a file that could not be read aside; false when it could not be.
  bool keepAside(const std::string& name, const std::string& why);
  vor::Result<void> appendLocked(const std::string& records);
  vor::Result<void> compactLocked();
  void maybeCompactLocked();
  void replayLocked(const std::string& log, const std::string& name);

  // Lock order: mutex_ before the standard-error lock of LMRLOG::NSLog. mutex_ guards
  // every field below.
  mutable std::mutex mutex_;
  std::string domain_;
  std::string root_;
  vor::Json items_ = vor::Json::object();
  // The root folder once it was opened; without it, changes cannot be stored.
  std::optional<vor::SandboxFolder> folder_;
  std::string folderError_;
  std::optional<vor::SandboxWriter> log_;
  uint64_t logBytes_ = 0;
  uint64_t snapshotBytes_ = 0;
  // The size of items_ as JSON text (what the snapshot holds).
  uint64_t storeBytes_ = 2;
  // Loads asked for and not done yet, and the thread running them.
  std::deque<std::pair<std::string, std::function<void()>>> loads_;
  bool loading_ = false;
  std::thread::id loader_;
  mutable std::condition_variable loaded_;
  std::vector<std::function<void()>> afterLoads_;
};
