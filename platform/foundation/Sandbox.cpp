#include "platform/foundation/Sandbox.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <mutex>
#include <utility>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/SandboxBudget.h"
#include "platform/foundation/SandboxFolder.h"

namespace vor {
namespace {

struct Root {
  std::string text;       // standardised, as set
  std::string canonical;  // links resolved
};

// Never destroyed: background work (a cache measured on a global queue) may still read
// the root while the process exits.
std::mutex& rootMutex() {
  static auto* m = new std::mutex;
  return *m;
}

Root& rootSlot() {
  static auto* root = new Root;
  return *root;
}

// The kernel's own file systems, where no folder can be made whatever the permissions.
const char* specialFileSystem(long type) {
  switch (type) {
    case PROC_SUPER_MAGIC: return "proc";
    case SYSFS_MAGIC: return "sysfs";
    case DEVPTS_SUPER_MAGIC: return "devpts";
    case CGROUP_SUPER_MAGIC: return "cgroup";
    case CGROUP2_SUPER_MAGIC: return "cgroup2";
    case DEBUGFS_MAGIC: return "debugfs";
    case TRACEFS_MAGIC: return "tracefs";
    case SECURITYFS_MAGIC: return "securityfs";
    case BPF_FS_MAGIC: return "bpf";
    default: return nullptr;
  }
}

// Why no root could be made at `root`: the nearest item above it that exists names the
// cause better than the last step's errno (mkdir in /proc says "no such file").
Error whyNotMade(const std::string& root, const Error& failure) {
  std::string at = root;
  struct stat st;
  while (at != "/" && ::stat(at.c_str(), &st) != 0) at = nspath::deletingLastPathComponent(at);
  const std::string quoted = "\u201c" + at + "\u201d";
  if (::stat(at.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    return Error{failure.code, quoted + " is a file, not a folder."};
  }
  struct statfs info;
  if (::statfs(at.c_str(), &info) == 0) {
    if (const char* name = specialFileSystem(static_cast<long>(info.f_type))) {
      return Error{failure.code, quoted + " is in the " + name +
                                     " file system, the kernel's view of the system, where no folder can be "
                                     "made; choose a folder on a disk."};
    }
  }
  return failure;
}

std::string under(std::string_view sub) {
  std::string root = Sandbox::root();
  return root.empty() ? root : nspath::appendingPathComponent(root, sub);
}

}  // namespace

Result<void> Sandbox::setRoot(const std::string& dir) {
  if (dir.empty() || dir[0] != '/') {
    return Result<void>::failure(NSFileWriteInvalidFileNameError, "The sandbox root must be an absolute path.");
  }
  std::string root = nspath::standardizingPath(dir);
  // The root may lie below links (the user's choice); below it nothing may be one.
  auto made = FileManager::defaultManager().createDirectory(root, true);
  if (!made) return whyNotMade(root, made.error());
  Root previous;
  {
    std::lock_guard lock(rootMutex());
    previous = std::exchange(rootSlot(), Root{root, nspath::canonicalPath(root)});
  }
  for (const char* sub : {"Documents", "Library", "Library/Caches", "tmp"}) {
    auto folder = SandboxFolder::open(nspath::appendingPathComponent(root, sub), true);
    if (!folder) {
      std::lock_guard lock(rootMutex());
      rootSlot() = std::move(previous);
      return folder.error();
    }
  }
  SandboxBudget::remeasure();
  return {};
}

void Sandbox::restoreRootForTesting(const std::string& root) {
  Root r;
  if (!root.empty()) r = Root{nspath::standardizingPath(root), nspath::canonicalPath(root)};
  {
    std::lock_guard lock(rootMutex());
    rootSlot() = std::move(r);
  }
  SandboxBudget::remeasure();
}

std::string Sandbox::root() {
  std::lock_guard lock(rootMutex());
  return rootSlot().text;
}

std::string Sandbox::canonicalRoot() {
  std::lock_guard lock(rootMutex());
  return rootSlot().canonical;
}

std::string Sandbox::documents() { return under("Documents"); }
std::string Sandbox::library() { return under("Library"); }
std::string Sandbox::caches() { return under("Library/Caches"); }
std::string Sandbox::tmp() { return under("tmp"); }

std::string NSHomeDirectory() { return Sandbox::home(); }
std::string NSTemporaryDirectory() {
  std::string tmp = Sandbox::tmp();
  return tmp.empty() ? tmp : tmp + "/";
}

}  // namespace vor
