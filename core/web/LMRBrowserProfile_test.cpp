// The browser's profile folders: each run's is held by its lock, what a dead run left is
// removed at the next start and a live run's never, and the pages' storage share is taken
// from the disk budget while the profile lives.
#include "core/web/LMRBrowserProfile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/SandboxBudget.h"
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
  };
  std::ofstream(root / (prefix + "file")) << "file";
  fs::create_directory_symlink(root / "victim", root / (prefix + "link"));
  fs::create_directories(root / ("." + prefix + "young"));
  fs::create_directories(root / ("." + prefix + "old"));
  struct timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root / ("." + prefix + "old")).c_str(), old, 0), 0);
  fs::create_directories(root / "vorland-browser-abc123");

  LMRBrowserProfile::removeAbandoned(root.path());
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(fs::symlink_status(root / c.name)), c.kept) << c.what;
  }
  EXPECT_TRUE(fs::exists(root / "victim/kept"));
  // Its own run removes a live profile when it is done with it.
  live.reset();
  EXPECT_FALSE(fs::exists(livePath));
}

// The pages' storage pool is a sixteenth of the budget at most, 64 MiB at most, and never
// more than half the room left; the browser is started with it, and it is given back.
TEST(LMRBrowserProfile, ThePagesStorageIsTakenFromTheDiskBudgetWhileTheProfileLives) {
  vor::TempDir root, sandbox;
  vor::ScopedSandboxRoot sb(sandbox.path());
  struct Case {
    uint64_t budget;
    uint64_t pool;
  } cases[] = {
      {uint64_t{16} << 20, uint64_t{1} << 20},
      {uint64_t{4} << 30, LMRBrowserProfile::kMaxPagesStorage},
      // A full budget leaves pages nothing, never an unbounded pool.
      {0, 1},
  };
  for (const Case& c : cases) {
    vor::ScopedDiskBudget budget(c.budget);
    uint64_t before = vor::SandboxBudget::used();
    auto profile = LMRBrowserProfile::make(root.path());
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->pagesStorage(), c.pool) << c.budget;
    EXPECT_EQ(vor::SandboxBudget::used(), before + (c.pool > 1 ? c.pool : 0)) << c.budget;
    auto switches = profile->browserSwitches();
    EXPECT_NE(std::find(switches.begin(), switches.end(),
                        "--enable-features=StorageQuotaSettings:PoolSizeBytes/" + std::to_string(c.pool)),
              switches.end());
    EXPECT_NE(std::find(switches.begin(), switches.end(), "--user-data-dir=" + profile->path()), switches.end());
    profile.reset();
    EXPECT_EQ(vor::SandboxBudget::used(), before) << c.budget;
  }
}

}  // namespace
