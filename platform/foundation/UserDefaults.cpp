#include "platform/foundation/UserDefaults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/foundation/NSValueReaders.h"

namespace vor {

namespace {

namespace fs = std::filesystem;

void logError(const std::string& what, const std::string& path, int err) {
  std::fprintf(stderr, "vorland: user defaults: %s %s: %s\n", what.c_str(), path.c_str(),
               std::strerror(err));
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

// The whole file or nothing: a temporary file in the same folder, flushed, renamed
// over the target, then the folder flushed so the rename itself survives a crash.
bool writeAtomically(const std::string& path, const std::string& data) {
  fs::path target(path);
  fs::path dir = target.parent_path();
  std::error_code ec;
  if (!dir.empty()) {
    fs::create_directories(dir, ec);
    if (ec) {
      logError("cannot create the folder of", path, ec.value());
      return false;
    }
  }
  std::string tmp = path + ".tmp.XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    logError("cannot create a temporary file for", path, errno);
    return false;
  }
  bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
  int err = errno;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    logError("cannot write", path, err);
    ::unlink(tmp.c_str());
    return false;
  }
  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

// 0, or the errno of the failure.
int readFile(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return 0;
}

std::optional<std::string> numberText(const Json& v) {
  switch (v.type()) {
    case Json::value_t::boolean:
      return v.get<bool>() ? "1" : "0";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return v.dump();
    case Json::value_t::number_float: {
      double d = v.get<double>();
      // Whole numbers read without a fraction, as the platform prints them.
      if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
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
  mutable std::mutex m;
  Json values = Json::object();
  std::string path;
  size_t synchronizeCount = 0;

  bool saveLocked() const {
    if (path.empty()) return true;
    // Invalid UTF-8 in a string is written as U+FFFD rather than losing the file.
    return writeAtomically(path, values.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
  }

  Json get(std::string_view key) const {
    std::lock_guard<std::mutex> g(m);
    auto it = values.find(key);
    return it == values.end() ? Json() : *it;
  }
};

UserDefaults& UserDefaults::standard() {
  static UserDefaults* defaults = new UserDefaults();
  return *defaults;
}

UserDefaults::UserDefaults() : impl_(std::make_unique<Impl>()) {}
UserDefaults::~UserDefaults() = default;

bool UserDefaults::setStoragePath(std::string path) {
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->path = std::move(path);
  if (impl_->path.empty()) return true;
  impl_->values = Json::object();

  std::string text;
  if (int err = readFile(impl_->path, text)) {
    if (err == ENOENT) return true;
    logError("cannot read", impl_->path, err);
    return false;
  }
  Json loaded = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (loaded.is_object()) {
    impl_->values = std::move(loaded);
    return true;
  }
  std::string aside = impl_->path + ".corrupt";
  std::fprintf(stderr, "vorland: user defaults: %s is not a JSON object; moved to %s\n",
               impl_->path.c_str(), aside.c_str());
  if (::rename(impl_->path.c_str(), aside.c_str()) != 0)
    logError("cannot move aside", impl_->path, errno);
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
  std::lock_guard<std::mutex> g(impl_->m);
  impl_->values[std::string(key)] = std::move(value);
  impl_->saveLocked();
}

void UserDefaults::removeObjectForKey(std::string_view key) {
  std::lock_guard<std::mutex> g(impl_->m);
  auto it = impl_->values.find(key);
  if (it == impl_->values.end()) return;
  impl_->values.erase(it);
  impl_->saveLocked();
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

void UserDefaults::setBool(bool value, std::string_view key) { setObject(value, key); }
void UserDefaults::setInteger(int64_t value, std::string_view key) { setObject(value, key); }
void UserDefaults::setDouble(double value, std::string_view key) { setObject(value, key); }

Json UserDefaults::dictionaryRepresentation() const {
  std::lock_guard<std::mutex> g(impl_->m);
  return impl_->values;
}

bool UserDefaults::synchronize() {
  std::lock_guard<std::mutex> g(impl_->m);
  ++impl_->synchronizeCount;
  return impl_->saveLocked();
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
}

}  // namespace vor
