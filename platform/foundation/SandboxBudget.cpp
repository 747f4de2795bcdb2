/*
 * Keeps one process-wide total of the sandbox's bytes and holds it against a limit. charge and
 * reserveUpTo raise the total, credit and release lower it, each in a compare-and-swap loop that
 * works its sum out again when another thread got in first. Reserved room is in gUsed and also on
 * its own in gReserved, so remeasure can take a fresh walk of the disk and add the reserved part
 * to it.
 */
#include "platform/foundation/SandboxBudget.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "platform/foundation/NSError.h"
#include "platform/foundation/Sandbox.h"

namespace vor {
namespace {

std::atomic<uint64_t> gLimit{SandboxBudget::kDefaultLimit};
std::atomic<uint64_t> gUsed{0};
// The part of gUsed that is reserved rather than on disk.
std::atomic<uint64_t> gReserved{0};

// The regular files' bytes in the open folder `dir` and below; each folder is opened
// relative to the one above it without following links.
uint64_t sizeInside(int dir) {
  // A second descriptor for the same folder: closedir closes the one the stream owns, and the
  // caller still has to close `dir` itself.
  int listFd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return 0;
  DIR* d = ::fdopendir(listFd);
  if (!d) {
    ::close(listFd);
    return 0;
  }
  uint64_t total = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      total += static_cast<uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      total += sizeInside(sub);
      ::close(sub);
    }
  }
  ::closedir(d);
  return total;
}

}  // namespace

void SandboxBudget::setLimit(uint64_t bytes) { gLimit = bytes == 0 ? kDefaultLimit : bytes; }

uint64_t SandboxBudget::limit() { return gLimit.load(); }

uint64_t SandboxBudget::used() { return gUsed.load(); }

Result<void> SandboxBudget::charge(uint64_t bytes, std::string_view what) {
  if (bytes == 0) return {};
  uint64_t limit = gLimit.load();
  uint64_t used = gUsed.load();
  do {
    // Written as a subtraction so that a huge `bytes` cannot wrap the sum; the first test keeps
    // limit - bytes from wrapping. With a limit of 100 and 90 used, 10 more pass (90 > 90 is
    // false) and 11 are refused (90 > 89).
    if (bytes > limit || used > limit - bytes) {
      return Error{NSFileWriteOutOfSpaceError,
                   "no space: " + std::to_string(bytes) + " bytes more for \u201c" + std::string(what) +
                       "\u201d would take the sandbox past its budget of " + std::to_string(limit) + " bytes (" +
                       std::to_string(used) + " in use)"};
    }
  } while (!gUsed.compare_exchange_weak(used, used + bytes));
  return {};
}

void SandboxBudget::credit(uint64_t bytes) {
  if (bytes == 0) return;
  uint64_t used = gUsed.load();
  bool done = false;
  while (!done) done = gUsed.compare_exchange_weak(used, used > bytes ? used - bytes : 0);
}

uint64_t SandboxBudget::measure(std::string_view path) {
  if (path.empty()) return 0;
  return measureAt(AT_FDCWD, path);
}

uint64_t SandboxBudget::measureAt(int dir, std::string_view name) {
  std::string n(name);
  struct stat st;
  if (n.empty() || ::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISREG(st.st_mode)) return static_cast<uint64_t>(st.st_size);
  if (!S_ISDIR(st.st_mode)) return 0;
  int fd = ::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  uint64_t total = sizeInside(fd);
  ::close(fd);
  return total;
}

uint64_t SandboxBudget::reserveUpTo(uint64_t bytes) {
  uint64_t limit = gLimit.load();
  uint64_t used = gUsed.load();
  uint64_t take;
  do {
    uint64_t room = used < limit ? limit - used : 0;
    // With a limit of 1000 and 400 used, room is 600 and at most 300 is taken. A room of 1 gives
    // 0, which ends the loop without touching the total.
    take = std::min(bytes, room / 2);
    if (take == 0) return 0;
  } while (!gUsed.compare_exchange_weak(used, used + take));
  gReserved += take;
  return take;
}

void SandboxBudget::release(uint64_t bytes) {
  uint64_t reserved = gReserved.load();
  uint64_t give;
  do {
    // Capped at what is reserved, so releasing 500 when 300 is held lowers both totals by 300.
    give = std::min(bytes, reserved);
  } while (!gReserved.compare_exchange_weak(reserved, reserved - give));
  credit(give);
}

void SandboxBudget::remeasure() { gUsed = measure(Sandbox::canonicalRoot()) + gReserved.load(); }

}  // namespace vor
