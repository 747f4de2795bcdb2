/*
 * Pins the path rules with tables of inputs and expected texts, one row for each edge case. Most
 * tests are purely textual. The standardizing test also needs a sandbox root, and the canonical
 * one builds real folders and a link in a temporary folder, then changes the working directory for
 * a while.
 */
#include "platform/foundation/NSPath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/foundation/testing/TempDir.h"

namespace vor::nspath {
namespace {

TEST(NSPath, AppendingPathComponentNeverReplacesTheBase) {
  struct {
    const char* base;
    const char* component;
    const char* want;
  } cases[] = {
      {"/tmp", "x.txt", "/tmp/x.txt"},
      {"/tmp/", "x.txt", "/tmp/x.txt"},
      {"/tmp", "/etc/passwd", "/tmp/etc/passwd"},  // std::filesystem would give "/etc/passwd"
      {"/", "x", "/x"},
      {"", "x", "x"},
      {"a", "", "a"},
      {"a//b/", "c/", "a/b/c"},
      {"a", "b//c", "a/b/c"},
  };
  for (const auto& c : cases) {
    // Prints the inputs, as a failure in a table loop would not otherwise tell which row it came
    // from.
    EXPECT_EQ(appendingPathComponent(c.base, c.component), c.want) << c.base << " + " << c.component;
  }
}

TEST(NSPath, ComponentReaders) {
  struct {
    const char* path;
    const char* last;
    const char* parent;
    const char* ext;
    const char* noExt;
  } cases[] = {
      {"/tmp/x.txt", "x.txt", "/tmp", "txt", "/tmp/x"},
      {"/tmp/x.tar.gz", "x.tar.gz", "/tmp", "gz", "/tmp/x.tar"},
      {"/tmp/", "tmp", "/", "", "/tmp"},  // a trailing "/" is ignored
      {"/tmp/dir.d/", "dir.d", "/tmp", "d", "/tmp/dir"},
      {"scratch///", "scratch", "", "", "scratch"},
      {"/", "/", "/", "", "/"},
      {"", "", "", "", ""},
      {"x.txt", "x.txt", "", "txt", "x"},
      {"/tmp/.profile", ".profile", "/tmp", "", "/tmp/.profile"},  // a leading dot is no extension
      {"/tmp/.a.b", ".a.b", "/tmp", "b", "/tmp/.a"},
      {"/tmp/x.", "x.", "/tmp", "", "/tmp/x"},
      {"/tmp/..", "..", "/tmp", "", "/tmp/.."},
      {"/a.b/c", "c", "/a.b", "", "/a.b/c"},  // a dot in a folder is not the file's extension
  };
  for (const auto& c : cases) {
    // Four checks share each row, so the trace names the path for whichever of them fails.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(lastPathComponent(c.path), c.last);
    EXPECT_EQ(deletingLastPathComponent(c.path), c.parent);
    EXPECT_EQ(pathExtension(c.path), c.ext);
    EXPECT_EQ(deletingPathExtension(c.path), c.noExt);
  }
}

TEST(NSPath, AppendingPathExtension) {
  EXPECT_EQ(appendingPathExtension("/tmp/x.old", "txt"), "/tmp/x.old.txt");
  // The trailing slash goes before the extension is added, so the result is "/tmp.txt" and not
  // "/tmp/.txt".
  EXPECT_EQ(appendingPathExtension("/tmp/", "txt"), "/tmp.txt");
  EXPECT_EQ(appendingPathExtension("", "txt"), std::nullopt);
  EXPECT_EQ(appendingPathExtension("/", "txt"), std::nullopt);
  EXPECT_EQ(appendingPathExtension("/tmp/x", "a/b"), std::nullopt);
}

TEST(NSPath, StandardizingPath) {
  TempDir dir;
  // The "~" rows expect the temporary folder as the home; with no sandbox root "~" would stay
  // unexpanded.
  ScopedSandboxRoot sandbox(dir.path());
  struct {
    // Strings rather than pointers, because some rows are built at run time from the temporary
    // folder's path.
    std::string in, want;
  } cases[] = {
      {"/a/./b//c/", "/a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/a/../../..", "/"},  // never above the root
      {"/..", "/"},
      {"a/../b", "a/../b"},  // ".." stays in relative paths
      {"./a/./b", "a/b"},
      {"./.", "."},
      {"", ""},
      {"~", dir.path()},
      {"~/Documents/../x", dir / "x"},
      {"~user/x", "~user/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(standardizingPath(c.in), c.want) << c.in;
}

TEST(NSPath, SmallPredicates) {
  EXPECT_TRUE(isAbsolutePath("/a"));
  EXPECT_TRUE(isAbsolutePath("~/a"));
  EXPECT_FALSE(isAbsolutePath("a/b"));
  EXPECT_FALSE(isAbsolutePath(""));

  // A plain substring search that knows nothing of components: "a/" is found in the middle of the
  // text.
  EXPECT_TRUE(contains("/a/b", "a/"));
  EXPECT_FALSE(contains("/a/b", ""));  // the empty needle is never contained
  EXPECT_FALSE(contains("", ""));
  EXPECT_FALSE(contains("/a", "/a/b"));

  EXPECT_EQ(pathComponents("/a//b/"), (std::vector<std::string>{"/", "a", "b"}));
  EXPECT_EQ(pathComponents("a/b"), (std::vector<std::string>{"a", "b"}));
}

TEST(NSPath, IsInsideComparesWholeComponents) {
  struct {
    const char* path;
    const char* root;
    bool inside;
  } cases[] = {
      {"/a/b", "/a/b", true},
      {"/a/b/c", "/a/b", true},
      {"/a/b/c", "/a/b/", true},
      {"/a/bc", "/a/b", false},
      {"/a/b/../c", "/a/b", false},
      {"/a/b/./c/..", "/a/b", true},
      {"/a", "/a/b", false},
      {"/x", "/", true},
      {"a/b", "a", false},  // relative paths are never inside
      {"", "/", false},
  };
  // Both sides are standardised before they are compared, so "/a/b/../c" counts as "/a/c" and
  // falls outside "/a/b", while "/a/b/./c/.." is "/a/b" itself.
  for (const auto& c : cases) EXPECT_EQ(isInside(c.path, c.root), c.inside) << c.path << " in " << c.root;
}

TEST(NSPath, CanonicalPathResolvesLinksOutOfTheRoot) {
  TempDir dir;
  std::filesystem::create_directories(dir / "root/sub");
  std::filesystem::create_directories(dir / "outside");
  std::filesystem::create_directory_symlink(dir / "outside", dir / "root/link");
  // The root is made canonical as well, because the temporary folder may itself be reached through
  // a link; the resolved paths below would then not start with its plain text.
  std::string root = canonicalPath(dir / "root");

  EXPECT_TRUE(isInside(canonicalPath(dir / "root/sub/new.txt"), root));
  EXPECT_TRUE(isInside(dir / "root/link/secret", dir / "root"));  // textually inside...
  // The file "secret" is never created. The link before it exists and is resolved, so the path
  // becomes the one under "outside".
  EXPECT_FALSE(isInside(canonicalPath(dir / "root/link/secret"), root));  // ...but leads out
  // "sub/.." is resolved on disk, while "missing" does not exist, so the rest is kept as text and
  // only loses its ".".
  EXPECT_EQ(canonicalPath(dir / "root/sub/../missing/./x"), root + "/missing/x");

  char cwd[4096];
  // The working directory belongs to the whole process, so it is saved here and put back at the
  // end for the tests that follow.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // EXPECT, not ASSERT: a failure here must not return before the old working directory is
  // restored.
  EXPECT_EQ(canonicalPath("root/sub"), root + "/sub");
  ASSERT_EQ(chdir(cwd), 0);
}

}  // namespace
}  // namespace vor::nspath
