/*
 * Writes log text to a file and to stderr, and removes dated log files from the log folder.
 * Settings live in one shared object under its mutex, while a second, global mutex keeps stderr
 * output whole. Where both are needed, the object's mutex is taken first. Debug lines have their
 * own switch and ignore the log type.
 */
#include "core/LMRLOG.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>

namespace fs = std::filesystem;

RT_DEFINE(LMRLOG, rt::Object)

namespace {

std::mutex gStderrMutex;

std::string dateText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

bool isDatedLogName(const std::string& name) {
  // The whole name must match, so files named otherwise in the log folder are never removed.
  static const std::regex kDated(R"(\d{4}-\d{2}-\d{2}\.log)");
  return std::regex_match(name, kDated);
}

}  // namespace

LMRLOG* LMRLOG::shared() {
  static LMRLOG* const log = [] {
    auto* l = new LMRLOG();  // lives for the process
    const char* env = std::getenv("VORLAND_DEBUG");
    // Debug output starts off when the variable is unset, empty or exactly "0"; any other value,
    // even "false", turns it on.
    l->debug_ = env && *env && std::string(env) != "0";
    return l;
  }();
  return log;
}

void LMRLOG::NSLog(const std::string& line) {
  std::lock_guard<std::mutex> g(gStderrMutex);
  std::cerr << line;
  if (line.empty() || line.back() != '\n') std::cerr << '\n';
  std::cerr << std::flush;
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
  // With keepDays 7 at noon on 2024-03-10 this is "2024-03-03": 2024-03-02.log is removed and
  // 2024-03-03.log stays.
  std::string oldest = dateText(std::time(nullptr) - static_cast<std::time_t>(keepDays) * 86400);
  std::error_code ec;
  for (fs::directory_iterator it(logPath_, ec), end; !ec && it != end; it.increment(ec)) {
    // A failed removal does not end the sweep, because increment sets ec anew before the loop
    // tests it.
    std::string name = it->path().filename().string();
    // Dated names sort like their dates.
    if (isDatedLogName(name) && name.substr(0, 10) < oldest) fs::remove(it->path(), ec);
  }
}

void LMRLOG::write(const std::string& text) {
  std::lock_guard<std::mutex> g(mutex_);
  // Type 0 or below writes nothing, 1 writes to the file only, and 2 or more adds stderr.
  if (logType_ <= 0) return;
  if (!logFile_.empty()) {
    std::error_code ec;
    fs::create_directories(fs::path(logFile_).parent_path(), ec);
    std::ofstream out(logFile_, std::ios::binary | std::ios::app);
    out << text;
  }
  if (logType_ >= 2) {
    std::lock_guard<std::mutex> e(gStderrMutex);
    std::cerr << text << std::flush;
  }
}

void LMRLOG::clear() {
  std::lock_guard<std::mutex> g(mutex_);
  if (logPath_.empty()) return;
  std::error_code ec;
  for (fs::directory_iterator it(logPath_, ec), end; !ec && it != end; it.increment(ec)) {
    if (isDatedLogName(it->path().filename().string())) fs::remove(it->path(), ec);
  }
}

void LMRLOG::debug(const std::string& line) {
  {
    // The lock covers only the switch, so slow stderr output does not hold up other users of the
    // settings.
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
  // Up to 12 characters nothing is shown. Beyond that the first and last four are, so at least
  // five stay hidden: "abcdefghijklmnop" gives "<16 characters: abcd...mnop>".
  if (secret.size() <= 12) return "<" + len + " characters hidden>";
  return "<" + len + " characters: " + secret.substr(0, 4) + "..." + secret.substr(secret.size() - 4) + ">";
}
