/*
 * Reaches folders and files of the sandbox by descriptors and does all further work relative to
 * them. open picks the part of the path below the root and walks it with openChild, one component
 * at a time; the path-taking calls open the parent folder this way and hand the last component to
 * the member that does the work. Paths are kept beside the descriptors for messages and fault
 * injection, not for reaching items. Whole-file writes and copies go through a SandboxWriter,
 * which does the charging, while removals and renames credit the budget here.
 */
#include "platform/foundation/SandboxFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SandboxBudget.h"
#include "platform/foundation/SandboxWriter.h"

namespace vor {
namespace {

// O_NOFOLLOW makes a link in the last component fail the open, and the callers pass one component
// at a time, so that covers each step of a walk.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Error refusal(const std::string& text) { return Error{kSandboxRefusedError, text}; }

Error linkRefusal(const std::string& path) {
  return refusal("\u201c" + path + "\u201d is a symbolic link; links in the sandbox are never followed.");
}

// Unlinks the file or link `name` of `dir`, giving a file's bytes back; errno or 0.
int unlinkCredited(int dir, const char* name) {
  struct stat st;
  // The size has to be read before the unlink, since the name leads nowhere afterwards. Links and
  // other items that are not regular files were not counted by the budget, so they give back 0.
  uint64_t bytes = ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
                       ? static_cast<uint64_t>(st.st_size)
                       : 0;
  if (::unlinkat(dir, name, 0) != 0) return errno;
  SandboxBudget::credit(bytes);
  return 0;
}

// Why `name` in `dir` could not be opened as a folder: a link is a refusal.
Error notAFolder(int dir, const std::string& name, const std::string& path, int err) {
  // The errno alone does not tell a link from a file: with O_DIRECTORY and O_NOFOLLOW together a
  // link can fail as ENOTDIR as well as ELOOP. The item itself is looked at first, and `err`
  // decides only when that look says nothing.
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return linkRefusal(path);
    if (!S_ISDIR(st.st_mode)) return fileError(EEXIST, true, path);  // as FileManager::createDirectory
  }
  if (err == ELOOP) return linkRefusal(path);
  return fileError(err, true, path);
}

// Opens (and with `create` makes) the folder `name` in `dir`.
Result<FileDescriptor> openChild(int dir, const std::string& name, const std::string& path, bool create) {
  // The first pass finds the folder missing and makes it, the second opens it. The mkdirat result
  // is not taken as proof of a folder: the second open still refuses a link or file that took the
  // name meanwhile.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (int e = detail::injectedFileFault(FileOp::Stat, path)) return fileError(e, false, path);
    int fd = ::openat(dir, name.c_str(), kFolderFlags);
    if (fd >= 0) return FileDescriptor(fd);
    int err = errno;
    if (err != ENOENT || !create) return notAFolder(dir, name, path, err);
    if (int e = detail::injectedFileFault(FileOp::CreateDirectory, path)) return fileError(e, true, path);
    // EEXIST means somebody else made the item between the open and here, so the next pass tries
    // to open that one.
    if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) return fileError(errno, true, path);
  }
  return fileError(ENOENT, true, path);
}

// The names in the folder `dir` (named `path`), "." and ".." left out, unsorted.
Result<std::vector<std::string>> namesIn(int dir, const std::string& path, bool writing) {
  // Opening "." gives the listing its own read position, so a folder can be listed again and again
  // through the same `dir`, and closedir leaves `dir` open.
  int listFd = ::openat(dir, ".", kFolderFlags);
  if (listFd < 0) return fileError(errno, writing, path);
  DIR* d = ::fdopendir(listFd);
  if (!d) {
    ::close(listFd);
    return fileError(errno, writing, path);
  }
  std::vector<std::string> out;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
  }
  ::closedir(d);
  return out;
}

// Removes what is inside the folder `dir` (named `path`), depth first, each step relative
// to the folder it is in.
Result<void> removeInside(int dir, const std::string& path) {
  // The names are gathered before anything is removed, so the folder does not change under its own
  // listing. Items added after this point stay, and the caller's removal of the folder then fails
  // because it is not empty.
  auto names = namesIn(dir, path, true);
  if (!names) return names.error();
  for (const auto& name : *names) {
    std::string child = nspath::appendingPathComponent(path, name);
    if (int e = detail::injectedFileFault(FileOp::Remove, child)) return fileError(e, true, child);
    // Unlinking comes first and a folder is recognised by the failure, so no separate type check
    // can be outdated by the time it is used. ENOENT means another remover was quicker, which is
    // the wanted result.
    int err = unlinkCredited(dir, name.c_str());
    if (err == 0 || err == ENOENT) continue;
    // EISDIR is what Linux answers for a folder and EPERM what POSIX names; any other error ends
    // the removal with the earlier items already gone.
    if (err != EISDIR && err != EPERM) return fileError(err, true, child);
    // A link swapped in for the folder after the failed unlink makes this open fail, so the
    // removal does not go through it.
    int sub = ::openat(dir, name.c_str(), kFolderFlags);
    if (sub < 0) return fileError(errno, true, child);
    FileDescriptor owned(sub);
    // The recursion holds one descriptor for each level it is deep, because namesIn has closed its
    // listing before the loop starts.
    auto inner = removeInside(sub, child);
    if (!inner) return inner;
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return fileError(errno, true, child);
  }
  return {};
}

}  // namespace

// Names pass this before they reach an *at call: ".." or a "/" would lead out of the open folder,
// and a NUL would cut the name short in c_str(), so that another item than the checked one is
// opened.
bool SandboxFolder::plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // release leaves `other` with -1, so the descriptor has one owner and is closed once.
    fd_ = other.release();
  }
  return *this;
}

Result<SandboxFolder> SandboxFolder::open(std::string_view path, bool create) {
  std::string root = Sandbox::root();
  std::string canonicalRoot = Sandbox::canonicalRoot();
  std::string wanted = nspath::standardizingPath(path);
  if (root.empty()) return refusal("There is no sandbox for \u201c" + wanted + "\u201d.");
  if (wanted.find('\0') != std::string::npos) return refusal("A path holding NUL is never opened.");
  std::vector<std::string> parts = nspath::pathComponents(wanted);
  size_t skip;
  // Both spellings of the root are accepted, and each needs its own count of components to skip.
  // With the root /data/box, the path /data/box/Documents/a leaves Documents and a to walk; the
  // root itself leaves nothing, and the loop below does not run.
  if (nspath::isInside(wanted, root)) {
    skip = nspath::pathComponents(root).size();
  } else if (nspath::isInside(wanted, canonicalRoot)) {
    skip = nspath::pathComponents(canonicalRoot).size();
  } else {
    return refusal("\u201c" + wanted + "\u201d is outside the sandbox.");
  }
  // The root itself is trusted as it was resolved when set; it must still be a folder
  // and not have become a link.
  int fd = ::open(canonicalRoot.c_str(), kFolderFlags);
  if (fd < 0) {
    return errno == ELOOP ? linkRefusal(root) : fileError(errno, true, root);
  }
  FileDescriptor current(fd);
  // Messages name items below the root as it was set, also when the caller gave the canonical
  // form.
  std::string sofar = root;
  for (size_t i = skip; i < parts.size(); ++i) {
    sofar = nspath::appendingPathComponent(sofar, parts[i]);
    auto next = openChild(current.get(), parts[i], sofar, create);
    if (!next) return next.error();
    // The assignment closes the parent's descriptor, so the walk holds no more than two at a time
    // however deep the path is.
    current = std::move(next.value());
  }
  return SandboxFolder(wanted, std::move(current));
}

bool SandboxFolder::isRealFolder(std::string_view path) { return open(path, false).ok(); }

Result<FileDescriptor> SandboxFolder::openPath(std::string_view path, int flags, mode_t mode) {
  std::string p = nspath::standardizingPath(path);
  // Missing parents are made only for a call that may make the file; a plain read of a missing
  // path leaves no folders behind.
  auto folder = open(nspath::deletingLastPathComponent(p), (flags & O_CREAT) != 0);
  if (!folder) return folder.error();
  return folder->openFile(nspath::lastPathComponent(p), flags, mode);
}

Result<void> SandboxFolder::writePath(std::string_view path, std::string_view data) {
  std::string p = nspath::standardizingPath(path);
  auto folder = open(nspath::deletingLastPathComponent(p), true);
  if (!folder) return folder.error();
  return folder->write(nspath::lastPathComponent(p), data);
}

Result<void> SandboxFolder::removePath(std::string_view path) {
  std::string p = nspath::standardizingPath(path);
  // Opened without `create`, so removing something from a missing folder does not make that
  // folder.
  auto folder = open(nspath::deletingLastPathComponent(p), false);
  if (!folder) {
    // No folder, nothing in it to remove.
    if (folder.error().code == NSFileNoSuchFileError) return {};
    return folder.error();
  }
  return folder->remove(nspath::lastPathComponent(p));
}

Result<FileDescriptor> SandboxFolder::openFile(std::string_view name, int flags, mode_t mode) const {
  return openForWriting(name, flags, mode);
}

Result<FileDescriptor> SandboxFolder::openForWriting(std::string_view name, int flags, mode_t mode) const {
  std::string path = nspath::appendingPathComponent(path_, name);
  if (!plainName(name)) return refusal("\u201c" + std::string(name) + "\u201d is no file name of a folder.");
  // Reading and writing have different error codes for the same errno, and read relies on the
  // reading ones to know a missing file.
  bool writing = (flags & O_ACCMODE) != O_RDONLY;
  if (int e = detail::injectedFileFault(writing ? FileOp::Write : FileOp::Read, path)) {
    return fileError(e, writing, path);
  }
  // O_NONBLOCK: a FIFO planted here must not hang the open; it is refused below.
  int fd = ::openat(fd_.get(), std::string(name).c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) {
    int err = errno;
    struct stat st;
    if (err == ELOOP) return linkRefusal(path);
    if (::fstatat(fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
      return refusal("\u201c" + path + "\u201d is not a regular file.");  // a FIFO without a reader, a device
    }
    return fileError(err, writing, path);
  }
  // Owned before the checks, so the returns below close it.
  FileDescriptor owned(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) return fileError(errno, writing, path);
  // Asked of the open descriptor and not of the name, so the answer is about the very file that is
  // handed out. A folder opened for reading gets this far and is refused here.
  if (!S_ISREG(st.st_mode)) return refusal("\u201c" + path + "\u201d is not a regular file.");
  // The flag was added only for the open; it is taken off again unless the caller asked for it.
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return owned;
}

Result<SandboxFolder> SandboxFolder::openFolder(std::string_view name, bool create) const {
  std::string path = nspath::appendingPathComponent(path_, name);
  if (!plainName(name)) return refusal("\u201c" + std::string(name) + "\u201d is no folder name of a folder.");
  auto fd = openChild(fd_.get(), std::string(name), path, create);
  if (!fd) return fd.error();
  return SandboxFolder(path, std::move(fd.value()));
}

Result<std::vector<std::string>> SandboxFolder::names() const {
  if (int e = detail::injectedFileFault(FileOp::List, path_)) return fileError(e, false, path_);
  auto out = namesIn(fd_.get(), path_, false);
  if (out) std::sort(out->begin(), out->end());
  return out;
}

bool SandboxFolder::contains(std::string_view name) const {
  struct stat st;
  // The name is tested first, so ".." counts as not there although the folder has such an entry.
  return plainName(name) && ::fstatat(fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<void> SandboxFolder::remove(std::string_view name) const {
  std::string path = nspath::appendingPathComponent(path_, name);
  if (!plainName(name)) return refusal("\u201c" + std::string(name) + "\u201d is no item name of a folder.");
  if (int e = detail::injectedFileFault(FileOp::Remove, path)) return fileError(e, true, path);
  std::string n(name);
  // The same steps as in removeInside: unlink, and treat the item as a folder only when that fails
  // with EISDIR or EPERM.
  int err = unlinkCredited(fd_.get(), n.c_str());
  if (err == 0 || err == ENOENT) return {};
  if (err != EISDIR && err != EPERM) return fileError(err, true, path);
  // openFolder refuses a link, so one put in the folder's place since the unlink is not followed.
  auto sub = openFolder(name, false);
  if (!sub) return sub.error();
  auto inner = removeInside(sub->fd(), path);
  if (!inner) return inner;
  if (::unlinkat(fd_.get(), n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return fileError(errno, true, path);
  return {};
}

Result<void> SandboxFolder::removeContents() const { return removeInside(fd_.get(), path_); }

Result<std::optional<std::string>> SandboxFolder::read(std::string_view name, uint64_t limit) const {
  auto fd = openFile(name, O_RDONLY);
  if (!fd) {
    // A missing file is a success without a value, which a caller can tell from an empty file (a
    // value of length 0) and from a file that could not be read.
    if (fd.error().code == NSFileReadNoSuchFileError) return std::optional<std::string>();
    return fd.error();
  }
  std::string path = nspath::appendingPathComponent(path_, name);
  std::string data;
  if (int e = detail::readAll(fd->get(), data, path, limit)) return fileError(e, false, path);
  return std::optional<std::string>(std::move(data));
}

Result<void> SandboxFolder::create(std::string_view name, std::string_view data) const {
  // Create opens with O_EXCL, so an existing item fails here and stays as it was. On a failed
  // write the writer goes out of scope uncommitted, which unlinks the new file and gives its bytes
  // back.
  auto w = SandboxWriter::open(*this, name, SandboxWriter::Mode::Create);
  if (!w) return w.error();
  if (auto r = w->write(data); !r) return r;
  return w->commit();
}

Result<void> SandboxFolder::write(std::string_view name, std::string_view data) const {
  // The data goes to a temporary file beside `name`; until commit renames it, readers see the old
  // content, and a failure before that leaves the old file alone.
  auto w = SandboxWriter::open(*this, name, SandboxWriter::Mode::Replace);
  if (!w) return w.error();
  if (auto r = w->write(data); !r) return r;
  return w->commit();
}

Result<void> SandboxFolder::append(std::string_view name, std::string_view data) const {
  // The file under its own name is written directly, so there is no old version to return to when
  // a write fails.
  auto w = SandboxWriter::open(*this, name, SandboxWriter::Mode::Append);
  if (!w) return w.error();
  if (auto r = w->write(data); !r) return r;
  return w->commit();
}

Result<void> SandboxFolder::copy(int source, std::string_view name) const {
  std::string path = nspath::appendingPathComponent(path_, name);
  struct stat st;
  if (::fstat(source, &st) != 0) return fileError(errno, false, path);
  if (!S_ISREG(st.st_mode)) return refusal("The source of \u201c" + path + "\u201d is not a regular file.");
  // Only the permission bits are carried over; set-user-ID, set-group-ID and sticky bits are
  // masked off.
  auto w = SandboxWriter::open(*this, name, SandboxWriter::Mode::Create, st.st_mode & 0777);
  if (!w) return w.error();
  // Takes the room for the whole file first, so a copy that does not fit fails before its first
  // byte. The writes below then charge nothing more unless the source grows; if it shrinks, commit
  // gives the rest back.
  if (auto r = w->reserve(static_cast<uint64_t>(st.st_size)); !r) return r;
  char buf[64 * 1024];
  for (uint64_t at = 0;;) {
    // pread leaves the source's own offset alone and starts at 0 wherever the caller had read to.
    // A file of 150 KB comes as 64, 64 and 22 KB, then 0 ends the loop.
    ssize_t n = ::pread(source, buf, sizeof buf, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fileError(errno, false, path);
    if (n == 0) break;
    if (auto r = w->write(std::string_view(buf, static_cast<size_t>(n))); !r) return r;
    at += static_cast<uint64_t>(n);
  }
  return w->commit();
}

Result<void> SandboxFolder::copy(std::string_view sourcePath, std::string_view name) const {
  std::string from(sourcePath);
  if (int e = detail::injectedFileFault(FileOp::Read, from)) return fileError(e, false, from);
  // O_NONBLOCK keeps a FIFO from blocking the open; the other copy refuses it by its type.
  // O_NOFOLLOW concerns the last component only, so links earlier in this path are followed.
  int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ELOOP ? linkRefusal(from) : fileError(errno, false, from);
  FileDescriptor owned(fd);
  return copy(fd, name);
}

Result<void> SandboxFolder::rename(std::string_view from, std::string_view to) const {
  return rename(from, *this, to, true);
}

Result<void> SandboxFolder::rename(std::string_view from, const SandboxFolder& folder, std::string_view to,
                                   bool replace) const {
  std::string fromPath = nspath::appendingPathComponent(path_, from);
  if (!plainName(from) || !plainName(to)) return refusal("A rename inside a folder takes plain names.");
  if (int e = detail::injectedFileFault(FileOp::Move, fromPath)) return fileError(e, true, fromPath);
  std::string t(to);
  // What the rename replaces leaves the sandbox.
  struct stat st;
  // Read before the rename, as the old file cannot be found by name afterwards. The moved file
  // itself stays inside the sandbox and changes nothing in the total.
  uint64_t replaced = replace && ::fstatat(folder.fd(), t.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISREG(st.st_mode)
                          ? static_cast<uint64_t>(st.st_size)
                          : 0;
  // RENAME_NOREPLACE lets the kernel test for an existing `to` and move in one step; a test
  // beforehand could be overtaken by another writer.
  if (::renameat2(fd_.get(), std::string(from).c_str(), folder.fd(), t.c_str(), replace ? 0 : RENAME_NOREPLACE) !=
      0) {
    int err = errno;
    // EEXIST is about the target, so the message names that; other errors name the source.
    return fileError(err, true, err == EEXIST ? nspath::appendingPathComponent(folder.path(), to) : fromPath);
  }
  SandboxBudget::credit(replaced);
  return {};
}

}  // namespace vor
