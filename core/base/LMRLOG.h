// The core's logger.
//
// An `LMRLOG` object writes texts, exactly as given, to its log file (log type 1), or
// to the file and standard error (type 2); type 0 writes nothing. Its files are named
// by date ("yyyy-MM-dd.log", local time) inside its log folder, and `clearOutDatelog`
// and `clear` touch only files of that form, so other files sharing the folder (the
// debug-console chain) are never removed. A text that would take the log file past
// `kMaxFileBytes` first moves it aside as "yyyy-MM-dd.<n>.log" (n counting up within
// the day) and starts it again; of the dated files, only the newest `kMaxFiles` are
// kept. A text is never split, so a file holds at least one. The log folder must be a real folder of the
// sandbox and the log file no link (SandboxFolder.h): a logger led elsewhere writes and
// removes nothing, and says so once on standard error. Lines are appended through the
// sandbox's door, charged to its disk budget: past it a line is dropped, said once
// until a line is written again.
//
// `shared()` is the process's diagnostic log (the platform's NSLog): lines go to
// standard error, never to standard output, which may carry the page channel.
//
// Threads: every method may be called from any thread; writes of one logger are
// serialised and appended in call order. Writing blocks on the disk.
#pragma once

#include <mutex>
#include <string>

#include "runtime/Class.h"
#include "runtime/Result.h"

class LMRLOG : public rt::Object {
  RT_DECLARE(LMRLOG)

  LMRLOG() = default;

  static LMRLOG* shared();
  // The platform's system log: one line on standard error (a newline is added unless
  // the text ends with one).
  static void NSLog(const std::string& line);

  void setLogPath(std::string folder);
  void setLogFile(std::string file);
  void setLogType(int type);
  const std::string& logPath() const { return logPath_; }
  std::string logFile() const;
  int logType() const;

  // Removes dated log files older than `keepDays` days from the log folder.
  void clearOutDatelog(int keepDays = 7);
  void write(const std::string& text);
  // Removes every dated log file of the log folder (the current one included; the next
  // write starts it again). A missing folder is nothing to clear; a log folder that is
  // a link, or lies outside the sandbox, is refused (SandboxFolder.h).
  vor::Result<void> clear();

  // Diagnostic line on standard error, only while debug output is on.
  void debug(const std::string& line);
  void setDebugEnabled(bool on);

  static std::string fileNameWithDate();

  // A log is read by a person after the fact; a page that logs without pause would
  // otherwise fill the phone's disk, one file a day without end in size.
  static constexpr uint64_t kMaxFileBytes = uint64_t{1} << 20;
  static constexpr size_t kMaxFiles = 8;

  // A secret (a device token, a key) in a form fit for logs: its length and its first
  // and last four characters; texts of 12 characters or fewer are hidden whole.
  static std::string maskSecret(const std::string& secret);

 private:
  // Moves a full log file aside and removes the oldest dated files past `kMaxFiles`.
  void rotate();

  // Lock order: mutex_ before the standard-error lock NSLog takes. mutex_ guards every
  // field below; the standard-error lock guards std::cerr for all loggers.
  mutable std::mutex mutex_;
  std::string logPath_;
  std::string logFile_;
  int logType_ = 0;
  bool debug_ = false;
  bool refusalLogged_ = false;
};
