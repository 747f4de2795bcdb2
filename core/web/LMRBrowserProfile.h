// The browser's profile folder of one browser run (LMRBrowser): where the browser keeps
// what pages store (IndexedDB, Cache Storage, file systems, local storage), its caches and
// its cookies.
//
// Bound: what pages store through the browser's quota (IndexedDB, Cache Storage, file
// systems) shares one pool of at most kMaxPagesStorage, and at most a sixteenth of the
// sandbox's disk budget: that room is reserved from the budget while the profile exists
// (SandboxBudget::reserveUpTo), so the sandbox and the pages' storage together stay
// within it. The browser enforces the pool itself (`browserSwitches`): a page's write
// past its share fails in the page with a QuotaExceededError, and one origin gets at
// most three quarters of the pool, the browser's own split.
//
// Owner: the running process holds a lock on its profile folder for the profile's life
// (an advisory lock, so it goes with the process, also when the process is killed). A
// profile whose lock nobody holds belongs to a run that ended without removing it;
// `removeAbandoned` removes those, and never a folder a live run holds. A folder is
// named so only once it is locked (it is made under a hidden name, locked, then
// renamed), so another run never sees it unlocked in between.
//
// Threads: any thread; an object is used by one thread at a time. `removeAbandoned` may
// take long (a large profile): call it off the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class LMRBrowserProfile {
 public:
  // The most pages may keep in the browser's storage pool, when the budget allows.
  static constexpr uint64_t kMaxPagesStorage = uint64_t{64} << 20;
  // The pool's part of the sandbox's disk budget, at most.
  static constexpr uint64_t kBudgetShare = 16;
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
  // The bytes pages may keep in the browser's storage pool (at least 1: a full budget
  // leaves pages no room, never an unbounded pool).
  uint64_t pagesStorage() const { return pagesStorage_; }
  // What the browser is started with for this profile: its folder and its storage bound.
  std::vector<std::string> browserSwitches() const;

  // Lets go of the lock and forgets the folder, leaving it as a killed run leaves it.
  void abandonForTesting();

 private:
  LMRBrowserProfile(std::string path, int lock, uint64_t reserved);

  std::string path_;
  int lock_ = -1;
  uint64_t reserved_ = 0;
  uint64_t pagesStorage_ = 1;
};
