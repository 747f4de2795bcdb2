/*
 * Tests that sandbox paths open only through real folders below the root in force, and that path
 * lookups leave nothing in the system's temporary folder. The first test points TMPDIR at an empty
 * folder, makes the lookups with and without a sandbox, then checks that the folder is still
 * empty. The second plants links, a FIFO and a victim file outside the root, then tries to reach
 * them by opening, writing and removing. Its steps share one tree, so their order matters: the
 * victim is read last, after everything that could have harmed it.
 */
#include "platform/foundation/Sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/foundation/NSPath.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/SandboxWriter.h"
#include "platform/foundation/testing/TempDir.h"

namespace vor {
namespace {

namespace fs = std::filesystem;

// Points TMPDIR at a folder for the scope.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string& dir) {
    // Copied into a string before `setenv`, which may invalidate the pointer `getenv` returned.
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  // Empty when TMPDIR was not set at all, so the destructor unsets it instead of leaving it set to
  // an empty string.
  std::optional<std::string> previous_;
};

std::string listing(const std::string& dir) {
  std::string out;
  for (const auto& e : fs::directory_iterator(dir)) out += e.path().filename().string() + " ";
  return out;
}

// A test that never sets a sandbox, or sets one for a while, leaves nothing in the
// system's temporary folder: there is no default sandbox to make.
TEST(SandboxTest, NothingIsMadeOutsideTheRootATestSets) {
  TempDir tmp;
  // Declared after `tmp`, so TMPDIR is restored before the folder it points at goes.
  ScopedTmpdir scoped(tmp.path());
  (void)Sandbox::root();
  (void)NSTemporaryDirectory();
  (void)nspath::standardizingPath("~/x");
  {
    // The inner scope closes before the final check, so anything these two objects put under
    // TMPDIR must be gone by then.
    TempDir dir;
    ScopedSandboxRoot sandbox(dir / "sb");
    EXPECT_TRUE(fs::is_directory(Sandbox::caches()));
  }
  (void)Sandbox::caches();
  // The listing is built only when the check fails, to name what was left behind.
  EXPECT_TRUE(fs::is_empty(tmp.path())) << listing(tmp.path());
}

TEST(SandboxFolderTest, OnlyRealFoldersOfTheSandboxAreReached) {
  TempDir dir;
  std::string outside = dir / "outside";
  fs::create_directories(outside + "/Caches");
  std::string previous = Sandbox::root();
  Sandbox::restoreRootForTesting("");
  // The same path opens in the first case below, once it is the root.
  EXPECT_EQ(SandboxFolder::open(dir / "sb", false).error().code, kSandboxRefusedError);
  Sandbox::restoreRootForTesting(previous);
  ScopedSandboxRoot sandbox(dir / "sb");
  std::string root = dir / "sb";
  fs::create_directory_symlink(outside, root + "/Linked");
  fs::create_directory_symlink(root, dir / "via-link");
  std::ofstream(root + "/plain") << "x";
  ::mkfifo((root + "/fifo").c_str(), 0644);
  std::ofstream(outside + "/victim") << "victim";
  fs::create_symlink(outside + "/victim", root + "/tmp/victim-link");
  // A link is refused as the last component, midway, or behind dots: "/Documents/../Linked" still
  // ends at the link, and "/../outside" leaves the root. A plain file or a missing folder inside
  // the root gets an ordinary file error instead of a refusal.
  struct Case {
    std::string path;
    bool create;
    std::optional<int> refusal;  // nothing: opened
  } cases[] = {
      {root, false, std::nullopt},
      {root + "/Library/Caches", false, std::nullopt},
      {root + "/new/deeper", true, std::nullopt},
      {nspath::canonicalPath(dir / "via-link") + "/Documents", false, std::nullopt},
      {root + "/Linked", false, kSandboxRefusedError},
      {root + "/Linked/Caches", true, kSandboxRefusedError},
      {root + "/Documents/../Linked", false, kSandboxRefusedError},
      {root + "/../outside", false, kSandboxRefusedError},
      {outside, false, kSandboxRefusedError},
      {root + "/plain", false, NSFileWriteFileExistsError},
      {root + "/missing", false, NSFileNoSuchFileError},
  };
  for (const Case& c : cases) {
    auto folder = SandboxFolder::open(c.path, c.create);
    EXPECT_EQ(folder.ok(), !c.refusal) << c.path;
    // Both conditions are needed: a mismatch already reported above would otherwise read the error
    // of an opened folder or an empty `refusal`.
    if (!folder && c.refusal) {
      EXPECT_EQ(folder.error().code, *c.refusal) << c.path << ": " << folder.error().message;
    }
  }
  EXPECT_NE(SandboxFolder::open(root + "/Linked/Caches", true).error().message.find("Linked"), std::string::npos);
  EXPECT_FALSE(fs::exists(root + "/Linked/Caches/x"));
  // Files: never through a link, never anything but a regular file (a FIFO would block).
  using Mode = SandboxWriter::Mode;
  EXPECT_EQ(SandboxWriter::openPath(root + "/tmp/victim-link", Mode::Append).error().code, kSandboxRefusedError);
  EXPECT_EQ(SandboxWriter::openPath(root + "/fifo", Mode::Update).error().code, kSandboxRefusedError);
  EXPECT_EQ(SandboxWriter::openPath(root + "/Linked/new.txt", Mode::Create).error().code, kSandboxRefusedError);
  // The temporary writer is never committed, so it removes new.txt again at the end of this
  // statement.
  EXPECT_TRUE(SandboxWriter::openPath(root + "/tmp/new.txt", Mode::Create).ok());
  // Opening by hand is for reading only: writing goes through the door.
  EXPECT_EQ(SandboxFolder::openPath(root + "/plain", O_WRONLY).error().code, kSandboxRefusedError);
  // The access mode is read-only, yet O_TRUNC would empty the file, so checking the mode alone
  // would not be enough.
  EXPECT_EQ(SandboxFolder::openPath(root + "/plain", O_RDONLY | O_TRUNC).error().code, kSandboxRefusedError);
  // Removal and replacement take links themselves, never what they lead to.
  auto tmp = SandboxFolder::open(root + "/tmp", false);
  ASSERT_TRUE(tmp.ok());
  fs::create_directories(root + "/tmp/sub");
  // A removal that descended through this link would delete the victim and Caches outside.
  fs::create_directory_symlink(outside, root + "/tmp/sub/out");
  EXPECT_TRUE(tmp->writeAtomically("victim-link", "mine").ok());
  EXPECT_FALSE(fs::is_symlink(root + "/tmp/victim-link"));
  EXPECT_TRUE(tmp->remove("sub").ok());
  EXPECT_TRUE(tmp->removeContents().ok());
  EXPECT_TRUE(fs::is_empty(root + "/tmp"));
  std::ifstream in(outside + "/victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "victim");
  EXPECT_TRUE(fs::is_directory(outside + "/Caches"));
}

}  // namespace
}  // namespace vor
