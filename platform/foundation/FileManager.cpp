/*
 * Carries out file operations with POSIX calls whose errno values travel up as plain ints and
 * become an Error once the path and the direction, reading or writing, are known. Helpers such as
 * statItem and openFile ask injectedFileFault before the system call, so an injected fault takes
 * the same route as a real failure. Public methods make their checks first, then pass whole trees
 * to the recursive copyTree and removeTree together with the stat result already obtained. The
 * state shared between calls is the fault table, guarded by a mutex, and an atomic flag that tells
 * whether it has entries.
 */
#include "platform/foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/foundation/NSPath.h"

namespace vor {
namespace {

struct Fault {
  FileOp op;
  std::string path;
  int error;
};

// The mutex and the table are function-local statics, so they are built on first use and work even
// when called during static initialisation elsewhere.
std::mutex& faultMutex() {
  static std::mutex m;
  return m;
}
std::vector<Fault>& faultTable() {
  static std::vector<Fault> t;
  return t;
}
// Lets injectedFileFault return without taking the lock when no fault is set. It is written only
// while faultMutex is held, which keeps it in step with the table.
std::atomic<bool> gAnyFault{false};

// With `follow` a link is reported as its target, without it as the link itself. Callers that
// copy, move or remove pass false, so that they act on the link.
int statItem(const std::string& path, struct stat& st, bool follow) {
  if (int e = detail::injectedFileFault(FileOp::Stat, path)) return e;
  return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0 ? 0 : errno;
}

// Returns the descriptor, or -errno.
int openFile(const std::string& path, int flags, mode_t mode = 0) {
  // O_RDWR counts as writing here, because anything but O_RDONLY maps to FileOp::Write.
  FileOp op = (flags & O_ACCMODE) == O_RDONLY ? FileOp::Read : FileOp::Write;
  if (int e = detail::injectedFileFault(op, path)) return -e;
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from being inherited by a program started through exec.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd < 0 ? -errno : fd;
}


int makeDirectory(const std::string& path, mode_t mode) {
  if (int e = detail::injectedFileFault(FileOp::CreateDirectory, path)) return e;
  return ::mkdir(path.c_str(), mode) == 0 ? 0 : errno;
}

int listDirectory(const std::string& path, std::vector<std::string>& names) {
  if (int e = detail::injectedFileFault(FileOp::List, path)) return e;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return errno;
  // readdir returns null both at the end and on failure, and only errno tells them apart, so it
  // must be zero before the loop.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // Saved before closedir, which may change errno.
  int err = errno;
  ::closedir(dir);
  // A fixed order makes the tree walks repeatable: which items are already done when a copy or
  // removal fails partway doesn't depend on the file system.
  std::sort(names.begin(), names.end());
  return err;
}

// rmdir takes only an empty folder, so removeTree must clear the contents before it calls this.
int removeOne(const std::string& path, bool directory) {
  if (int e = detail::injectedFileFault(FileOp::Remove, path)) return e;
  return (directory ? ::rmdir(path.c_str()) : ::unlink(path.c_str())) == 0 ? 0 : errno;
}

// The kernel checks for the destination and renames in one step, so an item that appears there
// after moveItem's own check yields EEXIST instead of being replaced. A Move fault on either end
// makes it fail.
int renameNoReplace(const std::string& from, const std::string& to) {
  if (int e = detail::injectedFileFault(FileOp::Move, from)) return e;
  if (int e = detail::injectedFileFault(FileOp::Move, to)) return e;
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
}

void closeQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

std::string quoted(std::string_view path) {
  return "\u201c" + nspath::lastPathComponent(path) + "\u201d";
}

Result<void> copyFile(const std::string& from, const std::string& to, const struct stat& st) {
  int in = openFile(from, O_RDONLY);
  if (in < 0) return fileError(-in, false, from);
  // O_EXCL fails if the name has been taken since the caller's check. It also means that the
  // unlink on failure below concerns a file created here. The umask still narrows the mode: 0666
  // under umask 022 gives 0644.
  int out = openFile(to, O_WRONLY | O_CREAT | O_EXCL, st.st_mode & 07777);
  if (out < 0) {
    closeQuietly(in);
    return fileError(-out, true, to);
  }
  Error failure;
  bool failed = false;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = fileError(errno, false, from);
      failed = true;
      break;
    }
    if (n == 0) break;
    if (int e = detail::writeAll(out, std::string_view(buf, static_cast<size_t>(n)), to)) {
      failure = fileError(e, true, to);
      failed = true;
      break;
    }
  }
  // The times are set after the last write, since a later write would move the modification time
  // again.
  if (!failed) {
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
  }
  closeQuietly(in);
  // close can report a write error that was delayed until now, so it counts as a failed copy. An
  // earlier failure is kept, being the first cause.
  if (::close(out) != 0 && !failed) {
    failure = fileError(errno, true, to);
    failed = true;
  }
  if (failed) {
    ::unlink(to.c_str());
    return failure;
  }
  return {};
}

// `st` must describe `from` itself, not a link's target, or links would be copied as the things
// they point to. The first failure ends the whole walk and is returned unchanged through each
// level.
Result<void> copyTree(const std::string& from, const std::string& to, const struct stat& st) {
  if (S_ISREG(st.st_mode)) return copyFile(from, to, st);
  if (S_ISLNK(st.st_mode)) {
    if (int e = detail::injectedFileFault(FileOp::Read, from)) return fileError(e, false, from);
    std::string target(4096, '\0');
    // readlink adds no terminator, so the string is cut to the returned length before use.
    ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
    if (n < 0) return fileError(errno, false, from);
    target.resize(static_cast<size_t>(n));
    if (int e = detail::injectedFileFault(FileOp::Write, to)) return fileError(e, true, to);
    if (::symlink(target.c_str(), to.c_str()) != 0) return fileError(errno, true, to);
    return {};
  }
  // Sockets, pipes and devices end here and are reported with the read code 256.
  if (!S_ISDIR(st.st_mode)) return fileError(ENOTSUP, false, from);
  // Owner access is added so that the children can be created inside: a source folder of mode 0555
  // is made with 0755.
  if (int e = makeDirectory(to, (st.st_mode & 07777) | S_IRWXU)) return fileError(e, true, to);
  std::vector<std::string> names;
  if (int e = listDirectory(from, names)) return fileError(e, false, from);
  for (const auto& name : names) {
    std::string childFrom = nspath::appendingPathComponent(from, name);
    struct stat childSt;
    if (int e = statItem(childFrom, childSt, false)) return fileError(e, false, childFrom);
    auto copied = copyTree(childFrom, nspath::appendingPathComponent(to, name), childSt);
    if (!copied) return copied;
  }
  return {};
}

// Removes children before their folder. Errors are reported as writing even for the listing and
// the lookups, so a missing item gives 4 and not 260.
Result<void> removeTree(const std::string& path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> names;
    if (int e = listDirectory(path, names)) return fileError(e, true, path);
    for (const auto& name : names) {
      std::string child = nspath::appendingPathComponent(path, name);
      struct stat childSt;
      if (int e = statItem(child, childSt, false)) {
        if (e == ENOENT) continue;  // gone meanwhile
        return fileError(e, true, child);
      }
      auto removed = removeTree(child, childSt);
      if (!removed) return removed;
    }
  }
  if (int e = removeOne(path, S_ISDIR(st.st_mode))) return fileError(e, true, path);
  return {};
}

bool destinationInsideSource(const std::string& source, const std::string& destination) {
  return nspath::isInside(nspath::canonicalPath(destination), nspath::canonicalPath(source));
}

}  // namespace

namespace detail {
int injectedFileFault(FileOp op, std::string_view path) {
  if (!gAnyFault.load(std::memory_order_acquire)) return 0;
  // injectFaultForTesting stores its paths in the same standardised form. Without this step, two
  // spellings of one path would not match.
  std::string key = nspath::standardizingPath(path);
  std::lock_guard lock(faultMutex());
  // The first match wins, so a second fault for the same operation and path has no effect until
  // the table is cleared.
  for (const auto& f : faultTable()) {
    if (f.op == op && f.path == key) return f.error;
  }
  return 0;
}
}  // namespace detail

// Works in two steps: errno and direction select the code, then the code alone selects the text.
// ENOSPC while reading becomes 256 and so reads "couldn’t be opened", while the same errno when
// writing becomes 640 and speaks of space.
Error fileError(int error, bool writing, std::string_view path) {
  int code;
  switch (error) {
    case ENOENT:
    case ENOTDIR: code = writing ? NSFileNoSuchFileError : NSFileReadNoSuchFileError; break;
    case EACCES:
    case EPERM: code = writing ? NSFileWriteNoPermissionError : NSFileReadNoPermissionError; break;
    case ENAMETOOLONG: code = writing ? NSFileWriteInvalidFileNameError : NSFileReadInvalidFileNameError; break;
    case EFBIG: code = writing ? NSFileWriteOutOfSpaceError : NSFileReadTooLargeError; break;
    case EOVERFLOW: code = writing ? NSFileWriteUnknownError : NSFileReadTooLargeError; break;
    case ENOSPC:
    case EDQUOT: code = writing ? NSFileWriteOutOfSpaceError : NSFileReadUnknownError; break;
    case EEXIST:
    case ENOTEMPTY: code = writing ? NSFileWriteFileExistsError : NSFileReadUnknownError; break;
    case EROFS: code = writing ? NSFileWriteVolumeReadOnlyError : NSFileReadUnknownError; break;
    default: code = writing ? NSFileWriteUnknownError : NSFileReadUnknownError; break;
  }
  std::string name = quoted(path);
  std::string text;
  switch (code) {
    case NSFileNoSuchFileError: text = "The file " + name + " doesn\u2019t exist."; break;
    case NSFileReadNoSuchFileError:
      text = "The file " + name + " couldn\u2019t be opened because there is no such file.";
      break;
    case NSFileReadNoPermissionError:
      text = "The file " + name + " couldn\u2019t be opened because you don\u2019t have permission to view it.";
      break;
    case NSFileReadInvalidFileNameError:
    case NSFileWriteInvalidFileNameError: text = "The file name " + name + " is invalid."; break;
    case NSFileReadTooLargeError:
      text = "The file " + name + " couldn\u2019t be opened because it is too large.";
      break;
    case NSFileReadUnknownError: text = "The file " + name + " couldn\u2019t be opened."; break;
    case NSFileWriteNoPermissionError:
      text = "You don\u2019t have permission to save the file " + name + ".";
      break;
    case NSFileWriteFileExistsError:
      text = "The file " + name + " couldn\u2019t be saved because a file with the same name already exists.";
      break;
    case NSFileWriteOutOfSpaceError:
      text = "The file " + name + " couldn\u2019t be saved because there isn\u2019t enough space.";
      break;
    case NSFileWriteVolumeReadOnlyError:
      text = "The file " + name + " couldn\u2019t be saved because the volume is read only.";
      break;
    default: text = "The file " + name + " couldn\u2019t be saved."; break;
  }
  return Error{code, std::move(text)};
}

FileManager& FileManager::defaultManager() {
  static FileManager manager;
  return manager;
}

bool FileManager::fileExists(const std::string& path) const {
  bool isDirectory;
  return fileExists(path, isDirectory);
}

bool FileManager::fileExists(const std::string& path, bool& isDirectory) const {
  struct stat st;
  // Set before the lookup, so the caller's variable has a definite value even when the answer is
  // false.
  isDirectory = false;
  if (path.empty() || statItem(path, st, true) != 0) return false;
  isDirectory = S_ISDIR(st.st_mode);
  return true;
}

Result<FileAttributes> FileManager::attributesOfItem(const std::string& path) const {
  struct stat st;
  if (int e = statItem(path, st, false)) return fileError(e, false, path);
  FileAttributes attrs;
  attrs.type = S_ISREG(st.st_mode)   ? FileAttributes::Type::Regular
               : S_ISDIR(st.st_mode) ? FileAttributes::Type::Directory
               : S_ISLNK(st.st_mode) ? FileAttributes::Type::SymbolicLink
                                     : FileAttributes::Type::Other;
  attrs.size = static_cast<uint64_t>(st.st_size);
  // Seconds and nanoseconds are added first and then cut to the clock's own resolution, so the
  // fraction survives: 1700000000 s and 500000000 ns give 1700000000.5 s.
  attrs.modificationDate = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  attrs.posixPermissions = st.st_mode & 07777;
  return attrs;
}

Result<void> FileManager::createDirectory(const std::string& path, bool withIntermediates) const {
  if (path.empty()) return fileError(ENOENT, true, path);
  if (!withIntermediates) {
    if (int e = makeDirectory(path, 0755)) return fileError(e, true, path);
    return {};
  }
  std::string sofar;
  // Each pass extends `sofar` by one component, so a parent is in place before its child is made.
  // The lookup follows links, which lets a link to a folder serve as an intermediate.
  for (const auto& part : nspath::pathComponents(path)) {
    sofar = sofar.empty() ? part : nspath::appendingPathComponent(sofar, part);
    struct stat st;
    int e = statItem(sofar, st, true);
    if (e == 0) {
      if (!S_ISDIR(st.st_mode)) return fileError(EEXIST, true, sofar);
      continue;
    }
    if (e != ENOENT) return fileError(e, true, sofar);
    e = makeDirectory(sofar, 0755);
    // A dangling link also gets here: stat reports ENOENT, mkdir reports EEXIST, and the second
    // stat fails, so the result is 516.
    if (e == EEXIST && ::stat(sofar.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;  // made meanwhile
    if (e) return fileError(e, true, sofar);
  }
  return {};
}

Result<void> FileManager::createFile(const std::string& path, std::string_view contents) const {
  if (path.empty()) return fileError(ENOENT, true, path);
  // Asked for the caller's path before the temporary file exists, so a Write fault leaves nothing
  // to tidy up.
  if (int e = detail::injectedFileFault(FileOp::Write, path)) return fileError(e, true, path);
  std::string folder = nspath::deletingLastPathComponent(path);
  // Built by appending: a literal joined to a temporary with `+` makes GCC's optimiser
  // report a false overlap (-Wrestrict).
  std::string hidden = ".";
  hidden += nspath::lastPathComponent(path);
  hidden += ".XXXXXX";
  // The temporary file sits in the target's own folder because rename works only within one file
  // system. For "/d/f.txt" the template is "/d/.f.txt.XXXXXX", and mkostemp overwrites the X's in
  // place, leaving the real name in `temp`.
  std::string temp = nspath::appendingPathComponent(folder.empty() ? "." : folder, hidden);
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fileError(errno, true, path);
  // From here `e` holds the first error and later steps are skipped once it is set, except close,
  // which must run regardless. As the rename comes last, a failure before it leaves the old file
  // untouched.
  int e = detail::writeAll(fd, contents, path);
  // mkostemp creates the file with mode 0600. fchmod ignores the umask, so the result is exactly
  // 0644.
  if (!e && ::fchmod(fd, 0644) != 0) e = errno;
  // The data is flushed before the rename, so that the final name isn't given to contents still
  // waiting to be written.
  if (!e && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && !e) e = errno;
  if (!e && ::rename(temp.c_str(), path.c_str()) != 0) e = errno;
  if (e) {
    ::unlink(temp.c_str());
    return fileError(e, true, path);
  }
  return {};
}

Result<std::string> FileManager::contentsAtPath(const std::string& path, std::optional<uint64_t> limit) const {
  int fd = openFile(path, O_RDONLY);
  if (fd < 0) return fileError(-fd, false, path);
  struct stat st;
  // Asks the open descriptor, not the path, so the item checked is the one then read, even if the
  // path is replaced meanwhile.
  int e = ::fstat(fd, &st) == 0 ? 0 : errno;
  // Opening a folder with O_RDONLY succeeds, so it has to be turned away here.
  if (!e && S_ISDIR(st.st_mode)) e = EISDIR;
  // Refuses by reported size before reading anything. readAll applies the limit again, because a
  // file can grow or report a size smaller than its contents.
  if (!e && limit && static_cast<uint64_t>(st.st_size) > *limit) e = EFBIG;
  std::string data;
  if (!e) {
    if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    e = detail::readAll(fd, data, path, limit);
  }
  ::close(fd);
  if (e) return fileError(e, false, path);
  return data;
}

Result<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path) const {
  struct stat st;
  if (int e = statItem(path, st, true)) return fileError(e, false, path);
  // Without this check opendir would fail with ENOTDIR, which maps to 260 as if the item were
  // missing. ENOTSUP gives 256.
  if (!S_ISDIR(st.st_mode)) return fileError(ENOTSUP, false, path);
  std::vector<std::string> names;
  if (int e = listDirectory(path, names)) return fileError(e, false, path);
  return names;
}

Result<void> FileManager::copyItem(const std::string& source, const std::string& destination) const {
  struct stat st;
  if (int e = statItem(source, st, false)) return fileError(e, false, source);
  struct stat existing;
  int e = statItem(destination, existing, false);
  if (e == 0) return fileError(EEXIST, true, destination);
  if (e != ENOENT) return fileError(e, true, destination);
  // Copying a folder into itself would never end.
  if (S_ISDIR(st.st_mode) && destinationInsideSource(source, destination)) {
    return fileError(EINVAL, true, destination);
  }
  return copyTree(source, destination, st);
}

Result<void> FileManager::moveItem(const std::string& source, const std::string& destination) const {
  struct stat st;
  // Reported as writing, so a missing source is 4 here but 260 in copyItem.
  if (int e = statItem(source, st, false)) return fileError(e, true, source);
  struct stat existing;
  int e = statItem(destination, existing, false);
  if (e == 0) return fileError(EEXIST, true, destination);
  if (e != ENOENT) return fileError(e, true, destination);
  e = renameNoReplace(source, destination);
  // EINVAL has two causes: an unsupported flag, or a folder moved into itself. Only the first may
  // fall back to plain rename; the second stays an error and comes out as 512.
  if (e == ENOSYS || (e == EINVAL && !(S_ISDIR(st.st_mode) && destinationInsideSource(source, destination)))) {
    // The kernel or file system may not know the no-replace flag; the check above stands in.
    e = ::rename(source.c_str(), destination.c_str()) == 0 ? 0 : errno;
  }
  // The source is removed only after the whole copy has succeeded. If the removal then fails, its
  // error is returned and the copy stays.
  if (e == EXDEV) {
    auto copied = copyItem(source, destination);
    if (!copied) return copied;
    return removeItem(source);
  }
  // EEXIST is about the destination, so the message names that; other errors name the source.
  if (e) return fileError(e, true, e == EEXIST ? destination : source);
  return {};
}

Result<void> FileManager::removeItem(const std::string& path) const {
  struct stat st;
  if (path.empty()) return fileError(ENOENT, true, path);
  if (int e = statItem(path, st, false)) return fileError(e, true, path);
  return removeTree(path, st);
}

void FileManager::injectFaultForTesting(FileOp op, const std::string& path, int error) {
  std::lock_guard lock(faultMutex());
  faultTable().push_back(Fault{op, nspath::standardizingPath(path), error});
  gAnyFault.store(true, std::memory_order_release);
}

void FileManager::clearFaultsForTesting() {
  std::lock_guard lock(faultMutex());
  faultTable().clear();
  gAnyFault.store(false, std::memory_order_release);
}

// write may take fewer bytes than asked: if 60 of 100 are accepted, the next round sends the
// remaining 40. Empty data writes nothing but still meets an injected fault.
int detail::writeAll(int fd, std::string_view data, const std::string& path) {
  if (int e = detail::injectedFileFault(FileOp::Write, path)) return e;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int detail::readAll(int fd, std::string& out, const std::string& path, std::optional<uint64_t> limit) {
  if (int e = detail::injectedFileFault(FileOp::Read, path)) return e;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
    // The test comes after the append, so on EFBIG `out` already holds more than `limit` bytes. A
    // size equal to the limit passes. Bytes that were in `out` before the call count too.
    if (limit && out.size() > *limit) return EFBIG;
  }
}

}  // namespace vor
