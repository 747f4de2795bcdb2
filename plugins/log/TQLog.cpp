/*
 * Writes log texts to a chain of files, each full one ending in a link that names the next. Public
 * calls and notifications only queue work; write() and resign() then run on the background runner
 * and alone touch the open file, the byte count and the file index. An empty `writer_` is the
 * signal to start "tq.log" afresh, which is how both a new process and a return from resigning
 * begin. The shared instance lives in a slot behind its own mutex and is let go when the
 * application terminates.
 */
#include "plugins/log/TQLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "core/app/LMRCore.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIApplication.h"

RT_DEFINE(TQLog, rt::Object)

namespace {

// The byte FF never occurs in valid UTF-8, so a reader can tell the marker from log text.
constexpr char kMarker[4] = {'\xff', '\xff', '\xff', '\xff'};
constexpr char kFirstFile[] = "tq.log";
constexpr std::string_view kDroppedPrefix = "[ERROR] : Error: [JS Framework] Using invalid instance id";

std::mutex gSharedMutex;
rt::Ref<TQLog>& sharedSlot() {
  static rt::Ref<TQLog> shared;
  return shared;
}

// Writes already queued keep the writer until they are done.
void releaseShared(const TQLog* writer) {
  // Declared before the lock, so it is destroyed after the unlock: if this was the last reference,
  // the destructor runs without the mutex held.
  rt::Ref<TQLog> old;
  std::lock_guard<std::mutex> g(gSharedMutex);
  // A writer that is not the shared one, such as one made directly, leaves the slot as it is.
  if (sharedSlot().get() == writer) old = std::exchange(sharedSlot(), nullptr);
}

}  // namespace

TQLog::TQLog(std::string logRootPath) : logRootPath_(std::move(logRootPath)) {
  // The observers hold only a weak reference; a strong one would keep the writer alive, and its
  // destructor, which removes them, would never run.
  rt::WeakRef<TQLog> weakSelf(this);
  observer_ = vor::NotificationCenter::defaultCenter().addObserver(
      this, UIApplicationWillResignActiveNotification, nullptr, [weakSelf](const vor::Notification&) {
        if (rt::Ref<TQLog> self = weakSelf.lock()) self->appWillResignActiveNotification();
      });
  // The shared writer belongs to one run of the application: a later run in the same
  // process starts its own chain, in its own log folder.
  terminateObserver_ = vor::NotificationCenter::defaultCenter().addObserver(
      this, UIApplicationWillTerminateNotification, nullptr, [weakSelf](const vor::Notification&) {
        if (rt::Ref<TQLog> self = weakSelf.lock()) releaseShared(self.get());
      });
}

TQLog::~TQLog() {
  if (observer_) vor::NotificationCenter::defaultCenter().removeObserver(observer_);
  if (terminateObserver_) vor::NotificationCenter::defaultCenter().removeObserver(terminateObserver_);
  closeHandle();
  currentLogFilePath_.clear();
}

rt::Ref<TQLog> TQLog::sharedInstanceWithPath(const std::string& path) {
  std::lock_guard<std::mutex> g(gSharedMutex);
  if (!sharedSlot()) sharedSlot() = rt::make<TQLog>(path);
  return sharedSlot();
}

void TQLog::resetSharedInstanceForTesting() {
  rt::Ref<TQLog> old;
  {
    std::lock_guard<std::mutex> g(gSharedMutex);
    old = std::exchange(sharedSlot(), nullptr);
  }
}

void TQLog::logToTQDebugConsole(const std::string& text) {
  // The queued job owns a reference and a copy of the text, so the caller may drop both at once.
  rt::Ref<TQLog> self(this);
  LMRCore::runInBackgroud([self, text] { self->write(text); });
}

void TQLog::appWillResignActiveNotification() {
  rt::Ref<TQLog> self(this);
  LMRCore::runInBackgroud([self] { self->resign(); });
}

std::string TQLog::genLogFile(const std::string& name) {
  vor::UserDefaults::standard().setObject(name, kTQLogCurrentFileNameKey);
  std::string path = logRootPath_ + "/" + name;
  // Only in a real log folder of the sandbox: a link there would lead the removal out.
  if (auto folder = vor::SandboxFolder::open(logRootPath_, true)) {
    (void)folder->remove(name);
    (void)folder->create(name);
  }
  return path;
}

void TQLog::closeHandle() {
  if (writer_ && writer_->isOpen()) (void)writer_->commit();
  writer_.reset();
}

// The old file is closed even when the new one cannot be opened. `writer_` is then empty,
// writeBytes() does nothing, and the next write() starts again at "tq.log".
bool TQLog::openHandle(const std::string& path, bool toEnd) {
  closeHandle();
  // Only a file that is there (started by genLogFile): a chain file is never made here.
  struct stat st;
  // lstat does not follow links, so a link fails the regular-file test.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto w = vor::SandboxWriter::openPath(path, toEnd ? vor::SandboxWriter::Mode::Append : vor::SandboxWriter::Mode::Update);
  if (w) writer_ = std::move(*w);
  return writer_.has_value();
}

void TQLog::writeBytes(const void* bytes, size_t n) {
  if (!writer_) return;
  (void)writer_->write(std::string_view(static_cast<const char*>(bytes), n));
}

void TQLog::write(const std::string& text) {
  if (text.compare(0, kDroppedPrefix.size(), kDroppedPrefix) == 0) return;
  if (!writer_) {
    // "tq.log" afresh: a new, empty file, so its count starts at 0.
    currentLogFilePath_ = genLogFile(kFirstFile);
    writeByteLength_ = 0;
    openHandle(currentLogFilePath_, false);
  }
  struct stat st {};
  if (::lstat(currentLogFilePath_.c_str(), &st) != 0) {
    // Deleted behind the writer's back: start it again, empty.
    closeHandle();
    writeByteLength_ = 0;
    (void)vor::SandboxFolder::writePath(currentLogFilePath_, "");
    openHandle(currentLogFilePath_, false);
  }
  // Tested before the text is added, so a file may pass the limit by one text: at 10000 bytes a
  // text of 300 still goes in, and the one after it finds 10300 and moves on.
  if (writeByteLength_ >= kMaxFileBytes) {
    writeBytes(kMarker, sizeof kMarker);
    std::string next = "tq" + std::to_string(logFileIndex_) + ".log";
    ++logFileIndex_;
    vor::UserDefaults::standard().setObject(next, kTQLogCurrentFileNameKey);
    std::string nextPath = genLogFile(next);
    // The index is already one past the file just started: starting "tq16.log" makes it 17, and 17
    // - 1 - 16 = 0 removes "tq0.log".
    if (logFileIndex_ > kMaxChainFiles) {
      if (auto folder = vor::SandboxFolder::open(logRootPath_, false)) {
        (void)folder->remove("tq" + std::to_string(logFileIndex_ - 1 - kMaxChainFiles) + ".log");
      }
    }
    currentLogFilePath_ = nextPath;
    // `writer_` still points at the full file here, so the link lands at its end; only then is the
    // handle moved to the next file.
    writeBytes(next.data(), next.size());
    writeBytes(kMarker, sizeof kMarker);
    closeHandle();
    openHandle(nextPath, false);
    writeByteLength_ = 0;
  }
  writeByteLength_ += text.size();
  writeBytes(text.data(), text.size());
}

void TQLog::resign() {
  auto name = vor::UserDefaults::standard().stringForKey(kTQLogCurrentFileNameKey);
  if (!name || *name == kFirstFile) return;
  // Opened for appending, so that the link follows the text already there.
  if (openHandle(logRootPath_ + "/" + *name, true)) {
    writeBytes(kMarker, sizeof kMarker);
    // The size less one leaves out the terminating zero of the array.
    writeBytes(kFirstFile, sizeof kFirstFile - 1);
    writeBytes(kMarker, sizeof kMarker);
  }
  // Closing makes the next write() start "tq.log" afresh with a count of 0; the file index is left
  // alone, so numbers are not reused.
  closeHandle();
  vor::UserDefaults::standard().setObject(kFirstFile, kTQLogCurrentFileNameKey);
}
