#include "core/data/StorageDomain.h"

#include <cctype>

#include "core/base/LMRLOG.h"
#include "platform/foundation/SandboxFolder.h"

RT_DEFINE(StorageDomain, rt::Object)

namespace {
// A store larger than this is not a key/value store a page made.
constexpr uint64_t kMaxFileSize = 256ull << 20;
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

void StorageDomain::setItemPersistent(const std::string& key, const std::string& value) { setItem(key, value); }

void StorageDomain::setItem(const std::string& key, const std::string& value) {
  std::lock_guard g(mutex_);
  items_[key] = value;
  persistLocked();
}

void StorageDomain::removeItem(const std::string& key) {
  std::lock_guard g(mutex_);
  if (items_.erase(key) == 0) return;
  persistLocked();
}

void StorageDomain::clear() {
  std::lock_guard g(mutex_);
  items_ = vor::Json::object();
  persistLocked();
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
  if (root_.empty()) return;
  auto folder = vor::SandboxFolder::open(root_, true);
  if (!folder) {
    if (!carry) items_ = vor::Json::object();
    LMRLOG::NSLog("storage: the domain \"" + domain_ + "\" stays in memory: " + folder.error().message);
    return;
  }
  std::string name = fileNameForDomain(domain_);
  auto bytes = folder->read(name, kMaxFileSize);
  vor::Json loaded = vor::Json::object();
  if (bytes && *bytes) {
    vor::Json parsed = vor::Json::parse(**bytes, nullptr, false);
    bool good = parsed.is_object();
    if (good) {
      for (const auto& [k, v] : parsed.items()) good = good && v.is_string();
    }
    if (good) {
      loaded = std::move(parsed);
    } else {
      LMRLOG::NSLog("storage: " + name + " is not a store; kept as " + name + ".corrupt");
      (void)folder->rename(name, name + ".corrupt");
    }
  } else if (!bytes) {
    LMRLOG::NSLog("storage: " + name + " could not be read: " + bytes.error().message);
  }
  if (carry) {
    for (const auto& [k, v] : items_.items()) loaded[k] = v;
  }
  items_ = std::move(loaded);
  persistLocked();
}

vor::Result<void> StorageDomain::serialize() {
  std::lock_guard g(mutex_);
  return writeLocked();
}

vor::Result<void> StorageDomain::writeLocked() {
  if (root_.empty()) return vor::Result<void>::failure(-1, "the domain has no root folder");
  auto folder = vor::SandboxFolder::open(root_, true);
  if (!folder) return folder.error();
  return folder->writeAtomically(fileNameForDomain(domain_), items_.dump(-1, ' ', false, vor::Json::error_handler_t::replace));
}

void StorageDomain::persistLocked() {
  if (root_.empty()) return;
  auto written = writeLocked();
  if (!written) LMRLOG::NSLog("storage: the domain \"" + domain_ + "\" was not written: " + written.error().message);
}
