// User defaults: the application's small persistent settings, values by key.
//
// Values are JSON (strings, numbers, booleans, arrays, objects); null is never stored:
// setting null removes the key, and an absent key reads as null. Key order is kept.
//
// Persistence: memory only until `setStoragePath` names a file, in a real folder of the
// sandbox (SandboxFolder.h: no link on the way or at the file). From then on every
// change rewrites the whole file atomically (a temporary file beside it, flushed, then
// renamed over it), so a crash leaves the old or the new contents, never a mix. The file is JSON. A failed write is
// logged to stderr; the values stay in memory and the next change or `synchronize`
// tries again. `setObjectsLater` is for values that change often (the last known
// position): they are in memory at once and written soon on a global queue, a burst of
// changes in one write; `flush` (which the core calls at exit) writes what still waits.
//
// Threads: every method may be called from any thread; the file is written on the
// calling thread (it blocks for the write), except after `setObjectsLater`. Writes are
// made one at a time, the newest values last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/Json.h"

namespace vor {

class UserDefaults {
 public:
  // The process-wide instance (never destroyed).
  static UserDefaults& standard();

  UserDefaults();
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // Loads the file at `path`, whose values replace those in memory (a missing file
  // reads as empty), and writes every later change there; an empty path goes back to
  // memory only. A file that cannot be read as a JSON object is renamed to
  // `path + ".corrupt"` (kept for inspection), the values start empty, and the call
  // returns false.
  bool setStoragePath(std::string path);
  std::string storagePath() const;

  Json objectForKey(std::string_view key) const;
  void setObject(Json value, std::string_view key);
  void removeObjectForKey(std::string_view key);

  // A string value as it is, a number or boolean as its text ("42", "1.5", "1");
  // nothing for other values and absent keys.
  std::optional<std::string> stringForKey(std::string_view key) const;
  // Read with the `vor::ns` rules; an absent key or a non-scalar gives 0 / false.
  bool boolForKey(std::string_view key) const;
  int64_t integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;
  float floatForKey(std::string_view key) const;

  void setBool(bool value, std::string_view key);
  void setInteger(int64_t value, std::string_view key);
  void setDouble(double value, std::string_view key);

  // A copy of every value, in key order.
  Json dictionaryRepresentation() const;

  // Sets (null: removes) every entry of the object `entries` in memory now; the file is
  // written later, off the calling thread, one write for a burst. Never blocks on disk.
  void setObjectsLater(const Json& entries);
  // Makes a write that `setObjectsLater` queued now (waiting for one in progress).
  // Returns false when that write failed; true when nothing waited.
  bool flush();

  // Writes the file again now (when a path is set). Returns false when that write
  // failed.
  bool synchronize();

  // --- tests ---------------------------------------------------------------------
  size_t synchronizeCountForTesting() const;
  // Writes made on the calling thread of a public method (not the queued ones).
  size_t foregroundWritesForTesting() const;
  // Forgets every value and the storage path (the file is left alone), and zeroes the
  // count.
  void resetForTesting();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with queued writes
};

}  // namespace vor
