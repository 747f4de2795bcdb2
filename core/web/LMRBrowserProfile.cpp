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

// Written into a profile folder as it is made, before it is named: only a folder that
// holds it is ours to remove. Another folder of the name (a user's) is never touched.
constexpr const char* kMarker = ".vorland-browser-profile";

bool marked(int folder) {
  struct stat st;
  return ::fstatat(folder, kMarker, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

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
    : path_(std::move(path)), lock_(lock), reserved_(reserved), share_(reserved) {}

std::unique_ptr<LMRBrowserProfile> LMRBrowserProfile::make(const std::string& root) {
  const std::string prefix = kNamePrefix;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string hidden = root + "/." + prefix + "XXXXXX";
    if (!::mkdtemp(hidden.data())) return nullptr;
    int fd = ::open(hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int marker = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0
                     ? ::openat(fd, kMarker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                     : -1;
    if (marker < 0) {
      if (fd >= 0) ::close(fd);
      ::rmdir(hidden.c_str());
      return nullptr;
    }
    ::close(marker);
    // Named only once locked: a run that looks for abandoned profiles never sees it free.
    std::string path = root + "/" + prefix + hidden.substr(hidden.size() - 6);
    if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      int error = errno;
      ::close(fd);
      ::unlinkat(AT_FDCWD, (hidden + "/" + kMarker).c_str(), 0);
      ::rmdir(hidden.c_str());
      if (error == EEXIST) continue;
      return nullptr;
    }
    uint64_t share = std::min(kMaxShare, vor::SandboxBudget::limit() / kBudgetShare);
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
    // Removed while still locked, so no other run's sweep takes it meanwhile; only ours.
    // An unmarked one is removed only when empty (a run that died as it made it).
    if (marked(fd)) {
      removeFolder(root + "/" + name);
    } else {
      ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
    ::close(fd);
  }
  ::close(dir);
}

LMRBrowserProfile::~LMRBrowserProfile() {
  stopWatching();
  if (!path_.empty()) removeFolder(path_);
  if (lock_ >= 0) ::close(lock_);
  vor::SandboxBudget::release(reserved_);
}

std::vector<std::string> LMRBrowserProfile::browserSwitches() const {
  // Off the record: the pages' storage, the HTTP cache and paged blobs stay in memory.
  return {"--user-data-dir=" + path_, "--incognito"};
}

uint64_t LMRBrowserProfile::measure() const {
  uint64_t bytes = 0;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(path_, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) == 0) bytes += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  return bytes;
}

void LMRBrowserProfile::watch(std::function<void(uint64_t bytes)> overShare, std::chrono::milliseconds interval) {
  if (watcher_.joinable() || path_.empty()) return;
  watcher_ = std::thread([this, overShare = std::move(overShare), interval] {
    std::unique_lock<std::mutex> g(watchMutex_);
    while (!watchCv_.wait_for(g, interval, [&] { return stopWatch_; })) {
      g.unlock();
      uint64_t bytes = measure();
      g.lock();
      if (bytes > share_.load()) {
        g.unlock();
        overShare(bytes);
        return;
      }
    }
  });
}

void LMRBrowserProfile::stopWatching() {
  {
    std::lock_guard<std::mutex> g(watchMutex_);
    stopWatch_ = true;
  }
  watchCv_.notify_all();
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
  if (watcher_.joinable()) watcher_.detach();
}

void LMRBrowserProfile::abandonForTesting() {
  stopWatching();
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
  path_.clear();
}
