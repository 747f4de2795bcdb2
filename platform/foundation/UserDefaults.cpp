/*
 * Holds settings as one JSON object in memory and mirrors it to a file by rewriting the file
 * whole. Setters change the object under `m`, release it and call `Impl::save`, which takes
 * `writeMutex`, copies the text under `m` and writes with `m` free. `setObjectsLater` hands the
 * same `save` to the global queue, with `pending` folding a burst into one write. Typed getters
 * convert a copy taken by `Impl::get`, so no reference into the object leaves the lock.
 */
#include "platform/foundation/UserDefaults.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/NSValueReaders.h"
#include "platform/foundation/SandboxFolder.h"

namespace vor {

namespace {

void logError(const std::string& what, const std::string& path, const std::string& why) {
  std::fprintf(stderr, "vorland: user defaults: %s %s: %s\n", what.c_str(), path.c_str(), why.c_str());
}

// The whole file or nothing (SandboxFolder::writeAtomically), in a real folder of the
// sandbox, made when missing.
bool writeAtomically(const std::string& path, const std::string& data) {
  auto folder = SandboxFolder::open(nspath::deletingLastPathComponent(path), true);
  if (!folder) {
    logError("cannot write", path, folder.error().message);
    return false;
  }
  auto written = folder->writeAtomically(nspath::lastPathComponent(path), data);
  if (!written) logError("cannot write", path, written.error().message);
  return written.ok();
}

// Gives nothing for strings, arrays, objects and null; `Impl::get` returns null for an absent key,
// so that case ends here too.
std::optional<std::string> numberText(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      // `dump` would give "true" or "false".
      return v.get<bool>() ? "1" : "0";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return v.dump();
    case Json::value_t::number_float: {
      double d = v.get<double>();
      // Whole numbers read without a fraction, as the platform prints them.
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
        // The 1e15 bound keeps the cast within `long long` and below 2^53, where doubles hold
        // whole numbers exactly. 3.0 gives "3" here, while 1.5 goes on to `dump`.
        return std::to_string((long long)d);
      }
      return v.dump();
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

struct UserDefaults::Impl {
  // Lock order: writeMutex before m. writeMutex orders the writes of the file, so a
  // later snapshot is never overtaken by an earlier one; m guards the fields below and
  // is never held across a write.
  std::mutex writeMutex;
  mutable std::mutex m;
  // Always an object, even when empty: `setStoragePath` replaces it only with a new object or a
  // loaded value that passed `is_object`.
  Json values = Json::object();
  std::string path;
  size_t synchronizeCount = 0;
  size_t foregroundWrites = 0;
  bool pending = false;  // a write queued by setObjectsLater and not made yet

  // Writes the values as they are now. `onlyPending`: only when a queued write waits.
  bool save(bool onlyPending, bool foreground) {
    // Taken before the snapshot, not just around the write. It also makes `flush` wait for a write
    // in progress, whose `pending` is already false.
    std::lock_guard<std::mutex> w(writeMutex);
    std::string target, data;
    {
      std::lock_guard<std::mutex> g(m);
      // Another save got here first and its snapshot already held the queued values, so the queued
      // one has nothing to do.
      if (onlyPending && !pending) return true;
      // Cleared under the same lock as the snapshot: a `setObjectsLater` before this point is in
      // the text below, and one after it sees false and queues a new write.
      pending = false;
      if (path.empty()) return true;
      // Counted before the write, so a failed one counts too.
      if (foreground) ++foregroundWrites;
      // Copied because `setStoragePath` may change `path` once `m` is released.
      target = path;
      // Invalid UTF-8 in a string is written as U+FFFD rather than losing the file.
      data = values.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    }
    return writeAtomically(target, data);
  }

  Json get(std::string_view key) const {
    std::lock_guard<std::mutex> g(m);
    auto it = values.find(key);
    return it == values.end() ? Json() : *it;
  }
};

UserDefaults& UserDefaults::standard() {
  // Never deleted, so code that still runs during process exit finds it alive.
  static UserDefaults* defaults = new UserDefaults();
  return *defaults;
}

UserDefaults::UserDefaults() : impl_(std::make_shared<Impl>()) {}
UserDefaults::~UserDefaults() = default;

bool UserDefaults::setStoragePath(std::string path) {
  // Held through the whole load, so no reader or setter sees the new path with half-loaded values.
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->path = std::move(path);
  // Returns before the values are reset: going back to memory only keeps them.
  if (impl_->path.empty()) return true;
  // Emptied before reading, so every early return below leaves an empty object.
  impl_->values = Json::object();

  // A file larger than this is no settings file.
  constexpr uint64_t kLimit = 64 * 1024 * 1024;
  std::string folderPath = nspath::deletingLastPathComponent(impl_->path);
  std::string name = nspath::lastPathComponent(impl_->path);
  // `false` leaves a missing folder unmade; the first write makes it.
  auto folder = SandboxFolder::open(folderPath, false);
  if (!folder) {
    if (folder.error().code == NSFileNoSuchFileError) return true;  // nothing stored yet
    logError("cannot read", impl_->path, folder.error().message);
    return false;
  }
  auto text = folder->read(name, kLimit);
  if (!text) {
    logError("cannot read", impl_->path, text.error().message);
    return false;
  }
  // A read that succeeds but holds no text means the folder exists and the file does not.
  if (!text.value()) return true;
  // Without exceptions a syntax error gives a discarded value, which is not an object. Broken text
  // and valid JSON such as `[1]` therefore take the same path below.
  Json loaded = Json::parse(*text.value(), nullptr, /*allow_exceptions=*/false);
  if (loaded.is_object()) {
    impl_->values = std::move(loaded);
    return true;
  }
  std::string aside = name + ".corrupt";
  std::fprintf(stderr, "vorland: user defaults: %s is not a JSON object; moved to %s\n",
               impl_->path.c_str(), (impl_->path + ".corrupt").c_str());
  // Frees the name, so the next save creates a new file instead of replacing the unreadable one.
  if (auto moved = folder->rename(name, aside); !moved) logError("cannot move aside", impl_->path, moved.error().message);
  return false;
}

std::string UserDefaults::storagePath() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->path;
}

Json UserDefaults::objectForKey(std::string_view key) const { return impl_->get(key); }

void UserDefaults::setObject(Json value, std::string_view key) {
  if (value.is_null()) {
    removeObjectForKey(key);
    return;
  }
  {
    // The scope must end before `save`, which locks `m` again; the mutex is not recursive.
    std::lock_guard<std::mutex> g(impl_->m);
    impl_->values[std::string(key)] = std::move(value);
  }
  impl_->save(false, true);
}

void UserDefaults::setObjectsLater(const Json& entries) {
  // Anything but an object is ignored, with no write queued.
  if (!entries.is_object()) return;
  {
    // One lock for the whole batch, so a reader or a snapshot sees all of the entries or none.
    std::lock_guard<std::mutex> g(impl_->m);
    for (const auto& [key, value] : entries.items()) {
      if (value.is_null()) {
        impl_->values.erase(key);
      } else {
        impl_->values[key] = value;
      }
    }
    // With a write already queued, its snapshot will include these entries. Three calls before the
    // queue runs give one task and one write.
    if (impl_->pending || impl_->path.empty()) return;
    impl_->pending = true;
  }
  // The lambda holds its own `shared_ptr`, so the write can still run after the UserDefaults
  // object is destroyed.
  globalQueue().async([impl = impl_] { impl->save(true, false); });
}

bool UserDefaults::flush() { return impl_->save(true, true); }

void UserDefaults::removeObjectForKey(std::string_view key) {
  {
    std::lock_guard<std::mutex> g(impl_->m);
    auto it = impl_->values.find(key);
    // Removing an absent key returns here and costs no write.
    if (it == impl_->values.end()) return;
    impl_->values.erase(it);
  }
  impl_->save(false, true);
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  Json v = impl_->get(key);
  if (v.is_string()) return v.get<std::string>();
  return numberText(v);
}

bool UserDefaults::boolForKey(std::string_view key) const { return ns::boolValue(impl_->get(key)); }
int64_t UserDefaults::integerForKey(std::string_view key) const {
  return ns::integerValue(impl_->get(key));
}
double UserDefaults::doubleForKey(std::string_view key) const {
  return ns::doubleValue(impl_->get(key));
}
float UserDefaults::floatForKey(std::string_view key) const {
  return ns::floatValue(impl_->get(key));
}

// The typed setters pass through `setObject`, so each call is a full file write on the calling
// thread once a path is set.
void UserDefaults::setBool(bool value, std::string_view key) { setObject(value, key); }
void UserDefaults::setInteger(int64_t value, std::string_view key) { setObject(value, key); }
void UserDefaults::setDouble(double value, std::string_view key) { setObject(value, key); }

Json UserDefaults::dictionaryRepresentation() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->values;
}

bool UserDefaults::synchronize() {
  {
    std::lock_guard<std::mutex> g(impl_->m);
    // Counts calls, not writes: it rises without a path as well.
    ++impl_->synchronizeCount;
  }
  // Writes even when nothing changed, which is how a failed write can be retried.
  return impl_->save(false, true);
}

size_t UserDefaults::foregroundWritesForTesting() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->foregroundWrites;
}

size_t UserDefaults::synchronizeCountForTesting() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->synchronizeCount;
}

void UserDefaults::resetForTesting() {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->values = Json::object();
  impl_->path.clear();
  impl_->synchronizeCount = 0;
  impl_->foregroundWrites = 0;
  // With no path and nothing pending, a save still in the queue returns without writing.
  impl_->pending = false;
}

}  // namespace vor
