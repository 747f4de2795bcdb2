/*
 * Wraps one POSIX file descriptor, turning each failed system call into an error built from errno,
 * the path and a flag for reading or writing. The three factories go through `open`, which hands
 * the descriptor to a handle that owns it until `close`, the destructor or a move takes it away. A
 * descriptor of -1 means closed, and the operations test for it before any system call. The offset
 * lives in the kernel, so reads, writes and seeks on one handle affect each other. Injected faults
 * are asked for before the real call, so a faulted operation leaves the file untouched.
 */
#include "platform/foundation/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/foundation/FileManager.h"

namespace vor {

Result<FileHandle> FileHandle::open(const std::string& path, int flags) {
  bool writing = (flags & O_ACCMODE) != O_RDONLY;
  if (int e = detail::injectedFileFault(writing ? FileOp::Write : FileOp::Read, path)) {
    return fileError(e, writing, path);
  }
  // Updating needs both directions: the check above covered only the write fault, so a read fault
  // is looked up here and reported as a reading error.
  if ((flags & O_ACCMODE) == O_RDWR) {
    if (int e = detail::injectedFileFault(FileOp::Read, path)) return fileError(e, false, path);
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fileError(errno, writing, path);
  // Opening a folder with O_RDONLY succeeds on POSIX, so it is caught here rather than at the
  // first read.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return fileError(EISDIR, writing, path);
  }
  return FileHandle(fd, path);
}

Result<FileHandle> FileHandle::forReadingAtPath(const std::string& path) { return open(path, O_RDONLY); }
Result<FileHandle> FileHandle::forWritingAtPath(const std::string& path) { return open(path, O_WRONLY); }
Result<FileHandle> FileHandle::forUpdatingAtPath(const std::string& path) { return open(path, O_RDWR); }

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  // Without this test, self-assignment would close the very descriptor it is about to keep.
  if (this != &other) {
    (void)close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

FileHandle::~FileHandle() { (void)close(); }

Result<std::string> FileHandle::readUpToLength(size_t length) {
  if (fd_ < 0) return fileError(EBADF, false, path_);
  if (int e = detail::injectedFileFault(FileOp::Read, path_)) return fileError(e, false, path_);
  std::string out;
  constexpr size_t kChunk = 64 * 1024;
  while (out.size() < length) {
    // Growing by at most 64 KiB per pass keeps a huge `length` from allocating more than the file
    // can fill. With 2 bytes left and a length of 100, the first pass trims `out` to 2, the second
    // reads 0 and ends the loop.
    size_t want = std::min(kChunk, length - out.size());
    size_t at = out.size();
    out.resize(at + want);
    ssize_t n = ::read(fd_, out.data() + at, want);
    if (n < 0 && errno == EINTR) {
      out.resize(at);
      continue;
    }
    if (n < 0) return fileError(errno, false, path_);
    out.resize(at + static_cast<size_t>(n));
    if (n == 0) break;
  }
  return out;
}

Result<std::string> FileHandle::readToEnd() {
  if (fd_ < 0) return fileError(EBADF, false, path_);
  std::string out;
  for (;;) {
    auto chunk = readUpToLength(64 * 1024);
    if (!chunk) return chunk.error();
    // A short chunk does not end the loop, only an empty one, so even a small file takes a second
    // call.
    if (chunk->empty()) return out;
    out += *chunk;
  }
}

Result<void> FileHandle::write(std::string_view data) {
  if (fd_ < 0) return fileError(EBADF, true, path_);
  if (int e = detail::injectedFileFault(FileOp::Write, path_)) return fileError(e, true, path_);
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError(errno, true, path_);
    // The kernel may accept only part of the data; the rest goes round again. An error after that
    // leaves the earlier part in the file and the offset past it.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<uint64_t> FileHandle::offset() const {
  if (fd_ < 0) return fileError(EBADF, false, path_);
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return fileError(errno, false, path_);
  return static_cast<uint64_t>(at);
}

Result<void> FileHandle::seekToOffset(uint64_t offset) {
  if (fd_ < 0) return fileError(EBADF, false, path_);
  // A larger value would turn negative in the cast to the signed off_t.
  if (offset > static_cast<uint64_t>(INT64_MAX)) return fileError(EINVAL, false, path_);
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fileError(errno, false, path_);
  return {};
}

Result<uint64_t> FileHandle::seekToEnd() {
  if (fd_ < 0) return fileError(EBADF, false, path_);
  off_t at = ::lseek(fd_, 0, SEEK_END);
  if (at < 0) return fileError(errno, false, path_);
  return static_cast<uint64_t>(at);
}

Result<void> FileHandle::truncateAtOffset(uint64_t size) {
  if (fd_ < 0) return fileError(EBADF, true, path_);
  if (size > static_cast<uint64_t>(INT64_MAX)) return fileError(EINVAL, true, path_);
  if (int e = detail::injectedFileFault(FileOp::Write, path_)) return fileError(e, true, path_);
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return fileError(errno, true, path_);
  // ftruncate leaves the offset where it was, so it is moved separately.
  if (::lseek(fd_, static_cast<off_t>(size), SEEK_SET) < 0) return fileError(errno, true, path_);
  return {};
}

Result<void> FileHandle::synchronize() {
  if (fd_ < 0) return fileError(EBADF, true, path_);
  if (int e = detail::injectedFileFault(FileOp::Write, path_)) return fileError(e, true, path_);
  if (::fsync(fd_) != 0) return fileError(errno, true, path_);
  return {};
}

Result<void> FileHandle::close() {
  if (fd_ < 0) return {};
  // The descriptor is forgotten before closing, so even a failed close is never repeated on a
  // number the system may have given to another file.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return fileError(errno, true, path_);
  return {};
}

}  // namespace vor
