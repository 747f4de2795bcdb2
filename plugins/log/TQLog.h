// The debug-console log writer: appends the page log lines of the log plugin to a chain
// of small files in the application's log folder, which a debug console follows from
// file to file.
//
// Chain: "tq.log", then "tq0.log", "tq1.log", ... A new file is started before a write
// once the current one holds 10240 bytes or more (a text is never split); the file left
// ends with FF FF FF FF, the next file's name (UTF-8) and FF FF FF FF. The name of the
// file the chain ends in is kept in the user defaults under "kTQLogCurrentFileNameKey".
// Every file is started empty. Each process starts again at "tq.log", numbering at 0.
// Only the last `kMaxChainFiles` numbered files are kept.
// When the application is about to resign active, a numbered current file is linked
// back to "tq.log" in the same way, and the next text starts "tq.log" afresh with the
// byte count at 0 (the count belongs to the file being written); numbering goes on.
// Texts beginning with "[ERROR] : Error: [JS Framework] Using invalid instance id" are
// dropped.
//
// Threads: `logToTQDebugConsole` may be called from any thread and returns at once; the
// writes and the resign handling run one at a time, in the order they were asked for,
// on the core's serial background runner, which owns the writer's state. File errors
// are not reported: a step whose file cannot be opened writes nothing, and past the
// sandbox's disk budget a text is dropped. The log folder must be a real folder of the
// sandbox and the chain's files no links (SandboxFolder.h); they are written through its
// door (SandboxWriter.h).
#pragma once

#include <cstdint>
#include <string>

#include <optional>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/SandboxWriter.h"
#include "runtime/Class.h"

inline constexpr const char kTQLogCurrentFileNameKey[] = "kTQLogCurrentFileNameKey";

class TQLog : public rt::Object {
  RT_DECLARE(TQLog)

  TQLog() = default;
  // A writer for `logRootPath` that observes resign-active.
  explicit TQLog(std::string logRootPath);
  ~TQLog() override;

  // The process's writer, created by the first call; later paths are ignored until
  // the application terminates, which lets the shared writer go.
  static rt::Ref<TQLog> sharedInstanceWithPath(const std::string& path);
  static void resetSharedInstanceForTesting();

  void logToTQDebugConsole(const std::string& text);
  // Starts the file `name` empty (an item already there is removed), records it as the
  // current name, and returns its path. Runs on the background runner.
  std::string genLogFile(const std::string& name);
  // Called for UIApplicationWillResignActiveNotification (main thread); queues the
  // resign handling behind the writes already queued.
  void appWillResignActiveNotification();

  const std::string& logRootPath() const { return logRootPath_; }
  // State of the writer; read them only while the background runner is idle.
  uint64_t writeByteLengthForTesting() const { return writeByteLength_; }
  uint64_t logFileIndexForTesting() const { return logFileIndex_; }
  const std::string& currentLogFilePathForTesting() const { return currentLogFilePath_; }
  bool hasHandleForTesting() const { return writer_.has_value(); }

  static constexpr uint64_t kMaxFileBytes = 10240;
  // The chain keeps this many numbered files: starting "tq<N>.log" removes
  // "tq<N - kMaxChainFiles>.log", long since followed by a debug console (a page
  // logging without pause otherwise filled the folder, one file per two long lines).
  static constexpr uint64_t kMaxChainFiles = 16;

 private:
  void write(const std::string& text);
  void resign();
  void closeHandle();
  bool openHandle(const std::string& path, bool toEnd);
  void writeBytes(const void* bytes, size_t n);

  std::string logRootPath_;
  std::string currentLogFilePath_;
  uint64_t writeByteLength_ = 0;
  uint64_t logFileIndex_ = 0;
  // The file being written, through the sandbox's door (charged to its disk budget).
  std::optional<vor::SandboxWriter> writer_;
  vor::NotificationCenter::Token observer_ = 0;
  vor::NotificationCenter::Token terminateObserver_ = 0;
};
