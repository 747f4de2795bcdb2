// The platform's file manager, on the real file system, with its refusal rules and
// its error codes (NSCocoaErrorDomain codes in Error::code, a readable text in
// Error::message; NSError::fromError makes the platform object).
//
// Refusals, like the platform:
// - copyItem and moveItem refuse an existing destination (516), including a dangling
//   link; they never merge or overwrite.
// - removeItem takes a folder with everything in it; links are removed, never followed.
// - createDirectory without intermediates refuses an existing item (516); with them an
//   existing folder is success and an existing file is 516.
// - createFile replaces an existing file, atomically (a temporary file renamed over it).
// - A failed file copy removes its partial destination; a folder copy or removal that
//   fails partway leaves what it already did.
//
// errno → code. An operation reads (attributes, listing, contents, the source of a
// copy) or writes (create, write, remove, move, the destination of a copy):
//
//   errno                 reading   writing
//   ENOENT, ENOTDIR       260       4
//   EACCES, EPERM         257       513
//   ENAMETOOLONG          258       514
//   EFBIG                 263       640
//   EOVERFLOW             263       512
//   ENOSPC, EDQUOT        256       640
//   EEXIST, ENOTEMPTY     256       516
//   EROFS                 256       642
//   anything else         256       512
//
// Also: a missing item to remove or move is 4; contentsOfDirectory of a non-folder
// is 256; contentsAtPath beyond its read limit is 263.
//
// Fault injection (tests run as root, where permissions never refuse): a fault makes
// every primitive of the given kind on exactly that path (standardised text) fail
// with the given errno, until cleared. Folder operations check each item they touch,
// so a fault on a child makes a recursive copy or removal fail partway.
//
// Threads: every method may be called from any thread; the manager keeps no state
// besides the fault table, which is locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/NSError.h"
#include "runtime/Result.h"

namespace vor {

// The primitive a fault applies to.
enum class FileOp {
  Stat,             // looking an item up (exists, attributes, the checks before a change)
  Read,             // opening or reading a file's contents
  Write,            // creating, opening for writing, writing, truncating, syncing a file
  CreateDirectory,  // making one folder
  List,             // reading a folder's entries
  Remove,           // unlinking a file or an empty folder
  Move,             // renaming
};

struct FileAttributes {
  enum class Type { Regular, Directory, SymbolicLink, Other };
  Type type = Type::Other;
  uint64_t size = 0;
  std::chrono::system_clock::time_point modificationDate;
  uint32_t posixPermissions = 0;
};

class FileManager {
 public:
  static FileManager& defaultManager();

  // Follows links: a dangling link does not exist. A Stat fault answers false.
  bool fileExists(const std::string& path) const;
  bool fileExists(const std::string& path, bool& isDirectory) const;
  // Of the item itself (a link is not followed).
  Result<FileAttributes> attributesOfItem(const std::string& path) const;
  Result<void> createDirectory(const std::string& path, bool withIntermediates) const;
  Result<void> createFile(const std::string& path, std::string_view contents) const;
  // The whole file; a file larger than `limit` bytes fails with 263.
  Result<std::string> contentsAtPath(const std::string& path,
                                     std::optional<uint64_t> limit = std::nullopt) const;
  // Names without "." and "..", sorted.
  Result<std::vector<std::string>> contentsOfDirectory(const std::string& path) const;
  // Folders are copied with their contents; links are copied as links.
  Result<void> copyItem(const std::string& source, const std::string& destination) const;
  // A rename; across file systems a copy followed by removal of the source.
  Result<void> moveItem(const std::string& source, const std::string& destination) const;
  Result<void> removeItem(const std::string& path) const;

  static void injectFaultForTesting(FileOp op, const std::string& path, int error);
  static void clearFaultsForTesting();
};

// The error value for an errno met while reading or writing `path`, per the table above.
Error fileError(int error, bool writing, std::string_view path);

namespace detail {
// The injected errno for `op` on `path`, or 0. Used by every file primitive of this
// layer (the file handle and file digests too).
int injectedFileFault(FileOp op, std::string_view path);
// Writes all of `data` to `fd` (an injected write fault for `path` first); an errno or 0.
int writeAll(int fd, std::string_view data, const std::string& path);
// Reads `fd` to its end into `out` (an injected read fault for `path` first); an errno,
// EFBIG once `out` passes `limit`, or 0.
int readAll(int fd, std::string& out, const std::string& path, std::optional<uint64_t> limit);
}  // namespace detail

}  // namespace vor
