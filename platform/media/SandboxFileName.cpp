#include "platform/media/SandboxFileName.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/foundation/NSPath.h"

namespace vor {

Result<SandboxFileName> SandboxFileName::of(const std::string& path) {
  std::string p = nspath::standardizingPath(path);
  auto folder = SandboxFolder::open(nspath::deletingLastPathComponent(p), false);
  if (!folder) return folder.error();
  return SandboxFileName(std::move(*folder), nspath::lastPathComponent(p), p);
}

Result<void> SandboxFileName::remove() const {
  // A folder a page put at the name is not ours to take.
  struct stat st;
  if (::fstatat(folder_.fd(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) return {};
  return folder_.remove(name_);
}

}  // namespace vor
