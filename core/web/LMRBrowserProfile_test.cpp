// The browser's profile folders: each run's is held by its lock, what a dead run left is
// removed at the next start and a live run's never, and the pages' storage share is taken
// from the disk budget while the profile lives.
#include "core/web/LMRBrowserProfile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/foundation/SandboxBudget.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Two runs' profiles are told apart by their locks, as two processes' are: a lock is held
// by an open file, and another open of the same folder is refused it.
TEST(LMRBrowserProfile, OnlyFoldersNoLiveRunHoldsAreRemoved) {
  vor::TempDir root;
  auto live = LMRBrowserProfile::make(root.path());
  auto dead = LMRBrowserProfile::make(root.path());
  ASSERT_TRUE(live && dead);
  const std::string livePath = live->path(), deadPath = dead->path();
  EXPECT_EQ(fs::path(livePath).parent_path(), fs::path(root.path()));
  EXPECT_EQ(fs::path(livePath).filename().string().rfind(LMRBrowserProfile::kNamePrefix, 0), 0u);
  std::ofstream(deadPath + "/IndexedDB") << std::string(4096, 'x');
  dead->abandonForTesting();
  dead.reset();
  ASSERT_TRUE(fs::exists(deadPath + "/IndexedDB"));

  const std::string prefix = LMRBrowserProfile::kNamePrefix;
  fs::create_directories(root / "victim");
  std::ofstream(root / "victim/kept") << "kept";
  struct Case {
    std::string name;
    const char* what;
    bool kept;
  } cases[] = {
      {fs::path(livePath).filename(), "a live run's profile", true},
      {fs::path(deadPath).filename(), "a dead run's profile", false},
      {"vorland-browser-abc123", "a folder of another name", true},
      {prefix + "file", "a file of the name", true},
      {prefix + "link", "a link of the name", true},
      // Made but not yet named by a run that may be between making and locking it.
      {"." + prefix + "young", "an unnamed young folder", true},
      {"." + prefix + "old", "an unnamed folder a dead run left long ago", false},
      // Folders of the name the program did not make: a user's notes stay, whatever
      // their age, and so does an old hidden one that holds anything.
      {prefix + "notes", "a user's folder of the name", true},
      {"." + prefix + "kept", "an old unnamed folder with something in it, unmarked", true},
  };
  fs::create_directories(root / (prefix + "notes"));
  std::ofstream(root / (prefix + "notes/mine.txt")) << "mine";
  fs::create_directories(root / ("." + prefix + "kept"));
  std::ofstream(root / ("." + prefix + "kept/mine.txt")) << "mine";
  std::ofstream(root / (prefix + "file")) << "file";
  fs::create_directory_symlink(root / "victim", root / (prefix + "link"));
  fs::create_directories(root / ("." + prefix + "young"));
  fs::create_directories(root / ("." + prefix + "old"));
  struct timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / ("." + prefix + "old")).c_str(), old, 0), 0);
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / ("." + prefix + "kept")).c_str(), old, 0), 0);
  fs::create_directories(root / "vorland-browser-abc123");

  LMRBrowserProfile::removeAbandoned(root.path());
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(root / c.name)), c.kept) << c.what;
  }
  EXPECT_TRUE(fs::exists(root / "victim/kept"));
  EXPECT_TRUE(fs::exists(root / (prefix + "notes/mine.txt")));
  // Its own run removes a live profile when it is done with it.
  live.reset();
  EXPECT_FALSE(fs::exists(livePath));
}

// The profile's share is a sixteenth of the budget at most, 1 MiB at most, and never
// more than the room left; the browser is started off the record in its folder, and the
// share is given back.
TEST(LMRBrowserProfile, TheProfilesShareIsTakenFromTheDiskBudgetWhileItLives) {
  vor::TempDir root, sandbox;
  vor::ScopedSandboxRoot sb(sandbox.path());
  struct Case {
    uint64_t budget;
    uint64_t share;
  } cases[] = {
      {uint64_t{8} << 20, uint64_t{512} << 10},
      {uint64_t{4} << 30, LMRBrowserProfile::kMaxShare},
      // A full budget leaves the profile nothing.
      {0, 0},
  };
  for (const Case& c : cases) {
    vor::ScopedDiskBudget budget(c.budget);
    uint64_t before = vor::SandboxBudget::used();
    auto profile = LMRBrowserProfile::make(root.path());
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->share(), c.share) << c.budget;
    EXPECT_EQ(vor::SandboxBudget::used(), before + c.share) << c.budget;
    auto switches = profile->browserSwitches();
    EXPECT_NE(std::find(switches.begin(), switches.end(), "--incognito"), switches.end());
    EXPECT_NE(std::find(switches.begin(), switches.end(), "--user-data-dir=" + profile->path()), switches.end());
    profile.reset();
    EXPECT_EQ(vor::SandboxBudget::used(), before) << c.budget;
  }
}

// A watched profile that grows past its share is told so, once; one within it is not.
TEST(LMRBrowserProfile, AWatchedProfilePastItsShareIsToldOnce) {
  vor::TempDir root;
  auto profile = LMRBrowserProfile::make(root.path());
  ASSERT_TRUE(profile);
  profile->setShareForTesting(64 << 10);
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint64_t> told;
  profile->watch(
      [&](uint64_t bytes) {
        std::lock_guard<std::mutex> g(m);
        told.push_back(bytes);
        cv.notify_all();
      },
      std::chrono::milliseconds(20));
  std::ofstream(profile->path() + "/small") << std::string(1024, 'x');
  std::ofstream(profile->path() + "/large") << std::string(256 << 10, 'x');
  std::unique_lock<std::mutex> g(m);
  ASSERT_TRUE(cv.wait_for(g, vor::kTestHangBound, [&] { return !told.empty(); }));
  EXPECT_GE(told[0], uint64_t{256} << 10);
  g.unlock();
  profile.reset();  // the watcher is ended and waited for
  EXPECT_EQ(told.size(), 1u);
}

}  // namespace
