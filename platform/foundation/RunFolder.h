// A folder that belongs to one run of the program, outside the sandbox (the browser's
// profile, the photo library's store): made privately in a shared root (a name nobody
// can guess ahead, mode 0700, nothing on the way followed), removed when its owner lets
// it go, and, when a run was killed before that, removed by a later run's sweep.
//
// Owner: the running process holds an advisory lock on the folder for its life, so the
// lock goes with the process, also when it is killed. A folder whose lock nobody holds
// belongs to a run that ended without removing it; `removeAbandoned` removes those, and
// never a folder a live run holds. A folder is named so only once it is locked and
// marked as one of the kind (it is made under a hidden name, locked, marked, then
// renamed), so another run never sees it unlocked in between, and a folder of the name
// that the program did not make (no mark, or another user's) is never removed.
//
// Threads: any thread; an object is used by one thread at a time. `removeAbandoned` may
// take long (a large folder): call it off the main thread.
#pragma once

#include <memory>
#include <string>

namespace vor {

class RunFolder {
 public:
  // What marks a folder of one kind, and how its folders are named: `prefix` and a
  // unique suffix.
  struct Kind {
    std::string prefix;
    std::string marker;
  };

  // A new folder of `kind` in `root`, locked and marked; null when it cannot be made.
  static std::unique_ptr<RunFolder> make(const std::string& root, const Kind& kind);
  // Removes the folders of `kind` in `root` that no live run holds.
  static void removeAbandoned(const std::string& root, const Kind& kind);

  // Removes the folder with everything in it.
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;

  const std::string& path() const { return path_; }
  // Lets go of the lock and forgets the folder, leaving it as a killed run leaves it.
  void abandonForTesting();

 private:
  RunFolder(std::string path, int lock) : path_(std::move(path)), lock_(lock) {}

  std::string path_;
  int lock_ = -1;
};

}  // namespace vor
