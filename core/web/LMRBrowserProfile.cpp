#include "core/web/LMRBrowserProfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/foundation/SandboxBudget.h"

namespace {

// A hidden folder of a run that died before naming it is left this long: younger, it may
// be a live run's, between making it and taking its lock.
constexpr time_t kUnnamedGrace = 60;

void removeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// The profile folder `name` in the open folder `dir`: locked for the caller when it is one
// of this user's that no live run holds (-1 otherwise).
int takeAbandoned(int dir, const char* name, bool named) {
  int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  bool candidate = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
                   (named || st.st_mtime + kUnnamedGrace < ::time(nullptr));
  if (candidate && ::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  ::close(fd);
  return -1;
}

}  // namespace

LMRBrowserProfile::LMRBrowserProfile(std::string path, int lock, uint64_t reserved)
    : path_(std::move(path)), lock_(lock), reserved_(reserved), pagesStorage_(std::max<uint64_t>(reserved, 1)) {}

std::unique_ptr<LMRBrowserProfile> LMRBrowserProfile::make(const std::string& root) {
  const std::string prefix = kNamePrefix;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string hidden = root + "/." + prefix + "XXXXXX";
    if (!::mkdtemp(hidden.data())) return nullptr;
    int fd = ::open(hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (fd >= 0) ::close(fd);
      ::rmdir(hidden.c_str());
      return nullptr;
    }
    // Named only once locked: a run that looks for abandoned profiles never sees it free.
    std::string path = root + "/" + prefix + hidden.substr(hidden.size() - 6);
    if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      int error = errno;
      ::close(fd);
      ::rmdir(hidden.c_str());
      if (error == EEXIST) continue;
      return nullptr;
    }
    uint64_t share = std::min(kMaxPagesStorage, vor::SandboxBudget::limit() / kBudgetShare);
    return std::unique_ptr<LMRBrowserProfile>(new LMRBrowserProfile(path, fd, vor::SandboxBudget::reserveUpTo(share)));
  }
  return nullptr;
}

void LMRBrowserProfile::removeAbandoned(const std::string& root) {
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  int listFd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!d) {
    if (listFd >= 0) ::close(listFd);
    ::close(dir);
    return;
  }
  const std::string prefix = kNamePrefix;
  const std::string unnamed = "." + prefix;
  std::vector<std::pair<std::string, bool>> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) names.emplace_back(name, true);
    if (name.compare(0, unnamed.size(), unnamed) == 0) names.emplace_back(name, false);
  }
  ::closedir(d);
  for (const auto& [name, named] : names) {
    int fd = takeAbandoned(dir, name.c_str(), named);
    if (fd < 0) continue;
    // Removed while still locked, so no other run's sweep takes it meanwhile.
    removeFolder(root + "/" + name);
    ::close(fd);
  }
  ::close(dir);
}

LMRBrowserProfile::~LMRBrowserProfile() {
  if (!path_.empty()) removeFolder(path_);
  if (lock_ >= 0) ::close(lock_);
  vor::SandboxBudget::release(reserved_);
}

std::vector<std::string> LMRBrowserProfile::browserSwitches() const {
  return {"--user-data-dir=" + path_,
          "--enable-features=StorageQuotaSettings:PoolSizeBytes/" + std::to_string(pagesStorage_)};
}

void LMRBrowserProfile::abandonForTesting() {
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
  path_.clear();
}
