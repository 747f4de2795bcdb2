// The browser's profile folder of one browser run (LMRBrowser): its settings files, and
// nothing of the pages'.
//
// Bound: the browser runs off the record (`browserSwitches`): what pages keep (local
// storage, IndexedDB, Cache Storage, file systems), the HTTP cache and large blobs stay
// in the browser's memory for the run, under the browser's own in-memory bounds, and
// none of it reaches the disk. The folder holds only the browser's own few settings
// files (a few KiB): a share of the sandbox's disk budget, at most kMaxShare and a
// sixteenth of the budget, is reserved for it while the profile exists
// (SandboxBudget::reserveUpTo), so the sandbox and the browser's files together stay
// within the budget. A profile that is watched (`watch`) is measured every interval;
// past its share the watcher hears how large it is (the browser then ends it).
//
// Owner: the profile folder is a run's folder (vor::RunFolder, marked as a profile): the
// running process holds a lock on it for the profile's life, and `removeAbandoned`
// removes the profiles of runs that ended without removing them, never a folder a live
// run holds, nor a folder of the name that the program did not make.
//
// Threads: any thread; an object is used by one thread at a time. `removeAbandoned` may
// take long (a large profile): call it off the main thread. The watcher runs on a thread
// of its own, ended (and waited for) when the profile goes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/RunFolder.h"

class LMRBrowserProfile {
 public:
  // The most the profile's own files may take, when the budget allows.
  static constexpr uint64_t kMaxShare = uint64_t{1} << 20;
  // Its part of the sandbox's disk budget, at most.
  static constexpr uint64_t kBudgetShare = 16;
  // How often a watched profile is measured.
  static constexpr std::chrono::milliseconds kWatchInterval{2000};
  // What profile folders are called (a run's folder is this and a unique suffix).
  static constexpr const char* kNamePrefix = "vorland-profile-";

  // A new profile folder in `root` (the temporary folder), locked and with its storage
  // room reserved; null when the folder cannot be made.
  static std::unique_ptr<LMRBrowserProfile> make(const std::string& root);
  // Removes the profile folders in `root` that no live run holds: each of ours (a folder
  // of this process's user, never followed through a link) whose lock can be taken.
  static void removeAbandoned(const std::string& root);

  // Removes the folder with everything in it and gives the reserved room back.
  ~LMRBrowserProfile();
  LMRBrowserProfile(const LMRBrowserProfile&) = delete;
  LMRBrowserProfile& operator=(const LMRBrowserProfile&) = delete;

  const std::string& path() const { return path_; }
  // The bytes the folder may hold (what was reserved of the budget; 0 when it was full).
  uint64_t share() const { return share_; }
  // What the browser is started with for this profile: its folder, off the record.
  std::vector<std::string> browserSwitches() const;
  // The bytes the folder takes on the disk now.
  uint64_t measure() const;
  // Measures the folder every `interval` and tells `overShare` (on the watcher's thread)
  // the first time it holds more than its share. Once.
  void watch(std::function<void(uint64_t bytes)> overShare, std::chrono::milliseconds interval = kWatchInterval);

  // Lets go of the lock and forgets the folder, leaving it as a killed run leaves it.
  void abandonForTesting();
  // Another share, for tests of what passing it does.
  void setShareForTesting(uint64_t bytes) { share_ = bytes; }

 private:
  LMRBrowserProfile(std::unique_ptr<vor::RunFolder> folder, uint64_t reserved);
  void stopWatching();

  std::unique_ptr<vor::RunFolder> folder_;
  std::string path_;
  uint64_t reserved_ = 0;
  std::atomic<uint64_t> share_{0};
  // The watcher, and what ends it.
  std::thread watcher_;
  std::mutex watchMutex_;
  std::condition_variable watchCv_;
  bool stopWatch_ = false;  // guarded by watchMutex_
};
