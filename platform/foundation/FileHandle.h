// An open file, like the platform's file handle: reading, writing or updating an
// existing file at a moving offset. Opening never creates a file (create it first with
// FileManager::createFile) and never truncates it.
//
// Errors carry the file manager's codes: failures to open or read use the reading
// column of its table, writes, truncation and syncing the writing one. Any use after
// close fails (reading 256, writing 512).
//
// Ownership and threads: move-only; the destructor closes. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/Result.h"

namespace vor {

class FileHandle {
 public:
  static Result<FileHandle> forReadingAtPath(const std::string& path);
  static Result<FileHandle> forWritingAtPath(const std::string& path);
  static Result<FileHandle> forUpdatingAtPath(const std::string& path);

  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  // Up to `length` bytes; fewer only at the end of the file (empty there).
  Result<std::string> readUpToLength(size_t length);
  Result<std::string> readToEnd();
  // Writes everything at the offset, moving it past the bytes written.
  Result<void> write(std::string_view data);
  Result<uint64_t> offset() const;
  Result<void> seekToOffset(uint64_t offset);
  // Returns the new offset, the file's size.
  Result<uint64_t> seekToEnd();
  // Cuts or extends (with zeros) the file to `size` and moves the offset there.
  Result<void> truncateAtOffset(uint64_t size);
  Result<void> synchronize();
  // Closing twice is harmless.
  Result<void> close();

  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  FileHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  static Result<FileHandle> open(const std::string& path, int flags);

  int fd_ = -1;
  std::string path_;
};

}  // namespace vor
