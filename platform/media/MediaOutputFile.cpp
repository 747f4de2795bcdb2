/*
 * Writes a growing output file inside the sandbox and takes it back if it is never completed. A
 * path becomes a folder held open plus a name; create opens the file through that pair, append and
 * overwrite work on the descriptor, and close marks the file as kept. Destroying an object with a
 * valid descriptor and no close removes the file through the same pair.
 */
#include "platform/media/MediaOutputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/NSPath.h"

namespace vor {

Result<MediaOutputFile> MediaOutputFile::create(const std::string& path) {
  auto name = SandboxFileName::of(path);
  if (!name) return name.error();
  auto fd = name->open(O_WRONLY | O_CREAT | O_TRUNC);
  if (!fd) return fd.error();
  return MediaOutputFile(std::move(*name), std::move(*fd));
}

MediaOutputFile::~MediaOutputFile() {
  if (!fd_.valid() || closed_) return;
  fd_ = FileDescriptor();
  if (name_) (void)name_->remove();
}

// A moved-from optional still holds a value, so name_ cannot tell the old object's destructor to
// leave the file alone; that rests on its fd_ no longer being valid.
MediaOutputFile::MediaOutputFile(MediaOutputFile&& other) noexcept
    : name_(std::move(other.name_)), fd_(std::move(other.fd_)), size_(other.size_), closed_(other.closed_) {}

bool MediaOutputFile::append(std::string_view bytes) {
  if (!fd_.valid() || closed_ || detail::writeAll(fd_.get(), bytes, name_->path()) != 0) return false;
  // size_ grows only after the whole write succeeds, and it is the upper limit for overwrite.
  size_ += bytes.size();
  return true;
}

bool MediaOutputFile::overwrite(uint64_t offset, std::string_view bytes) {
  if (!fd_.valid() || closed_ || offset + bytes.size() > size_) return false;
  while (!bytes.empty()) {
    // pwrite leaves the descriptor's own offset where it was, so rewriting a header does not
    // disturb where later writes land.
    ssize_t n = ::pwrite(fd_.get(), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool MediaOutputFile::close() {
  if (!fd_.valid() || closed_) return false;
  closed_ = true;
  return ::close(fd_.release()) == 0;
}

Result<SandboxFileName> SandboxFileName::of(const std::string& path) {
  std::string p = nspath::standardizingPath(path);
  auto folder = SandboxFolder::open(nspath::deletingLastPathComponent(p), false);
  if (!folder) return folder.error();
  return SandboxFileName(std::move(*folder), nspath::lastPathComponent(p), p);
}

Result<FileDescriptor> SandboxFileName::open(int flags) const { return folder_.openFile(name_, flags); }

Result<void> SandboxFileName::remove() const {
  // unlinkat without AT_REMOVEDIR: a folder a page put at the name is not ours to take.
  if (::unlinkat(folder_.fd(), name_.c_str(), 0) != 0 && errno != ENOENT) return fileError(errno, true, path_);
  return {};
}

Result<void> removeSandboxFile(const std::string& path) {
  auto name = SandboxFileName::of(path);
  // If the parent folder is missing the file cannot exist either, so that counts as removed.
  if (!name) return name.error().code == NSFileNoSuchFileError ? Result<void>() : Result<void>(name.error());
  return name->remove();
}

}  // namespace vor
