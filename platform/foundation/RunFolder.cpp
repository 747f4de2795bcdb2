#include "platform/foundation/RunFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

namespace vor {

namespace {

// A hidden folder of a run that died before naming it is left this long: younger, it may
// be a live run's, between making it and taking its lock.
constexpr time_t kUnnamedGrace = 60;

bool marked(int folder, const std::string& marker) {
  struct stat st;
  return ::fstatat(folder, marker.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == ::geteuid();
}

void removeFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// The folder `name` in the open folder `dir`: locked for the caller when it is one of
// this user's that no live run holds (-1 otherwise).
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

std::unique_ptr<RunFolder> RunFolder::make(const std::string& root, const Kind& kind) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string hidden = root + "/." + kind.prefix + "XXXXXX";
    if (!::mkdtemp(hidden.data())) return nullptr;
    int fd = ::open(hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int marker = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0
                     ? ::openat(fd, kind.marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                     : -1;
    if (marker < 0) {
      if (fd >= 0) ::close(fd);
      ::rmdir(hidden.c_str());
      return nullptr;
    }
    ::close(marker);
    // Named only once locked: a run that looks for abandoned folders never sees it free.
    std::string path = root + "/" + kind.prefix + hidden.substr(hidden.size() - 6);
    if (::renameat2(AT_FDCWD, hidden.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      int error = errno;
      ::close(fd);
      ::unlinkat(AT_FDCWD, (hidden + "/" + kind.marker).c_str(), 0);
      ::rmdir(hidden.c_str());
      if (error == EEXIST) continue;
      return nullptr;
    }
    return std::unique_ptr<RunFolder>(new RunFolder(path, fd));
  }
  return nullptr;
}

void RunFolder::removeAbandoned(const std::string& root, const Kind& kind) {
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  int listFd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR* d = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!d) {
    if (listFd >= 0) ::close(listFd);
    ::close(dir);
    return;
  }
  const std::string unnamed = "." + kind.prefix;
  std::vector<std::pair<std::string, bool>> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, kind.prefix.size(), kind.prefix) == 0) names.emplace_back(name, true);
    if (name.compare(0, unnamed.size(), unnamed) == 0) names.emplace_back(name, false);
  }
  ::closedir(d);
  for (const auto& [name, named] : names) {
    int fd = takeAbandoned(dir, name.c_str(), named);
    if (fd < 0) continue;
    // Removed while still locked, so no other run's sweep takes it meanwhile; only ours.
    // An unmarked one is removed only when empty (a run that died as it made it).
    if (marked(fd, kind.marker)) {
      removeFolder(root + "/" + name);
    } else {
      ::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
    }
    ::close(fd);
  }
  ::close(dir);
}

RunFolder::~RunFolder() {
  if (!path_.empty()) removeFolder(path_);
  if (lock_ >= 0) ::close(lock_);
}

void RunFolder::abandonForTesting() {
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
  path_.clear();
}

}  // namespace vor
