// A media file being written in the sandbox as it grows (a recording, a conversion):
// opened through the sandbox (SandboxFolder.h: nothing outside it, no link on the way or
// at the file), appended to, its header written again in place, closed. A file that
// goes without `close` is removed: a half-written file is never left behind.
//
// Threads: any; one thread at a time per file. Every call blocks on the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/SandboxFolder.h"
#include "runtime/Result.h"

namespace vor {

// A file's name in a real sandbox folder, the folder held open from the start (no link
// on the way), so the file can be removed later whatever the sandbox's settings and the
// path's folders have become by then.
class SandboxFileName {
 public:
  static Result<SandboxFileName> of(const std::string& path);
  const std::string& path() const { return path_; }
  // SandboxFolder::openFile of the name.
  Result<FileDescriptor> open(int flags) const;
  // The file or a link at the name (never followed); a folder there is left. A missing
  // file is success.
  Result<void> remove() const;

 private:
  SandboxFileName(SandboxFolder folder, std::string name, std::string path)
      : folder_(std::move(folder)), name_(std::move(name)), path_(std::move(path)) {}
  SandboxFolder folder_;
  std::string name_;
  std::string path_;
};

class MediaOutputFile {
 public:
  // Created empty (an existing file is emptied).
  static Result<MediaOutputFile> create(const std::string& path);
  ~MediaOutputFile();
  MediaOutputFile(MediaOutputFile&& other) noexcept;
  MediaOutputFile& operator=(MediaOutputFile&&) = delete;

  const std::string& path() const { return name_->path(); }
  uint64_t size() const { return size_; }
  bool append(std::string_view bytes);
  // Bytes already written, written again; nothing grows.
  bool overwrite(uint64_t offset, std::string_view bytes);
  // The file is complete and stays.
  bool close();

 private:
  MediaOutputFile(SandboxFileName name, FileDescriptor fd) : name_(std::move(name)), fd_(std::move(fd)) {}
  std::optional<SandboxFileName> name_;
  FileDescriptor fd_;
  uint64_t size_ = 0;
  bool closed_ = false;
};

// SandboxFileName::of(path).remove().
Result<void> removeSandboxFile(const std::string& path);

}  // namespace vor
