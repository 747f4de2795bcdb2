/*
 * Splits a path into an open folder and a last name, then does its work on that pair. The folder
 * is held in sandbox_ for a path in the sandbox and in plain_ otherwise; folderFd() picks the one
 * in use, and an empty sandbox_ is what makes a place read-only. Changes pass writable() before
 * they touch sandbox_. copy() descends through copyAt() one folder level at a time, and move()
 * falls back on copy() when the two folders are on different file systems.
 */
#include "plugins/file/FilePlace.h"

#include <dirent.h>
#include <fcntl.h>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/foundation/NSPath.h"
#include "platform/foundation/Sandbox.h"

namespace vor {
namespace {

// O_NOFOLLOW refuses a link as the last part of the name, and O_DIRECTORY refuses anything that is
// not a folder, so a swapped item fails to open.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Together with the process id this keeps the temporary names of concurrent moves apart.
std::atomic<unsigned> gMoveCounter{0};

// Accepts the root in either spelling, as given or canonical. With no root set nothing counts as
// inside, so open() makes every place read-only.
bool inSandboxPath(const std::string& path) {
  std::string root = Sandbox::root();
  if (root.empty()) return false;
  return nspath::isInside(path, root) || nspath::isInside(path, Sandbox::canonicalRoot());
}

FilePlace::Kind kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return FilePlace::Kind::Directory;
  if (S_ISREG(mode)) return FilePlace::Kind::File;
  if (S_ISLNK(mode)) return FilePlace::Kind::Link;
  return FilePlace::Kind::Other;
}

// Any fstatat failure reads as Missing, not just an absent item.
FilePlace::Kind kindAt(int dir, const char* name) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return FilePlace::Kind::Missing;
  return kindOf(st.st_mode);
}

Result<std::vector<std::pair<std::string, FilePlace::Kind>>> listAt(int dir, const std::string& path) {
  if (int e = detail::injectedFileFault(FileOp::List, path)) return fileError(e, false, path);
  // Opening "." gives a second descriptor for the same folder: closedir closes the one it was
  // handed, while dir stays with the caller.
  int fd = ::openat(dir, ".", kFolderFlags);
  if (fd < 0) return fileError(errno, false, path);
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    return fileError(e, false, path);
  }
  std::vector<std::pair<std::string, FilePlace::Kind>> out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // The kind comes from a separate look at the entry, so one removed in between is listed as
    // Missing.
    out.emplace_back(n, kindAt(::dirfd(d), n.c_str()));
  }
  ::closedir(d);
  return out;
}

// Copies the item `name` of `srcDir` to the new item `dstName` of the folder `dst`,
// through the sandbox's door (each file charged to the disk budget).
Result<void> copyAt(int srcDir, const std::string& name, const std::string& srcPath, const SandboxFolder& dst,
                    const std::string& dstName, const std::string& dstPath) {
  if (int e = detail::injectedFileFault(FileOp::Stat, srcPath)) return fileError(e, false, srcPath);
  struct stat st;
  if (::fstatat(srcDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fileError(errno, false, srcPath);
  if (S_ISDIR(st.st_mode)) {
    if (int e = detail::injectedFileFault(FileOp::CreateDirectory, dstPath)) return fileError(e, true, dstPath);
    // openFolder with creation accepts a folder that already exists, so without this check the
    // copy would merge into it.
    if (dst.contains(dstName)) return fileError(EEXIST, true, dstPath);
    auto sub = dst.openFolder(dstName, true);
    if (!sub) return sub.error();
    // Opened relative to srcDir and without following links, so a link put here since the fstatat
    // above is refused.
    int s = ::openat(srcDir, name.c_str(), kFolderFlags);
    if (s < 0) return fileError(errno, false, srcPath);
    FileDescriptor src(s);
    auto items = listAt(src.get(), srcPath);
    if (!items) return items.error();
    for (const auto& item : *items) {
      // The first failing item ends the copy; whatever was already made stays for the caller to
      // deal with.
      auto r = copyAt(src.get(), item.first, nspath::appendingPathComponent(srcPath, item.first), *sub, item.first,
                      nspath::appendingPathComponent(dstPath, item.first));
      if (!r) return r;
    }
    return {};
  }
  if (S_ISLNK(st.st_mode)) {
    // For a link st_size is the length of its target. A 5-byte target gets a 6-byte buffer,
    // readlinkat returns 5 without adding a terminator, and the resize trims the string to those 5
    // bytes.
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlinkat(srcDir, name.c_str(), target.data(), target.size());
    if (n < 0) return fileError(errno, false, srcPath);
    target.resize(static_cast<size_t>(n));
    if (int e = detail::injectedFileFault(FileOp::Write, dstPath)) return fileError(e, true, dstPath);
    if (::symlinkat(target.c_str(), dst.fd(), dstName.c_str()) != 0) return fileError(errno, true, dstPath);
    return {};
  }
  if (!S_ISREG(st.st_mode)) return Error{kSandboxRefusedError, "\u201c" + srcPath + "\u201d is not a regular file."};
  if (int e = detail::injectedFileFault(FileOp::Read, srcPath)) return fileError(e, false, srcPath);
  // O_NONBLOCK keeps the open from hanging if a pipe has taken the file's place since it was
  // checked.
  int s = ::openat(srcDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (s < 0) return fileError(errno, false, srcPath);
  FileDescriptor src(s);
  return dst.copy(src.get(), dstName);
}

}  // namespace

// "/a/b/c.txt" becomes the folder "/a/b" and the name "c.txt". The root has no parent folder to
// work from, and a null byte would cut the name short in the system calls, so both are refused.
Result<FilePlace> FilePlace::open(const std::string& path, bool createFolders) {
  std::string p = nspath::standardizingPath(path);
  if (p.empty() || p[0] != '/' || p == "/" || p.find('\0') != std::string::npos) {
    return Error{kSandboxRefusedError, "\u201c" + p + "\u201d names no item of a folder."};
  }
  FilePlace place(p, nspath::lastPathComponent(p));
  std::string folder = nspath::deletingLastPathComponent(p);
  if (inSandboxPath(p)) {
    auto f = SandboxFolder::open(folder, createFolders);
    if (!f) return f.error();
    place.sandbox_.emplace(std::move(f.value()));
  } else {
    // Outside the sandbox the folder is opened by plain path, so links on the way are followed,
    // and createFolders has no effect.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fileError(errno, false, folder);
    place.plain_ = FileDescriptor(fd);
  }
  return place;
}

FilePlace::Kind FilePlace::kind() const {
  if (detail::injectedFileFault(FileOp::Stat, path_)) return Kind::Missing;
  return kindAt(folderFd(), name_.c_str());
}

Result<FileAttributes> FilePlace::attributes() const {
  if (int e = detail::injectedFileFault(FileOp::Stat, path_)) return fileError(e, false, path_);
  struct stat st;
  if (::fstatat(folderFd(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Like the platform: a missing item's attributes are "no such file" (4).
    if (errno == ENOENT || errno == ENOTDIR) return Error{NSFileNoSuchFileError, "No such file: " + path_};
    return fileError(errno, false, path_);
  }
  FileAttributes a;
  switch (kindOf(st.st_mode)) {
    case Kind::Directory: a.type = FileAttributes::Type::Directory; break;
    case Kind::File: a.type = FileAttributes::Type::Regular; break;
    case Kind::Link: a.type = FileAttributes::Type::SymbolicLink; break;
    default: a.type = FileAttributes::Type::Other; break;
  }
  a.size = static_cast<uint64_t>(st.st_size);
  // Adds the seconds and nanoseconds first, then rounds to the system clock's own tick.
  a.modificationDate = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type: 0100644 becomes
  // 0644.
  a.posixPermissions = st.st_mode & 07777;
  return a;
}

Result<FileDescriptor> FilePlace::openFile(int flags, mode_t mode) const {
  if (sandbox_) return sandbox_->openFile(name_, flags, mode);
  // sandbox_ is empty by this point, so writable() is certain to hold an error.
  if (writesFile(flags)) return writable().error();
  if (int e = detail::injectedFileFault(FileOp::Read, path_)) return fileError(e, false, path_);
  // Without O_NONBLOCK, opening a pipe for reading would wait for a writer before the type could
  // be checked. The flag is cleared once the item is known to be a regular file.
  int fd = ::openat(plain_.get(), name_.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fileError(errno, false, path_);
  FileDescriptor owned(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return fileError(errno, false, path_);
  if (!S_ISREG(st.st_mode)) return Error{kSandboxRefusedError, "\u201c" + path_ + "\u201d is not a regular file."};
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return owned;
}

Result<std::vector<std::pair<std::string, FilePlace::Kind>>> FilePlace::list() const {
  int fd = ::openat(folderFd(), name_.c_str(), kFolderFlags);
  if (fd < 0) {
    // With O_DIRECTORY also set, a link can fail as "not a directory" instead of ELOOP, so the
    // kind is checked too.
    if (errno == ELOOP || kind() == Kind::Link) return Error{kSandboxRefusedError, "\u201c" + path_ + "\u201d is a symbolic link."};
    return fileError(errno, false, path_);
  }
  FileDescriptor owned(fd);
  return listAt(fd, path_);
}

// The methods below dereference sandbox_ without testing it, so each must call this first.
Result<void> FilePlace::writable() const {
  if (sandbox_) return {};
  return Error{kSandboxRefusedError, "\u201c" + path_ + "\u201d is not in the sandbox; it is never changed."};
}

Result<void> FilePlace::createDirectory() const {
  if (auto w = writable(); !w) return w;
  auto r = sandbox_->openFolder(name_, true);
  if (!r) return r.error();
  return {};
}

Result<void> FilePlace::createFile() const {
  if (auto w = writable(); !w) return w;
  auto made = sandbox_->create(name_);
  // An "exists" error counts as success only for a regular file; a folder or link of that name
  // keeps the error.
  if (!made && made.error().code == NSFileWriteFileExistsError && kind() == Kind::File) return {};
  return made;
}

Result<SandboxWriter> FilePlace::openWriter(SandboxWriter::Mode mode) const {
  if (auto w = writable(); !w) return w.error();
  return SandboxWriter::open(*sandbox_, name_, mode);
}

Result<void> FilePlace::remove() const {
  if (auto w = writable(); !w) return w;
  // kind() reports every failed look as Missing, so those end here as "no such file" too.
  if (kind() == Kind::Missing) return fileError(ENOENT, true, path_);
  return sandbox_->remove(name_);
}

Result<void> FilePlace::removeContents() const {
  if (auto w = writable(); !w) return w;
  auto folder = sandbox_->openFolder(name_, false);
  if (!folder) return folder.error();
  return folder->removeContents();
}

Result<void> FilePlace::copy(const FilePlace& from, const FilePlace& to) {
  // Only the destination must be in the sandbox; the source may be one of the application's own
  // files.
  if (auto w = to.writable(); !w) return w;
  if (to.kind() != Kind::Missing) return fileError(EEXIST, true, to.path_);
  auto copied = copyAt(from.folderFd(), from.name_, from.path_, *to.sandbox_, to.name_, to.path_);
  // Past the disk budget a folder's copy goes whole: nothing half-copied stays.
  if (!copied && copied.error().code == NSFileWriteOutOfSpaceError) (void)to.sandbox_->remove(to.name_);
  return copied;
}

Result<void> FilePlace::move(const FilePlace& from, const FilePlace& to, bool replace) {
  if (auto w = from.writable(); !w) return w;
  if (auto w = to.writable(); !w) return w;
  struct stat a, b;
  // If either fstat fails the folders count as being on one disk, so the rename is tried and
  // reports its own error.
  bool sameDisk = ::fstat(from.folderFd(), &a) != 0 || ::fstat(to.folderFd(), &b) != 0 || a.st_dev == b.st_dev;
  if (sameDisk) return from.sandbox_->rename(from.name_, *to.sandbox_, to.name_, replace);
  // Another file system: a copy beside the destination, put in place in one step.
  std::string temp = "." + to.name_ + ".moving." + std::to_string(::getpid()) + "." + std::to_string(gMoveCounter++);
  // The temporary item sits in the destination's folder so that the last rename stays on one file
  // system. For "a.mp4", process 412 and counter 3 it is ".a.mp4.moving.412.3".
  auto tempPlace = FilePlace::open(nspath::appendingPathComponent(nspath::deletingLastPathComponent(to.path_), temp));
  if (!tempPlace) return tempPlace.error();
  if (auto c = copy(from, *tempPlace); !c) {
    (void)tempPlace->remove();
    return c;
  }
  // Until this rename the destination is untouched; if it fails, for example on an existing item
  // without replace, only the temporary copy is removed.
  if (auto put = tempPlace->sandbox_->rename(temp, *to.sandbox_, to.name_, replace); !put) {
    (void)tempPlace->remove();
    return put;
  }
  // The source goes last, so a failure before this leaves it in place. If the removal itself
  // fails, the error is returned although the destination is already there.
  return from.remove();
}

}  // namespace vor
