/*
 * Writes one sandbox file as it grows, charging the budget before the bytes reach the disk. open
 * prepares the file by mode, the write calls extend it, and commit makes the result final; a
 * writer destroyed or assigned over before that is abandoned. size_ is the file's length as this
 * writer knows it and charged_ the length paid for, and their difference is what commit returns as
 * unused. Create and Replace work on a file of their own that abandon removes, while Update and
 * Append change an existing file in place and keep what was written.
 */
#include "platform/foundation/SandboxWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/NSPath.h"
#include "platform/foundation/SandboxBudget.h"

namespace vor {
namespace {

// Shared by all threads, so two writers replacing the same name in one process get different
// temporary names; the process id separates processes.
std::atomic<unsigned> gTempCounter{0};

// pwrite until all of `bytes` is written; an errno or 0.
int writeAllAt(int fd, std::string_view bytes, uint64_t offset) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // pwrite may write less than asked; the loop goes on with the rest at the moved offset.
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return 0;
}

}  // namespace

Result<SandboxWriter> SandboxWriter::open(const SandboxFolder& folder, std::string_view name, Mode mode,
                                          mode_t permissions) {
  SandboxWriter w;
  w.mode_ = mode;
  w.name_ = std::string(name);
  w.path_ = nspath::appendingPathComponent(folder.path(), name);
  if (int e = detail::injectedFileFault(FileOp::Write, w.path_)) return fileError(e, true, w.path_);
  Result<FileDescriptor> fd = Error{};
  switch (mode) {
    case Mode::Create:
      fd = folder.openForWriting(name, O_RDWR | O_CREAT | O_EXCL, permissions);
      break;
    case Mode::Replace:
      // The temporary name would hide a bad one: ".." becomes "....12.0" for process 12, which is
      // a plain name. The call is made only for its refusal.
      if (!SandboxFolder::plainName(name)) return folder.openForWriting(name, O_WRONLY).error();
      for (int attempt = 0; attempt < 100; ++attempt) {
        w.temp_ = "." + w.name_ + "." + std::to_string(::getpid()) + "." + std::to_string(gTempCounter++);
        fd = folder.openForWriting(w.temp_, O_RDWR | O_CREAT | O_EXCL, permissions);
        // Only a taken name is worth another try with the next counter value; other errors would
        // come again.
        if (fd || fd.error().code != NSFileWriteFileExistsError) break;
      }
      break;
    case Mode::Update:
      fd = folder.openForWriting(name, O_RDWR | O_CREAT, permissions);
      break;
    case Mode::Append:
      // Other writers may append to the same file (a log from two threads): each write
      // lands at the real end.
      fd = folder.openForWriting(name, O_RDWR | O_CREAT | O_APPEND, permissions);
      break;
  }
  if (!fd) return fd.error();
  // From here on the writer owns a file it made or opened, and abandoning it is safe.
  w.file_ = std::move(fd.value());
  // The writer keeps its own descriptor of the folder, so it can outlive the SandboxFolder it was
  // opened from.
  int dup = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (dup < 0) {
    int e = errno;
    // abandon does nothing while folder_ is not set, so the new file has to be unlinked here.
    // Update and Append may have opened a file that was there before, and leave it.
    if (mode == Mode::Create || mode == Mode::Replace) {
      ::unlinkat(folder.fd(), (mode == Mode::Create ? w.name_ : w.temp_).c_str(), 0);
    }
    w.file_ = FileDescriptor();
    return fileError(e, true, w.path_);
  }
  w.folder_ = FileDescriptor(dup);
  if (mode == Mode::Update || mode == Mode::Append) {
    struct stat st;
    if (::fstat(w.file_.get(), &st) != 0) return fileError(errno, true, w.path_);
    // The bytes already in the file are part of the budget's total, so counting them as charged
    // makes later writes pay only for growth.
    w.size_ = w.charged_ = static_cast<uint64_t>(st.st_size);
    if (mode == Mode::Append) w.position_ = w.size_;
  }
  return w;
}

Result<SandboxWriter> SandboxWriter::openPath(std::string_view path, Mode mode, mode_t permissions) {
  std::string p = nspath::standardizingPath(path);
  auto folder = SandboxFolder::open(nspath::deletingLastPathComponent(p), true);
  if (!folder) return folder.error();
  return open(*folder, nspath::lastPathComponent(p), mode, permissions);
}

SandboxWriter::SandboxWriter(SandboxWriter&& other) noexcept { *this = std::move(other); }

SandboxWriter& SandboxWriter::operator=(SandboxWriter&& other) noexcept {
  if (this == &other) return *this;
  // Whatever this writer still had open is given up before its fields are overwritten, or its file
  // and charge would be lost track of.
  abandon();
  path_ = std::move(other.path_);
  name_ = std::move(other.name_);
  temp_ = std::move(other.temp_);
  mode_ = other.mode_;
  folder_ = std::move(other.folder_);
  file_ = std::move(other.file_);
  // With the descriptors moved away and the counts at 0, the destructor of `other` finds nothing
  // to undo.
  size_ = std::exchange(other.size_, 0);
  position_ = std::exchange(other.position_, 0);
  charged_ = std::exchange(other.charged_, 0);
  return *this;
}

SandboxWriter::~SandboxWriter() { abandon(); }

// `end` is a file length and not an amount. With 100 charged, an end of 150 takes 50 more and an
// end of 80 takes nothing, so writing over old bytes is free.
Result<void> SandboxWriter::charge(uint64_t end) {
  if (end <= charged_) return {};
  auto r = SandboxBudget::charge(end - charged_, path_);
  if (r) charged_ = end;
  return r;
}

Result<void> SandboxWriter::write(std::string_view bytes) {
  if (mode_ == Mode::Append) return append(bytes);
  auto r = writeAt(position_, bytes);
  if (r) position_ += bytes.size();
  return r;
}

// Does not use charge(end): other writers may have made the file longer than size_ says, so an end
// worked out from it would be wrong.
Result<void> SandboxWriter::append(std::string_view bytes) {
  if (!isOpen()) return fileError(EBADF, true, path_);
  if (bytes.empty()) return {};
  if (int e = detail::injectedFileFault(FileOp::Write, path_)) return fileError(e, true, path_);
  // The file grows by exactly what is written, wherever its end is now.
  if (auto r = SandboxBudget::charge(bytes.size(), path_); !r) return r;
  charged_ += bytes.size();
  size_ += bytes.size();
  if (int e = detail::writeAll(file_.get(), bytes, path_)) return fileError(e, true, path_);
  position_ = size_;
  return {};
}

Result<void> SandboxWriter::writeAt(uint64_t offset, std::string_view bytes) {
  // The offset is dropped in this mode, since on Linux a file opened with O_APPEND takes even a
  // pwrite at its end.
  if (mode_ == Mode::Append) return append(bytes);
  if (!isOpen()) return fileError(EBADF, true, path_);
  if (bytes.empty()) return {};
  if (int e = detail::injectedFileFault(FileOp::Write, path_)) return fileError(e, true, path_);
  // A gap counts too: 50 bytes at offset 100 of an empty file give it a length of 150, and the
  // budget measures files by length.
  uint64_t end = offset + bytes.size();
  if (auto r = charge(end); !r) return r;
  int e = writeAllAt(file_.get(), bytes, offset);
  // A short write on a failure still made the file longer: its real length counts.
  struct stat st;
  if (e && ::fstat(file_.get(), &st) == 0) {
    size_ = static_cast<uint64_t>(st.st_size);
  } else if (!e && end > size_) {
    size_ = end;
  }
  if (e) return fileError(e, true, path_);
  return {};
}

// `bytes` is the whole length expected, not an addition: with 40 already charged, reserve(100)
// takes 60. The file itself does not grow.
Result<void> SandboxWriter::reserve(uint64_t bytes) {
  if (!isOpen()) return fileError(EBADF, true, path_);
  return charge(bytes);
}

Result<void> SandboxWriter::truncate(uint64_t bytes) {
  if (!isOpen()) return fileError(EBADF, true, path_);
  if (int e = detail::injectedFileFault(FileOp::Write, path_)) return fileError(e, true, path_);
  // Growth is paid for before the file is made longer, while a cut is credited below only after
  // ftruncate has worked.
  if (auto r = charge(bytes); !r) return r;
  if (::ftruncate(file_.get(), static_cast<off_t>(bytes)) != 0) return fileError(errno, true, path_);
  size_ = bytes;
  if (charged_ > bytes) {
    SandboxBudget::credit(charged_ - bytes);
    charged_ = bytes;
  }
  return {};
}

// Possible in all modes because open asks for O_RDWR in each. At the end of the file fewer bytes
// than `length` come back, and past it 0.
Result<size_t> SandboxWriter::readAt(uint64_t offset, char* buffer, size_t length) const {
  if (!isOpen()) return fileError(EBADF, false, path_);
  for (;;) {
    ssize_t n = ::pread(file_.get(), buffer, length, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fileError(errno, false, path_);
  }
}

Result<void> SandboxWriter::sync() {
  if (!isOpen()) return fileError(EBADF, true, path_);
  if (::fsync(file_.get()) != 0) return fileError(errno, true, path_);
  return {};
}

Result<void> SandboxWriter::commit() {
  if (!isOpen()) return fileError(EBADF, true, path_);
  if (mode_ == Mode::Replace) {
    // The content is flushed before the rename, so that a crash cannot leave the name on a file
    // whose data never reached the disk. The close comes before it too, because its error must
    // still stop the replacement.
    int e = ::fsync(file_.get()) == 0 ? 0 : errno;
    if (!e && ::close(file_.release()) != 0) e = errno;
    // What the rename replaces leaves the sandbox.
    uint64_t replaced = 0;
    struct stat st;
    if (!e && ::fstatat(folder_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      replaced = static_cast<uint64_t>(st.st_size);
    }
    if (!e && ::renameat(folder_.get(), temp_.c_str(), folder_.get(), name_.c_str()) != 0) e = errno;
    if (e) {
      ::unlinkat(folder_.get(), temp_.c_str(), 0);
      // Done here because file_ was released for the close, and abandon needs it to recognise the
      // writer's own file.
      SandboxBudget::credit(charged_);
      charged_ = 0;
      close();
      return fileError(e, true, path_);
    }
    // The old and the new file are both counted until here: replacing 300 bytes by 500 first needs
    // room for 500 more, then ends 200 higher.
    SandboxBudget::credit(replaced);
    ::fsync(folder_.get());
  }
  // A reservation not written is given back.
  if (charged_ > size_) SandboxBudget::credit(charged_ - size_);
  charged_ = 0;
  close();
  return {};
}

void SandboxWriter::abandon() {
  // An invalid folder_ marks a writer that was never opened, was moved from or has finished, so
  // the destructor after commit undoes nothing.
  if (!folder_.valid()) return;
  if (mode_ == Mode::Create || mode_ == Mode::Replace) {
    const std::string& name = mode_ == Mode::Create ? name_ : temp_;
    // Only the file this writer made: unlinked only while the name still leads to it
    // (something else may have been renamed there meanwhile).
    struct stat mine, there;
    // Inode and device together identify a file, so a different one now under the name is left in
    // place.
    bool ours = ::fstat(file_.get(), &mine) == 0 &&
                ::fstatat(folder_.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                mine.st_ino == there.st_ino && mine.st_dev == there.st_dev;
    if (ours) ::unlinkat(folder_.get(), name.c_str(), 0);
    SandboxBudget::credit(charged_);
  } else if (charged_ > size_) {
    // The written part stays in the file and stays charged; only the unused reservation is
    // returned.
    SandboxBudget::credit(charged_ - size_);
  }
  charged_ = 0;
  close();
}

void SandboxWriter::close() {
  file_ = FileDescriptor();
  folder_ = FileDescriptor();
}

}  // namespace vor
