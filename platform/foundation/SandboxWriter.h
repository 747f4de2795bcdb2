// A file of the sandbox being written as it grows: a recording, a conversion, an
// export, a download, an archive, a log.
//
// The writer is the door's way to write a file piece by piece (SandboxFolder.h has the
// one-shot forms, built on it). It is opened in a real sandbox folder without following
// links, and every byte that makes the file larger is charged to the sandbox's budget
// (SandboxBudget.h) before it is written: a write that would pass the budget fails
// with NSFileWriteOutOfSpaceError ("no space: ...") and writes nothing, and the writer
// stays usable (most callers then abandon it). Shrinking (`truncate`) and removing give
// the bytes back.
//
// Modes:
//   Create   a new file `name` (an existing item is 516). Abandoned: removed.
//   Replace  a hidden new file beside `name`, put in its place by `commit` in one step
//            (whatever stood there, a file, is replaced; a link there is replaced, never
//            followed). Abandoned: removed, `name` as it was.
//   Update   `name` itself, made when missing, written in place (a regular file; a link
//            is refused). Abandoned: what was written stays.
//   Append   as Update, every write at the file's end.
//
// A writer neither committed nor abandoned when it goes is abandoned: work cut at exit,
// a failure on the way or an early return leaves no partial Create or Replace file.
//
// Threads: one thread at a time (a writer may move to another thread with its work);
// the budget it charges is shared and safe from any thread. Every call blocks on the
// disk. Errors carry the file layer's codes (FileManager.h) and its fault injection
// (FileOp::Write on the final path).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/SandboxFolder.h"
#include "runtime/Result.h"

namespace vor {

class SandboxWriter {
 public:
  enum class Mode { Create, Replace, Update, Append };

  // `name` is one component of `folder` (see SandboxFolder::openFile).
  static Result<SandboxWriter> open(const SandboxFolder& folder, std::string_view name, Mode mode,
                                    mode_t permissions = 0644);
  // The file at the sandbox path `path`, its folders made when missing.
  static Result<SandboxWriter> openPath(std::string_view path, Mode mode, mode_t permissions = 0644);

  SandboxWriter(SandboxWriter&& other) noexcept;
  SandboxWriter& operator=(SandboxWriter&& other) noexcept;
  SandboxWriter(const SandboxWriter&) = delete;
  SandboxWriter& operator=(const SandboxWriter&) = delete;
  ~SandboxWriter();

  // The file's path (for Replace: where `commit` puts it).
  const std::string& path() const { return path_; }
  // Open: neither committed nor abandoned yet.
  bool isOpen() const { return file_.valid(); }
  // The file's length now.
  uint64_t size() const { return size_; }
  uint64_t position() const { return position_; }

  // Writes at the position (Append: at the end) and moves past what was written.
  Result<void> write(std::string_view bytes);
  // Writes at `offset` (Append: at the end); the position stays.
  Result<void> writeAt(uint64_t offset, std::string_view bytes);
  // Where the next `write` goes (past the end is allowed; the gap is charged when written).
  void seek(uint64_t offset) { position_ = offset; }
  // Charges now for the file to reach `bytes` (a copy or download of a known size):
  // refused at once rather than partway. What is not used is given back by `commit`.
  Result<void> reserve(uint64_t bytes);
  // Cuts or extends the file to `bytes` (extending is charged).
  Result<void> truncate(uint64_t bytes);
  // Reads back what was written (a muxer that moves its index to the front).
  Result<size_t> readAt(uint64_t offset, char* buffer, size_t length) const;
  // Flushes to the disk.
  Result<void> sync();

  // The file is finished: Replace puts it in place (flushed first). The writer closes;
  // on failure it is abandoned.
  Result<void> commit();
  // Create and Replace: the file is removed and its bytes given back. Update and Append:
  // the file stays as written. The writer closes.
  void abandon();

 private:
  SandboxWriter() = default;
  Result<void> charge(uint64_t end);
  Result<void> append(std::string_view bytes);
  void close();

  std::string path_;
  std::string name_;  // in the folder
  std::string temp_;  // Replace: the hidden file
  Mode mode_ = Mode::Create;
  FileDescriptor folder_;
  FileDescriptor file_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  // The bytes of this file the budget holds (its size, or more while reserved).
  uint64_t charged_ = 0;
};

}  // namespace vor
