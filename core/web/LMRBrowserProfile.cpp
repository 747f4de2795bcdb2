/*
 * Ties a run's folder, a reservation in the disk budget and an optional measuring thread to the
 * life of one object. `make` takes the folder first and reserves room only once it has one, so a
 * failed folder leaves nothing to release. `watch` starts a thread that repeats `measure` until
 * the share is passed or `stopWatching` is called, and the destructor undoes all three in order.
 */
#include "core/web/LMRBrowserProfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/foundation/RunFolder.h"
#include "platform/foundation/SandboxBudget.h"

namespace {

// Written into a profile folder as it is made, before it is named: only a folder that
// holds it is ours to remove. Another folder of the name (a user's) is never touched.
const vor::RunFolder::Kind& profileKind() {
  static const vor::RunFolder::Kind kind{LMRBrowserProfile::kNamePrefix, ".vorland-browser-profile"};
  return kind;
}

}  // namespace

// `folder_` is declared before `path_`, so the path is read from the member already filled, not
// from the emptied parameter.
LMRBrowserProfile::LMRBrowserProfile(std::unique_ptr<vor::RunFolder> folder, uint64_t reserved)
    : folder_(std::move(folder)), path_(folder_->path()), reserved_(reserved), share_(reserved) {}

std::unique_ptr<LMRBrowserProfile> LMRBrowserProfile::make(const std::string& root) {
  auto folder = vor::RunFolder::make(root, profileKind());
  if (!folder) return nullptr;
  // A budget of 8 MiB asks for 512 KiB; one of 4 GiB would give 256 MiB and is cut to 1 MiB. The
  // reservation may grant less, and what it grants becomes the share.
  uint64_t share = std::min(kMaxShare, vor::SandboxBudget::limit() / kBudgetShare);
  return std::unique_ptr<LMRBrowserProfile>(
      new LMRBrowserProfile(std::move(folder), vor::SandboxBudget::reserveUpTo(share)));
}

void LMRBrowserProfile::removeAbandoned(const std::string& root) { vor::RunFolder::removeAbandoned(root, profileKind()); }

LMRBrowserProfile::~LMRBrowserProfile() {
  stopWatching();
  // The files go before their room is released, so the budget never counts space as free that they
  // still occupy.
  folder_.reset();
  vor::SandboxBudget::release(reserved_);
}

std::vector<std::string> LMRBrowserProfile::browserSwitches() const {
  // Off the record: the pages' storage, the HTTP cache and paged blobs stay in memory.
  return {"--user-data-dir=" + path_, "--incognito"};
}

uint64_t LMRBrowserProfile::measure() const {
  uint64_t bytes = 0;
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(path_, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st;
    // Counts allocated blocks (512-byte units), not file lengths, and a link as itself. An
    // iteration error ends the walk with the sum so far.
    if (::lstat(it->path().c_str(), &st) == 0) bytes += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  return bytes;
}

void LMRBrowserProfile::watch(std::function<void(uint64_t bytes)> overShare, std::chrono::milliseconds interval) {
  if (watcher_.joinable() || path_.empty()) return;
  watcher_ = std::thread([this, overShare = std::move(overShare), interval] {
    std::unique_lock<std::mutex> g(watchMutex_);
    while (!watchCv_.wait_for(g, interval, [&] { return stopWatch_; })) {
      // Measuring walks the disk, so the lock is dropped: `stopWatching` can then set its flag
      // without waiting for the walk.
      g.unlock();
      uint64_t bytes = measure();
      g.lock();
      if (bytes > share_.load()) {
        g.unlock();
        // Called unlocked and followed by no member access, so the callback may itself destroy the
        // profile.
        overShare(bytes);
        return;
      }
    }
  });
}

void LMRBrowserProfile::stopWatching() {
  {
    std::lock_guard<std::mutex> g(watchMutex_);
    stopWatch_ = true;
  }
  watchCv_.notify_all();
  // A thread cannot join itself: when the callback destroys the profile, the watcher is detached
  // instead.
  if (watcher_.joinable() && watcher_.get_id() != std::this_thread::get_id()) watcher_.join();
  if (watcher_.joinable()) watcher_.detach();
}

void LMRBrowserProfile::abandonForTesting() {
  stopWatching();
  if (folder_) folder_->abandonForTesting();
  path_.clear();
}
