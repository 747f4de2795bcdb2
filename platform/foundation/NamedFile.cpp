/*
 * Opens a file by path, lets only regular files through, and reads one whole up to a cap.
 * `openNamedFile` takes one of two routes, depending on whether the standardized path lies in the
 * sandbox, and both end in the same check on the descriptor. `readNamedFile` starts from that
 * descriptor and does not open the path again.
 */
#include "platform/foundation/NamedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/Sandbox.h"

namespace vor {
namespace {

Error refused(std::string_view path, std::string_view why) {
  return Error{kSandboxRefusedError, "\u201c" + std::string(path) + "\u201d " + std::string(why)};
}

}  // namespace

Result<FileDescriptor> openNamedFile(std::string_view path) {
  const std::string p = nspath::standardizingPath(path);
  FileDescriptor fd;
  const std::string root = Sandbox::root();
  // A path under either spelling of the root goes through `SandboxFolder`; with an empty root,
  // every path takes the plain open below.
  if (!root.empty() && (nspath::isInside(p, root) || nspath::isInside(p, Sandbox::canonicalRoot()))) {
    auto opened = SandboxFolder::openPath(p, O_RDONLY | O_NONBLOCK);
    if (!opened) return opened.error();
    fd = std::move(*opened);
  } else {
    // O_NOFOLLOW makes the open fail with ELOOP when the last component is a link.
    int raw = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (raw < 0) {
      if (errno == ELOOP) return refused(p, "is a symbolic link.");
      // A FIFO with no writer opens at once non-blocking; a device may refuse.
      struct stat st {};
      // Only picks a clearer error: a socket, for instance, fails to open with ENXIO. `lstat`
      // looks at the name itself, not at a link's target.
      if (::lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refused(p, "is not a regular file.");
      return fileError(errno, false, p);
    }
    fd = FileDescriptor(raw);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fileError(errno, false, p);
  if (!S_ISREG(st.st_mode)) return refused(p, "is not a regular file.");
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

Result<std::string> readNamedFile(std::string_view path, uint64_t maxBytes) {
  auto fd = openNamedFile(path);
  if (!fd) return fd.error();
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return fileError(errno, false, path);
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    return refused(path, "holds " + std::to_string(st.st_size) + " bytes, more than the " +
                             std::to_string(maxBytes) + " read of such a file.");
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd->get(), buf, sizeof buf);
    // A signal interrupted the read before any data came, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError(errno, false, path);
    if (n == 0) break;
    // A file that grows while it is read stops at the cap all the same.
    if (bytes.size() + static_cast<size_t>(n) > maxBytes) {
      return refused(path, "grew past the " + std::to_string(maxBytes) + " bytes read of such a file.");
    }
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

std::string openedFileName(const FileDescriptor& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

}  // namespace vor
