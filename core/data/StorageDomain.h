// One domain of the core's key/value store: string keys to string values, kept in
// insertion order and persisted as one JSON object in a file under the domain's root
// folder ("localStorage_<domain>.json", the domain percent-encoded).
//
// Persistence: both set variants, removal and clearing write the whole file at once,
// atomically (a new file flushed and renamed over the old one), so nothing stored is
// lost when the program ends without `serialize`. Until a root folder is set the domain
// lives in memory; `setRootPath` reads what the folder's file holds, keeps entries set
// before on top of it, and writes the result; a move from one folder to another reads
// the new folder's file instead. The folder must be a real folder of the
// sandbox (SandboxFolder.h): a link on the way, or at the file, is refused and the
// domain stays in memory (the system log says why). A file that is not a JSON object
// of strings is moved aside to "<file>.corrupt" rather than overwritten.
//
// Threads: every method may be called from any thread; one lock serialises them, and
// writes block on the disk while it is held.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Result.h"

class StorageDomain : public rt::Object {
  RT_DECLARE(StorageDomain)

  StorageDomain() = default;
  explicit StorageDomain(std::string domain) : domain_(std::move(domain)) {}

  const std::string& domain() const { return domain_; }

  std::optional<std::string> getItem(const std::string& key) const;
  // Both store the value and persist it; failures to write are logged and the value
  // stays readable.
  void setItemPersistent(const std::string& key, const std::string& value);
  void setItem(const std::string& key, const std::string& value);
  void removeItem(const std::string& key);
  void clear();
  int64_t length() const;
  // The keys in insertion order (an empty list for an empty domain).
  std::optional<std::vector<std::string>> getAllKeys() const;

  void setRootPath(const std::string& path);
  std::string rootPath() const;
  // The file this domain is kept in; empty before a root folder is set.
  std::string filePath() const;
  // Writes the domain's file now.
  vor::Result<void> serialize();

  // "localStorage_" and the domain with every byte outside [A-Za-z0-9_-] as %XX.
  static std::string fileNameForDomain(const std::string& domain);

 private:
  vor::Result<void> writeLocked();
  void persistLocked();

  // Lock order: mutex_ before the standard-error lock of LMRLOG::NSLog. mutex_ guards
  // every field below.
  mutable std::mutex mutex_;
  std::string domain_;
  std::string root_;
  vor::Json items_ = vor::Json::object();
};
