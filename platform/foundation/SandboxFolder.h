// A real folder of the sandbox, and its files, reached without following links: the
// door for opening, reading and writing in the sandbox.
//
// The core writes and removes only in its own folders of the sandbox (documents,
// downloads, data, log, caches, preferences, tmp). A link planted at one of them, or at
// a folder on the way, or at a file the core writes, would lead a write or a removal
// outside; and a check of the path text before its use can be raced. So `open` walks
// from the sandbox's canonical root (Sandbox.h) one component at a time with
// openat(O_NOFOLLOW | O_DIRECTORY), and everything else works relative to the folder
// it reached (openat, unlinkat, renameat), never by path text: nothing on the way can
// be a link, not even one swapped in after a check. Files are opened with O_NOFOLLOW
// and must be regular files.
//
// Writing goes only through this door: `create`, `write`, `append`, `copy` and
// `rename` below, and SandboxWriter (SandboxWriter.h) for a file written as it grows.
// Each charges the sandbox's disk budget (SandboxBudget.h) before it writes, and a
// write past the budget fails with NSFileWriteOutOfSpaceError ("no space: ...")
// leaving nothing half-written; `remove`, `removeContents` and a rename over a file
// give their bytes back.
//
// Links inside a folder are items like others: `remove` and `removeContents` unlink
// them and never follow them.
//
// Refusals: a path outside the sandbox, no sandbox root set, a link on the way or at
// the file, or a file that is not a regular file give `kSandboxRefusedError` with a
// message that names the item; other failures give the file layer's codes
// (FileManager.h; a file where a folder is needed is 516, as when making a folder).
//
// Threads: any thread; a SandboxFolder is a descriptor, not shared state (use one per
// thread or lock around it); the budget is shared and safe from any thread. Every call
// blocks on the disk.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/NSError.h"
#include "runtime/Result.h"

namespace vor {

// The platform's "no permission" answer to a write the sandbox forbids.
inline constexpr int kSandboxRefusedError = NSFileWriteNoPermissionError;

// An owned descriptor, closed when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

class SandboxFolder {
 public:
  // The folder at `path`: the sandbox root or below it, absolute, as given to the
  // sandbox or in its canonical form. With `create`, missing folders are made (0755).
  static Result<SandboxFolder> open(std::string_view path, bool create);
  // Whether `path` is a real folder of the sandbox (nothing is made).
  static bool isRealFolder(std::string_view path);

  // The file `path` of a real sandbox folder (its folder made when `flags` hold
  // O_CREAT); O_NOFOLLOW and O_CLOEXEC are added.
  static Result<FileDescriptor> openPath(std::string_view path, int flags, mode_t mode = 0644);
  // `data` as the whole file at the sandbox path `path` (see `write`); its folders are
  // made when missing.
  static Result<void> writePath(std::string_view path, std::string_view data);
  // The item at the sandbox path `path` (see `remove`).
  static Result<void> removePath(std::string_view path);

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

  // `name` is one component ("a.txt"; never "..", "." or a name holding "/").
  Result<FileDescriptor> openFile(std::string_view name, int flags, mode_t mode = 0644) const;
  // A folder inside this one (made when missing and `create`).
  Result<SandboxFolder> openFolder(std::string_view name, bool create) const;
  // Names without "." and "..", sorted.
  Result<std::vector<std::string>> names() const;
  // Whether `name` is there (a link counts, not followed).
  bool contains(std::string_view name) const;
  // The item `name`: a file or link is unlinked, a folder removed with everything in it.
  // A missing item is success.
  Result<void> remove(std::string_view name) const;
  // Everything inside the folder; the folder stays.
  Result<void> removeContents() const;
  // The whole file `name`; nothing when it is missing. Larger than `limit`: 263.
  Result<std::optional<std::string>> read(std::string_view name, uint64_t limit) const;

  // --- writing (charged; see above) -------------------------------------------------
  // A new file `name` holding `data`; an existing item is 516.
  Result<void> create(std::string_view name, std::string_view data = {}) const;
  // `name` holding `data`, whole or not at all: a new file beside it, flushed, renamed
  // over it, then the folder flushed.
  Result<void> write(std::string_view name, std::string_view data) const;
  Result<void> writeAtomically(std::string_view name, std::string_view data) const { return write(name, data); }
  // `data` added at the end of `name` (made when missing).
  Result<void> append(std::string_view name, std::string_view data) const;
  // A new file `name` with the bytes of the regular file open for reading at `source`
  // (from its start); an existing item is 516. Charged at once for the source's size; a
  // failed copy leaves nothing.
  Result<void> copy(int source, std::string_view name) const;
  // The same from the regular file at `sourcePath` (any readable place: the caller's
  // read gate judged it; a link there is refused).
  Result<void> copy(std::string_view sourcePath, std::string_view name) const;
  // Renames within the folder; a file at `to` is replaced.
  Result<void> rename(std::string_view from, std::string_view to) const;
  // Moves `from` to `to` in `folder`; with `replace` a file (or an empty folder) there
  // is replaced in one step, otherwise an existing `to` is 516.
  Result<void> rename(std::string_view from, const SandboxFolder& folder, std::string_view to, bool replace) const;

 private:
  friend class SandboxWriter;
  SandboxFolder(std::string path, FileDescriptor fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  static bool plainName(std::string_view name);
  // Opens `name` with any flags (the writer's way in).
  Result<FileDescriptor> openForWriting(std::string_view name, int flags, mode_t mode = 0644) const;

  std::string path_;
  FileDescriptor fd_;
};

}  // namespace vor
