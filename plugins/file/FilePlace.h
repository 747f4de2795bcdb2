// One item that a page names by a sandbox path, reached through its folder without
// following links.
//
// The file plugin's gates judge a path by its canonical form; what it then opens,
// lists, copies, moves or removes must be the place the gate judged, even when a link
// is planted or swapped in afterwards. So a place in the sandbox is reached by the
// sandbox's no-follow walk (SandboxFolder.h) to the item's folder, and every step
// after it works relative to that folder (openat, fstatat, renameat, unlinkat with
// O_NOFOLLOW / AT_SYMLINK_NOFOLLOW): a link on the way is a refusal
// (`kSandboxRefusedError`), and a link that is the item itself is an item like others
// (listed, removed, copied as a link), never followed. The application's own files
// ("_www", outside the sandbox and never written) are opened by path, for reading only.
//
// Writing goes through the sandbox's door (SandboxFolder.h, SandboxWriter.h): every
// byte is charged to the disk budget.
//
// Errors carry the file layer's platform codes (FileManager.h), with its fault
// injection on the same primitives, so tests reach the failure answers as root.
//
// Threads: any thread; a place holds a descriptor of its folder and is used by one
// thread at a time. Every call blocks on the disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/SandboxWriter.h"
#include "runtime/Result.h"

namespace vor {

class FilePlace {
 public:
  enum class Kind { Missing, File, Directory, Link, Other };

  // `path` is absolute; it is standardised. With `createFolders` the folders on the way
  // to the item are made (in the sandbox only).
  static Result<FilePlace> open(const std::string& path, bool createFolders = false);

  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  bool inSandbox() const { return sandbox_.has_value(); }

  // What is there; a link is `Link`, not what it points at.
  Kind kind() const;
  bool exists() const { return kind() != Kind::Missing; }
  bool isDirectory() const { return kind() == Kind::Directory; }

  // The item itself (lstat).
  Result<FileAttributes> attributes() const;

  // A regular file (never through a link), for reading (writing: `openWriter`); `flags`
  // as for open(2), O_NOFOLLOW added.
  Result<FileDescriptor> openFile(int flags, mode_t mode = 0644) const;
  // The entries of the folder at this place, unsorted as the system lists them, each
  // with its kind (links not followed).
  Result<std::vector<std::pair<std::string, Kind>>> list() const;

  // --- changes (sandbox only; elsewhere `kSandboxRefusedError`) ---------------------
  // Makes the folder here (an existing folder is success; a file here is 516).
  Result<void> createDirectory() const;
  // Creates an empty file here; an existing regular file is kept as it is.
  Result<void> createFile() const;
  // A writer on the file here (SandboxWriter.h: charged to the disk budget).
  Result<SandboxWriter> openWriter(SandboxWriter::Mode mode) const;
  // Removes the item with everything in it; a missing item is 4.
  Result<void> remove() const;
  // Removes everything inside the folder here; the folder stays.
  Result<void> removeContents() const;

  // Copies the item (a folder with its contents; links as links) to `to`, which must
  // not exist (516), through the sandbox's door. A failed file copy removes its partial
  // destination; a folder copy that fails partway leaves what it did, but one the disk
  // budget stops (640) is removed whole.
  static Result<void> copy(const FilePlace& from, const FilePlace& to);
  // Renames the item to `to`. `replace`: an existing file (or, for a folder, an empty
  // folder) at `to` is replaced in one step, so a failure leaves it as it was;
  // otherwise an existing `to` is 516. Across file systems: a copy beside `to`,
  // renamed over it, then the source removed.
  static Result<void> move(const FilePlace& from, const FilePlace& to, bool replace);

 private:
  FilePlace(std::string path, std::string name) : path_(std::move(path)), name_(std::move(name)) {}
  int folderFd() const { return sandbox_ ? sandbox_->fd() : plain_.get(); }
  Result<void> writable() const;

  std::string path_;
  std::string name_;
  std::optional<SandboxFolder> sandbox_;
  FileDescriptor plain_;
};

}  // namespace vor
