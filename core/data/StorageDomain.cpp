#include "core/data/StorageDomain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "core/base/LMRLOG.h"
#include "platform/foundation/FileManager.h"

RT_DEFINE(StorageDomain, rt::Object)

namespace {

constexpr vor::Json::error_handler_t kReplace = vor::Json::error_handler_t::replace;

std::string logNameFor(const std::string& snapshot) { return snapshot + ".log"; }

std::string record(vor::Json line) { return line.dump(-1, ' ', false, kReplace) + "\n"; }

}  // namespace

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
  std::lock_guard g(mutex_);
  auto it = items_.find(key);
  if (it == items_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

vor::Result<void> StorageDomain::setItemPersistent(const std::string& key, const std::string& value) {
  return setItem(key, value);
}

vor::Result<void> StorageDomain::setItem(const std::string& key, const std::string& value) {
  std::lock_guard g(mutex_);
  auto written = appendLocked(record(vor::Json::array({"set", key, value})));
  if (!written) return written;
  items_[key] = value;
  maybeCompactLocked();
  return {};
}

vor::Result<void> StorageDomain::setItems(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::lock_guard g(mutex_);
  if (entries.empty()) return {};
  std::string records;
  for (const auto& [k, v] : entries) records += record(vor::Json::array({"set", k, v}));
  auto written = appendLocked(records);
  if (!written) return written;
  for (const auto& [k, v] : entries) items_[k] = v;
  maybeCompactLocked();
  return {};
}

vor::Result<void> StorageDomain::removeItem(const std::string& key) {
  std::lock_guard g(mutex_);
  if (!items_.contains(key)) return {};
  auto written = appendLocked(record(vor::Json::array({"remove", key})));
  if (!written) return written;
  items_.erase(key);
  maybeCompactLocked();
  return {};
}

vor::Result<void> StorageDomain::clear() {
  std::lock_guard g(mutex_);
  auto written = appendLocked(record(vor::Json::array({"clear"})));
  if (!written) return written;
  items_ = vor::Json::object();
  maybeCompactLocked();
  return {};
}

int64_t StorageDomain::length() const {
  std::lock_guard g(mutex_);
  return static_cast<int64_t>(items_.size());
}

std::optional<std::vector<std::string>> StorageDomain::getAllKeys() const {
  std::lock_guard g(mutex_);
  std::vector<std::string> keys;
  keys.reserve(items_.size());
  for (const auto& [k, v] : items_.items()) keys.push_back(k);
  return keys;
}

std::string StorageDomain::rootPath() const {
  std::lock_guard g(mutex_);
  return root_;
}

std::string StorageDomain::filePath() const {
  std::lock_guard g(mutex_);
  return root_.empty() ? std::string() : root_ + "/" + fileNameForDomain(domain_);
}

void StorageDomain::setRootPath(const std::string& path) {
  std::lock_guard g(mutex_);
  if (path == root_) return;
  // Entries made before any folder was known are carried into it; a move to another
  // folder reads that folder's store instead.
  bool carry = root_.empty();
  root_ = path;
  log_ = vor::FileDescriptor();
  logBytes_ = 0;
  snapshotBytes_ = 0;
  folder_.reset();
  folderError_.clear();
  if (root_.empty()) return;
  auto folder = vor::SandboxFolder::open(root_, true);
  if (!folder) {
    if (!carry) items_ = vor::Json::object();
    folderError_ = folder.error().message;
    LMRLOG::NSLog("storage: the domain \"" + domain_ + "\" cannot be stored: " + folderError_);
    return;
  }
  folder_ = std::move(*folder);
  std::string name = fileNameForDomain(domain_);
  auto bytes = folder_->read(name, kMaxFileBytes);
  vor::Json before = carry ? std::move(items_) : vor::Json::object();
  items_ = vor::Json::object();
  if (bytes && *bytes) {
    vor::Json parsed = vor::Json::parse(**bytes, nullptr, false);
    bool good = parsed.is_object();
    if (good) {
      for (const auto& [k, v] : parsed.items()) good = good && v.is_string();
    }
    if (good) {
      items_ = std::move(parsed);
    } else {
      LMRLOG::NSLog("storage: " + name + " is not a store; kept as " + name + ".corrupt");
      (void)folder_->rename(name, name + ".corrupt");
    }
  } else if (!bytes) {
    LMRLOG::NSLog("storage: " + name + " could not be read: " + bytes.error().message);
  }
  auto log = folder_->read(logNameFor(name), kMaxFileBytes);
  if (log && *log) {
    replayLocked(**log, logNameFor(name));
  } else if (!log) {
    LMRLOG::NSLog("storage: " + logNameFor(name) + " could not be read: " + log.error().message);
  }
  for (const auto& [k, v] : before.items()) items_[k] = v;
  auto written = compactLocked();
  if (!written) LMRLOG::NSLog("storage: the domain \"" + domain_ + "\" was not written: " + written.error().message);
}

void StorageDomain::replayLocked(const std::string& log, const std::string& name) {
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    vor::Json line = end == std::string::npos ? vor::Json() : vor::Json::parse(log.substr(at, end - at), nullptr, false);
    bool good = line.is_array() && !line.empty() && line[0].is_string();
    if (good) {
      const std::string& op = line[0].get_ref<const std::string&>();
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
  std::lock_guard g(mutex_);
  if (root_.empty()) return vor::Result<void>::failure(-1, "the domain has no root folder");
  return compactLocked();
}

vor::Result<void> StorageDomain::appendLocked(const std::string& records) {
  if (root_.empty()) return {};
  if (!folder_) return vor::Result<void>::failure(-1, "the store's folder cannot be used: " + folderError_);
  std::string name = logNameFor(fileNameForDomain(domain_));
  if (!log_.valid()) {
    auto fd = folder_->openFile(name, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (!fd) return fd.error();
    log_ = std::move(*fd);
    off_t size = ::lseek(log_.get(), 0, SEEK_END);
    logBytes_ = size > 0 ? static_cast<uint64_t>(size) : 0;
  }
  std::string path = root_ + "/" + name;
  if (int e = vor::detail::writeAll(log_.get(), records, path)) {
    // A record cut short would hide every later one from the next start.
    (void)!::ftruncate(log_.get(), static_cast<off_t>(logBytes_));
    return vor::fileError(e, true, path);
  }
  logBytes_ += records.size();
  return {};
}

void StorageDomain::maybeCompactLocked() {
  if (root_.empty() || logBytes_ <= kCompactLogBytes || logBytes_ <= 2 * snapshotBytes_) return;
  auto written = compactLocked();
  // The log still holds every change; the next fold tries again.
  if (!written) LMRLOG::NSLog("storage: the domain \"" + domain_ + "\" was not folded: " + written.error().message);
}

vor::Result<void> StorageDomain::compactLocked() {
  if (!folder_) return vor::Result<void>::failure(-1, "the store's folder cannot be used: " + folderError_);
  std::string name = fileNameForDomain(domain_);
  std::string text = items_.dump(-1, ' ', false, kReplace);
  auto written = folder_->writeAtomically(name, text);
  if (!written) return written;
  snapshotBytes_ = text.size();
  log_ = vor::FileDescriptor();
  logBytes_ = 0;
  return folder_->remove(logNameFor(name));
}
