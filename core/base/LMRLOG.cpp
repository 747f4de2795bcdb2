/*
 * Escapes text and appends it to a log file, to standard error or to both, and keeps the number
 * and size of the dated files bounded. A text goes through `write`, which opens the file anew each
 * time and calls `rotate` when the text would not fit. The setters, the cleaning methods and
 * `write` share the fields under one mutex, while `NSLog` is static and needs only the
 * standard-error lock. Cleaning and pruning rest on the names alone: `isDatedLogName` picks the
 * candidates, and the date in the name, not the file's time stamp, gives the age.
 */
#include "core/base/LMRLOG.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string_view>

#include "core/base/LMRLogText.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/SandboxWriter.h"

RT_DEFINE(LMRLOG, rt::Object)

namespace fs = std::filesystem;

namespace {

std::mutex gStderrMutex;

// Fixed width, year first, so comparing two results as text compares their days.
std::string dateText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// The whole name must match, so "x2024-05-01.log" is left alone. A match also guarantees the ten
// date characters and a part number of at most nine digits, which `partOf` and the `substr` calls
// rely on.
bool isDatedLogName(const std::string& name) {
  static const std::regex kDated(R"(\d{4}-\d{2}-\d{2}(\.\d{1,9})?\.log)");
  return std::regex_match(name, kDated);
}

// The number of a moved-aside file ("yyyy-MM-dd.<n>.log"); the day's current file
// ("yyyy-MM-dd.log") is the newest of its day.
uint64_t partOf(const std::string& name) {
  // Ten date characters plus ".log" make 14, so there is no part number.
  if (name.size() == 14) return UINT64_MAX;
  // The number starts at 11, and 15 characters are not part of it: "2024-05-01.12.log" has 17,
  // which leaves the two of "12".
  return std::stoull(name.substr(11, name.size() - 15));
}

// Oldest first: by day, then by part.
bool olderLog(const std::string& a, const std::string& b) {
  // Parts are compared as numbers because as text ".10.log" would come before ".2.log".
  int day = a.compare(0, 10, b, 0, 10);
  if (day != 0) return day < 0;
  return partOf(a) < partOf(b);
}

}  // namespace

LMRLOG* LMRLOG::shared() {
  static LMRLOG* const log = [] {
    auto* l = new LMRLOG();  // lives for the process
    const char* env = std::getenv("VORLAND_DEBUG");
    // Unset, empty and "0" leave debug output off; other values turn it on.
    l->debug_ = env && *env && std::string(env) != "0";
    return l;
  }();
  return log;
}

// Only the last line ending survives: "a", newline, "b", newline becomes "a\nb" with a visible
// escape in the middle and a real newline at the end.
std::string LMRLogEscapeLine(std::string_view text) {
  std::string_view ending;
  if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") {
    ending = "\r\n";
  } else if (!text.empty() && text.back() == '\n') {
    ending = "\n";
  }
  text.remove_suffix(ending.size());
  return LMRLogEscape(text) + std::string(ending);
}

std::string LMRLogEscape(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      unsigned char d = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += hex[d >> 4];
      out += hex[d & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void LMRLOG::NSLog(const std::string& line) {
  std::string text = LMRLogEscapeLine(line);
  if (text.empty() || text.back() != '\n') text += '\n';
  std::lock_guard<std::mutex> g(gStderrMutex);
  std::cerr << text << std::flush;
}

void LMRLOG::setLogPath(std::string folder) {
  std::lock_guard<std::mutex> g(mutex_);
  logPath_ = std::move(folder);
}

void LMRLOG::setLogFile(std::string file) {
  std::lock_guard<std::mutex> g(mutex_);
  logFile_ = std::move(file);
}

void LMRLOG::setLogType(int type) {
  std::lock_guard<std::mutex> g(mutex_);
  logType_ = type;
}

std::string LMRLOG::logFile() const {
  std::lock_guard<std::mutex> g(mutex_);
  return logFile_;
}

int LMRLOG::logType() const {
  std::lock_guard<std::mutex> g(mutex_);
  return logType_;
}

void LMRLOG::clearOutDatelog(int keepDays) {
  std::lock_guard<std::mutex> g(mutex_);
  if (logPath_.empty()) return;
  auto folder = vor::SandboxFolder::open(logPath_, false);
  if (!folder) return;
  auto names = folder->names();
  if (!names) return;
  // With 7 days kept on 2024-05-15 the limit is 2024-05-08: that day's files stay, those of
  // 2024-05-07 go.
  std::string oldest = dateText(std::time(nullptr) - static_cast<std::time_t>(keepDays) * 86400);
  for (const std::string& name : names.value()) {
    // Dated names sort like their dates.
    if (isDatedLogName(name) && name.substr(0, 10) < oldest) (void)folder->remove(name);
  }
}

void LMRLOG::write(const std::string& given) {
  std::lock_guard<std::mutex> g(mutex_);
  if (logType_ <= 0) return;
  std::string text = LMRLogEscapeLine(given);
  if (!logFile_.empty()) {
    // Through the sandbox's door: charged to its disk budget, never through a link.
    auto w = vor::SandboxWriter::openPath(logFile_, vor::SandboxWriter::Mode::Append);
    // The size counted is that of the escaped text. An empty file is not rotated, so a text larger
    // than the limit still gets written, alone in its file.
    if (w && w->size() > 0 && w->size() + text.size() > kMaxFileBytes) {
      w->abandon();
      rotate();
      w = vor::SandboxWriter::openPath(logFile_, vor::SandboxWriter::Mode::Append);
    }
    auto written = w ? w->write(text) : vor::Result<void>(w.error());
    if (written && w) written = w->commit();
    if (written) {
      refusalLogged_ = false;
    } else if (!refusalLogged_) {
      // Said once until a line is written again: a full budget must not make every
      // call write to standard error.
      refusalLogged_ = true;
      // NSLog takes the standard-error lock, which is not recursive, so this call must stay
      // outside the block below that holds it.
      NSLog("vorland: the log file is not written: " + written.error().message);
    }
  }
  // Standard error gets the text even when the file refused it or no file is set. Unlike NSLog, no
  // newline is added.
  if (logType_ >= 2) {
    std::lock_guard<std::mutex> e(gStderrMutex);
    std::cerr << text << std::flush;
  }
}

// Called with mutex_ held. It works in the folder of logFile_, not in logPath_, which is set
// separately.
void LMRLOG::rotate() {
  std::string file = fs::path(logFile_).filename().string();
  std::string folderPath = fs::path(logFile_).parent_path().string();
  auto folder = vor::SandboxFolder::open(folderPath, false);
  if (!folder) return;
  auto names = folder->names();
  if (!names) return;
  std::vector<std::string> dated;
  for (const std::string& name : names.value()) {
    if (isDatedLogName(name)) dated.push_back(name);
  }
  if (isDatedLogName(file)) {
    // The next number follows the highest one in use that day: with parts 1 and 3 present, the
    // file becomes part 4, so gaps are not refilled and the order holds.
    uint64_t last = 0;
    for (const std::string& name : dated) {
      if (name.compare(0, 10, file, 0, 10) == 0 && partOf(name) != UINT64_MAX) last = std::max(last, partOf(name));
    }
    std::string aside = file.substr(0, 10) + "." + std::to_string(last + 1) + ".log";
    // When the rename fails nothing is pruned, and `write` goes on appending to the same file.
    if (!folder->rename(file, aside)) return;
    dated.push_back(aside);
    std::erase(dated, file);
  } else {
    // A log file of another name has no place in the dated order: it starts again.
    (void)folder->remove(file);
  }
  std::sort(dated.begin(), dated.end(), olderLog);
  // Room for the file about to start.
  while (dated.size() + 1 > kMaxFiles) {
    (void)folder->remove(dated.front());
    dated.erase(dated.begin());
  }
}

vor::Result<void> LMRLOG::clear() {
  std::lock_guard<std::mutex> g(mutex_);
  if (logPath_.empty()) return {};
  auto folder = vor::SandboxFolder::open(logPath_, false);
  if (!folder) {
    if (folder.error().code == vor::kSandboxRefusedError) return folder.error();
    return {};  // no log folder: nothing to clear
  }
  auto names = folder->names();
  if (!names) return names.error();
  // The first removal that fails ends the loop and is returned; the files after it stay.
  for (const std::string& name : names.value()) {
    if (isDatedLogName(name)) {
      if (auto removed = folder->remove(name); !removed) return removed;
    }
  }
  return {};
}

void LMRLOG::debug(const std::string& line) {
  {
    // The lock is released before the line is written, so slow standard error does not hold up
    // this logger's other callers.
    std::lock_guard<std::mutex> g(mutex_);
    if (!debug_) return;
  }
  NSLog(line);
}

void LMRLOG::setDebugEnabled(bool on) {
  std::lock_guard<std::mutex> g(mutex_);
  debug_ = on;
}

std::string LMRLOG::fileNameWithDate() { return dateText(std::time(nullptr)) + ".log"; }

std::string LMRLOG::maskSecret(const std::string& secret) {
  std::string len = std::to_string(secret.size());
  // The limit leaves at least five characters hidden in the longer form: 13 characters show 8.
  if (secret.size() <= 12) return "<" + len + " characters hidden>";
  return "<" + len + " characters: " + secret.substr(0, 4) + "..." + secret.substr(secret.size() - 4) + ">";
}
