/*
 * Holds one domain's string entries in memory and keeps them on disk as a JSON snapshot with a log
 * of later changes beside it. A change is appended to the log first and only then made in items_;
 * a log that has grown enough is folded into a new snapshot. Setting a root folder reads the
 * snapshot and replays the log over it. Loads can be queued in the background, and calls that read
 * or change entries wait for them, except on the loading thread. mutex_ guards this state, and
 * functions ending in Locked expect it held.
 */
#include "core/data/StorageDomain.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>

#include "core/base/LMRLOG.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"

RT_DEFINE(StorageDomain, rt::Object)

namespace {

// Bytes that are not valid UTF-8 become U+FFFD in the text; the default handler would make dump
// throw instead.
constexpr vor::Json::error_handler_t kReplace = vor::Json::error_handler_t::replace;

// Zero means no override. Shared by all domains, hence atomic: each domain reads it under its own
// mutex.
std::atomic<uint64_t> gMaxFileBytes{0};

uint64_t maxFileBytes() {
  uint64_t v = gMaxFileBytes.load();
  return v ? v : StorageDomain::kMaxFileBytes;
}

std::string logNameFor(const std::string& snapshot) { return snapshot + ".log"; }

std::string text(const vor::Json& j) { return j.dump(-1, ' ', false, kReplace); }

// JSON escapes a newline inside a string, so a record has one line break, at its end, and
// replayLocked can split on it. ["set","a","b"] takes 16 bytes with it.
std::string record(vor::Json line) { return text(line) + "\n"; }

// One "key":value member of the store's text, with the comma that joins it.
uint64_t memberBytes(const std::string& key, const vor::Json& value) {
  // For a = b this is "a":"b", with its comma: 3 + 1 + 3 + 1 = 8. An empty store counts 2 for its
  // braces, so one member gives 10, the same as storeBytesOf on the whole; the running count and a
  // recount agree.
  return text(vor::Json(key)).size() + 1 + text(value).size() + 1;
}

// The store's text size as the members count it: each with its joining comma (one
// more than the text holds, a margin on the safe side).
uint64_t storeBytesOf(const vor::Json& items) { return text(items).size() + (items.empty() ? 0 : 1); }

vor::Error tooLarge(uint64_t bytes) {
  return vor::Error{NSFileWriteOutOfSpaceError, "the store would hold " + std::to_string(bytes) +
                                                    " bytes, more than its limit of " + std::to_string(maxFileBytes())};
}

}  // namespace

void StorageDomain::setMaxFileBytesForTesting(uint64_t bytes) { gMaxFileBytes = bytes; }

namespace {
std::mutex gGateMutex;
std::function<void()> gLoadGate;
}  // namespace

void StorageDomain::setLoadGateForTesting(std::function<void()> gate) {
  std::lock_guard g(gGateMutex);
  gLoadGate = std::move(gate);
}

// Works out the size after a change without making it, so a refusal leaves nothing to undo.
// Replacing a = b by a = xyz in a store counted as 10 gives 10 - 8 + 10 = 12. No value means
// removal.
uint64_t StorageDomain::storeBytesWith(const std::string& key, const std::optional<std::string>& value) const {
  uint64_t bytes = storeBytes_;
  auto it = items_.find(key);
  // The clamp keeps the unsigned count from wrapping below zero.
  if (it != items_.end()) bytes -= std::min(bytes, memberBytes(key, *it));
  if (value) bytes += memberBytes(key, vor::Json(*value));
  return bytes;
}

// The wait releases the mutex, so state read before it may be stale. The loader's own thread
// passes at once; otherwise setRootPath, called from runLoads, would wait for itself.
void StorageDomain::waitLoadedLocked(std::unique_lock<std::mutex>& lock) const {
  loaded_.wait(lock, [&] { return (!loading_ && loads_.empty()) || loader_ == std::this_thread::get_id(); });
}

void StorageDomain::loadRootPath(const std::string& path, std::function<void()> afterLoad) {
  bool start;
  {
    std::lock_guard g(mutex_);
    loads_.emplace_back(path, std::move(afterLoad));
    // Only the call that finds no load running starts a runner; later ones just join the queue,
    // which that runner drains in order.
    start = !loading_;
    loading_ = true;
  }
  if (!start) return;
  rt::Ref<StorageDomain> self(this);
  vor::globalQueue().async([self] { self->runLoads(); });
}

// Takes one load at a time and drops the mutex while the gate, setRootPath and the callback run.
// Waiting callers stay blocked between loads, because loading_ stays true until the queue is
// empty.
void StorageDomain::runLoads() {
  for (;;) {
    std::pair<std::string, std::function<void()>> next;
    {
      std::lock_guard g(mutex_);
      loader_ = std::this_thread::get_id();
      // The empty check and the clearing of loading_ share one lock, so a load queued at that
      // moment is either seen here or starts a new runner.
      if (loads_.empty()) {
        loading_ = false;
        // The queue's thread may go on to other work, which must not pass waitLoadedLocked as the
        // loader.
        loader_ = {};
        if (!afterLoads_.empty()) {
          // What the main thread asked meanwhile runs there, in its order.
          rt::Ref<StorageDomain> self(this);
          vor::mainQueue().async([self] {
            std::vector<std::function<void()>> work;
            {
              std::lock_guard g2(self->mutex_);
              // Taken out under the lock and run without it, so the work can call this domain
              // again.
              work.swap(self->afterLoads_);
            }
            for (auto& w : work) w();
          });
        }
        loaded_.notify_all();
        return;
      }
      next = std::move(loads_.front());
      loads_.pop_front();
    }
    std::function<void()> gate;
    {
      std::lock_guard g(gGateMutex);
      gate = gLoadGate;
    }
    if (gate) gate();
    setRootPath(next.first);
    // Runs on the loader's thread, so it can use this domain directly, but it must not wait for
    // another thread that does: that thread is held until the loads end.
    if (next.second) next.second();
  }
}

void StorageDomain::whenLoaded(std::function<void()> work) {
  {
    std::lock_guard g(mutex_);
    // afterLoads_ is checked too: once the loads end, earlier work may still be waiting for the
    // main queue, and new work must not overtake it. With nothing pending, the work runs at once
    // on the calling thread.
    if (loading_ || !loads_.empty() || !afterLoads_.empty()) {
      afterLoads_.push_back(std::move(work));
      return;
    }
  }
  work();
}

// The percent sign is itself encoded, so two domains do not share a file, and a slash cannot lead
// out of the folder. "a.b:80" gives localStorage_a%2Eb%3A80.json.
std::string StorageDomain::fileNameForDomain(const std::string& domain) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "localStorage_";
  for (unsigned char c : domain) {
    if (std::isalnum(c) || c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out + ".json";
}

std::optional<std::string> StorageDomain::getItem(const std::string& key) const {
  std::unique_lock g(mutex_);
  waitLoadedLocked(g);
  auto it = items_.find(key);
  if (it == items_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

vor::Result<void> StorageDomain::setItemPersistent(const std::string& key, const std::string& value) {
  return setItem(key, value);
}

// The order matters: limit, log, then memory. A refused or failed write returns before items_
// changes, so readers never see a value the log did not take.
vor::Result<void> StorageDomain::setItem(const std::string& key, const std::string& value) {
  std::unique_lock g(mutex_);
  waitLoadedLocked(g);
  uint64_t bytes = storeBytesWith(key, value);
  if (bytes > maxFileBytes()) return tooLarge(bytes);
  auto written = appendLocked(record(vor::Json::array({"set", key, value})));
  if (!written) return written;
  items_[key] = value;
  storeBytes_ = bytes;
  maybeCompactLocked();
  return {};
}

// All entries go in or none: they are applied to a copy and logged in a single append. A key given
// twice keeps its last value, though both records are logged, so the size is taken from the
// finished copy.
vor::Result<void> StorageDomain::setItems(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::unique_lock g(mutex_);
  waitLoadedLocked(g);
  if (entries.empty()) return {};
  std::string records;
  vor::Json after = items_;
  for (const auto& [k, v] : entries) {
    records += record(vor::Json::array({"set", k, v}));
    after[k] = v;
  }
  uint64_t bytes = storeBytesOf(after);
  if (bytes > maxFileBytes()) return tooLarge(bytes);
  auto written = appendLocked(records);
  if (!written) return written;
  items_ = std::move(after);
  storeBytes_ = bytes;
  maybeCompactLocked();
  return {};
}

vor::Result<void> StorageDomain::removeItem(const std::string& key) {
  std::unique_lock g(mutex_);
  waitLoadedLocked(g);
  // Removing a key that is not there succeeds without touching the log.
  if (!items_.contains(key)) return {};
  auto written = appendLocked(record(vor::Json::array({"remove", key})));
  if (!written) return written;
  // Must come before the erase: the old value is looked up in items_ to subtract its size.
  storeBytes_ = storeBytesWith(key, std::nullopt);
  items_.erase(key);
  maybeCompactLocked();
  return {};
}

vor::Result<void> StorageDomain::clear() {
  std::unique_lock g(mutex_);
  waitLoadedLocked(g);
  auto written = appendLocked(record(vor::Json::array({"clear"})));
  if (!written) return written;
  items_ = vor::Json::object();
  // The two braces of an empty object, as storeBytesOf counts them.
  storeBytes_ = 2;
  maybeCompactLocked();
  return {};
}

int64_t StorageDomain::length() const {
  std::unique_lock g(mutex_);
  waitLoadedLocked(g);
  return static_cast<int64_t>(items_.size());
}

std::optional<std::vector<std::string>> StorageDomain::getAllKeys() const {
  std::unique_lock g(mutex_);
  waitLoadedLocked(g);
  std::vector<std::string> keys;
  keys.reserve(items_.size());
  for (const auto& [k, v] : items_.items()) keys.push_back(k);
  return keys;
}

std::string StorageDomain::rootPath() const {
  std::unique_lock g(mutex_);
  waitLoadedLocked(g);
  return root_;
}

std::string StorageDomain::filePath() const {
  std::unique_lock g(mutex_);
  waitLoadedLocked(g);
  return root_.empty() ? std::string() : root_ + "/" + fileNameForDomain(domain_);
}

void StorageDomain::setRootPath(const std::string& path) {
  std::unique_lock g(mutex_);
  waitLoadedLocked(g);
  setRootPathLocked(path);
}

// Moves an unreadable file out of the way so that a fresh one can be written. False means it could
// not be moved: folder_ is dropped and later changes fail in appendLocked with folderError_.
bool StorageDomain::keepAside(const std::string& name, const std::string& why) {
  std::string aside = name + ".unread";
  // With .unread and .unread1 taken, the next name is .unread2; the search stops at 999.
  for (int n = 1; folder_->contains(aside) && n < 1000; ++n) aside = name + ".unread" + std::to_string(n);
  auto moved = folder_->rename(name, aside);
  if (moved) {
    LMRLOG::NSLog("storage: " + name + " could not be read (" + why + "); kept as " + aside +
                  ", and the domain \"" + domain_ + "\" starts without it");
    return true;
  }
  // Never written over: without a place for it, the domain stores nothing.
  folderError_ = name + " could not be read (" + why + ") nor kept aside (" + moved.error().message + ")";
  LMRLOG::NSLog("storage: the domain \"" + domain_ + "\" cannot be stored: " + folderError_);
  folder_.reset();
  return false;
}

void StorageDomain::setRootPathLocked(const std::string& path) {
  // Repeating the current path does nothing, even when its folder could not be opened.
  if (path == root_) return;
  // Entries made before any folder was known are carried into it; a move to another
  // folder reads that folder's store instead.
  bool carry = root_.empty();
  root_ = path;
  log_.reset();
  logBytes_ = 0;
  snapshotBytes_ = 0;
  folder_.reset();
  folderError_.clear();
  // With no root the entries stay in memory only, and appendLocked reports success without
  // writing.
  if (root_.empty()) return;
  auto folder = vor::SandboxFolder::open(root_, true);
  if (!folder) {
    if (!carry) items_ = vor::Json::object();
    storeBytes_ = storeBytesOf(items_);
    folderError_ = folder.error().message;
    LMRLOG::NSLog("storage: the domain \"" + domain_ + "\" cannot be stored: " + folderError_);
    return;
  }
  folder_ = std::move(*folder);
  std::string name = fileNameForDomain(domain_);
  // Three outcomes: an error when the file cannot be read, success without a value when there is
  // none, or its bytes. They differ below: only an unreadable file can stop the load.
  auto bytes = folder_->read(name, maxFileBytes());
  vor::Json before = carry ? std::move(items_) : vor::Json::object();
  items_ = vor::Json::object();
  storeBytes_ = 2;
  // Carried entries are in no file yet, so they force a snapshot.
  bool fold = !before.empty();
  if (bytes && *bytes) {
    vor::Json parsed = vor::Json::parse(**bytes, nullptr, false);
    bool good = parsed.is_object();
    if (good) {
      // One value that is not a string rejects the whole snapshot; getItem deals in strings alone.
      for (const auto& [k, v] : parsed.items()) good = good && v.is_string();
    }
    if (good) {
      items_ = std::move(parsed);
      snapshotBytes_ = (*bytes)->size();
    } else {
      LMRLOG::NSLog("storage: " + name + " is not a store; kept as " + name + ".corrupt");
      (void)folder_->rename(name, name + ".corrupt");
      fold = true;
    }
  } else if (!bytes) {
    if (!keepAside(name, bytes.error().message)) return;
    fold = true;
  } else {
    fold = true;  // no store yet: its file is made
  }
  auto log = folder_->read(logNameFor(name), maxFileBytes());
  if (log && *log) {
    replayLocked(**log, logNameFor(name));
    // Folding after a replay also gets rid of a damaged tail. New records appended behind it would
    // be dropped at the next start.
    fold = true;
  } else if (!log) {
    if (!keepAside(logNameFor(name), log.error().message)) return;
  }
  // Carried entries win over stored ones with the same key.
  for (const auto& [k, v] : before.items()) items_[k] = v;
  storeBytes_ = storeBytesOf(items_);
  if (!fold) return;
  auto written = compactLocked();
  if (!written) LMRLOG::NSLog("storage: the domain \"" + domain_ + "\" was not written: " + written.error().message);
}

void StorageDomain::replayLocked(const std::string& log, const std::string& name) {
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    // A last line without its newline becomes null and fails the array test below. In a log of
    // ["set","a","1"] and a newline, then ["set","b, the first change is applied and the replay
    // stops at byte 16.
    vor::Json line = end == std::string::npos ? vor::Json() : vor::Json::parse(log.substr(at, end - at), nullptr, false);
    bool good = line.is_array() && !line.empty() && line[0].is_string();
    if (good) {
      const std::string& op = line[0].get_ref<const std::string&>();
      // Operation, length and types must match exactly; any other shape counts as damage.
      if (op == "set" && line.size() == 3 && line[1].is_string() && line[2].is_string()) {
        items_[line[1].get<std::string>()] = line[2];
      } else if (op == "remove" && line.size() == 2 && line[1].is_string()) {
        items_.erase(line[1].get<std::string>());
      } else if (op == "clear" && line.size() == 1) {
        items_ = vor::Json::object();
      } else {
        good = false;
      }
    }
    if (!good) {
      // Only the last append can be cut short; nothing after a bad line is trusted.
      LMRLOG::NSLog("storage: " + name + " ends in a damaged change at byte " + std::to_string(at) +
                    "; the changes from there on are dropped");
      return;
    }
    at = end + 1;
  }
}

vor::Result<void> StorageDomain::serialize() {
  std::unique_lock g(mutex_);
  waitLoadedLocked(g);
  if (root_.empty()) return vor::Result<void>::failure(-1, "the domain has no root folder");
  return compactLocked();
}

vor::Result<void> StorageDomain::appendLocked(const std::string& records) {
  if (root_.empty()) return {};
  if (!folder_) return vor::Result<void>::failure(-1, "the store's folder cannot be used: " + folderError_);
  if (records.size() > maxFileBytes()) return tooLarge(records.size());
  // The log stays readable at the next start: it is folded first rather than passing
  // the size a start reads.
  if (logBytes_ > 0 && logBytes_ + records.size() > maxFileBytes()) {
    if (auto folded = compactLocked(); !folded) return folded;
  }
  std::string name = logNameFor(fileNameForDomain(domain_));
  if (!log_) {
    auto w = vor::SandboxWriter::open(*folder_, name, vor::SandboxWriter::Mode::Append);
    if (!w) return w.error();
    log_ = std::move(*w);
    // Taken from the file, not assumed zero: a log whose fold or removal failed is still there and
    // is continued.
    logBytes_ = log_->size();
  }
  if (auto written = log_->write(records); !written) {
    // A record cut short would hide every later one from the next start.
    (void)log_->truncate(logBytes_);
    return written;
  }
  logBytes_ += records.size();
  return {};
}

void StorageDomain::maybeCompactLocked() {
  // Both thresholds must be passed, so a big store is not rewritten for a few changes: a 10 MB
  // snapshot waits for a log over 20 MB, unless appendLocked folds it earlier for the size limit.
  if (root_.empty() || logBytes_ <= kCompactLogBytes || logBytes_ <= 2 * snapshotBytes_) return;
  auto written = compactLocked();
  // The log still holds every change; the next fold tries again.
  if (!written) LMRLOG::NSLog("storage: the domain \"" + domain_ + "\" was not folded: " + written.error().message);
}

// The snapshot is written before the log goes, so a failed write loses nothing. A stop between the
// two is harmless: set, remove and clear carry final values, and replaying the whole log over the
// new snapshot gives the same entries.
vor::Result<void> StorageDomain::compactLocked() {
  if (!folder_) return vor::Result<void>::failure(-1, "the store's folder cannot be used: " + folderError_);
  std::string name = fileNameForDomain(domain_);
  std::string snapshot = text(items_);
  auto written = folder_->write(name, snapshot);
  if (!written) return written;
  snapshotBytes_ = snapshot.size();
  // Closed before the removal, so the next append opens a new log instead of writing to the
  // removed one.
  log_.reset();
  logBytes_ = 0;
  return folder_->remove(logNameFor(name));
}
