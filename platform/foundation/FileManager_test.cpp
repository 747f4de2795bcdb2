/*
 * Runs the file manager against real temporary folders and compares error codes and the resulting
 * tree. Tests on the fixture start from the same small tree, so they can change it freely, and
 * they inspect the outcome largely through std::filesystem and streams, independently of the code
 * under test. Failures that are hard to provoke for real, such as a full disk, come from injected
 * faults. The last test turns to Sandbox and its process-wide root.
 */
#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/foundation/Sandbox.h"
#include "platform/foundation/testing/TempDir.h"

namespace vor {
namespace {

namespace fs = std::filesystem;

// The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
// the next line can already read the file.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tree holds a nested folder, two files inside it and a link, so a recursive walk meets each
// of these kinds.
class FileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir / "src/sub");
    writeText(dir / "src/a.txt", "alpha");
    writeText(dir / "src/sub/b.txt", "beta");
    // The target is relative to the link's own folder, so a copied link resolves to the a.txt
    // beside it in the copy.
    fs::create_symlink("a.txt", dir / "src/link");
    writeText(dir / "file.txt", "file");
  }
  // The fault table is static and outlives the fixture, so a fault left behind would reach later
  // tests.
  void TearDown() override { FileManager::clearFaultsForTesting(); }

  FileManager& fm = FileManager::defaultManager();
  TempDir dir;
};

// EIO and EINVAL have no case of their own in fileError and stand for its default branch.
TEST(FileErrorTable, MapsErrnoByDirection) {
  struct {
    int error;
    int reading;
    int writing;
  } cases[] = {
      {ENOENT, 260, 4},   {ENOTDIR, 260, 4},   {EACCES, 257, 513}, {EPERM, 257, 513},
      {ENAMETOOLONG, 258, 514}, {EFBIG, 263, 640}, {EOVERFLOW, 263, 512}, {ENOSPC, 256, 640},
      {EDQUOT, 256, 640}, {EEXIST, 256, 516},  {ENOTEMPTY, 256, 516}, {EROFS, 256, 642},
      {EIO, 256, 512},    {EINVAL, 256, 512},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileError(c.error, false, "/x").code, c.reading) << "errno " << c.error;
    EXPECT_EQ(fileError(c.error, true, "/x").code, c.writing) << "errno " << c.error;
  }
  // The message quotes only the last path component, b.txt.
  EXPECT_EQ(fileError(ENOENT, false, "/a/b.txt").message,
            "The file \u201cb.txt\u201d couldn\u2019t be opened because there is no such file.");
}

TEST_F(FileManagerTest, ExistenceAndAttributes) {
  bool isDir = false;
  EXPECT_TRUE(fm.fileExists(dir / "src", isDir));
  EXPECT_TRUE(isDir);
  EXPECT_TRUE(fm.fileExists(dir / "src/link", isDir));  // follows the link
  EXPECT_FALSE(isDir);
  fs::create_symlink("nowhere", dir / "dangling");
  EXPECT_FALSE(fm.fileExists(dir / "dangling"));
  EXPECT_FALSE(fm.fileExists(""));

  // UTIME_OMIT leaves the access time as it was. The half second shows that the fraction isn't
  // lost: 1700000000 s plus 500000000 ns is 1700000000500 ms.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "src/a.txt").c_str(), times, 0), 0);
  auto attrs = fm.attributesOfItem(dir / "src/a.txt");
  ASSERT_TRUE(attrs.ok());
  EXPECT_EQ(attrs->type, FileAttributes::Type::Regular);
  EXPECT_EQ(attrs->size, 5u);
  EXPECT_EQ(attrs->modificationDate.time_since_epoch(), std::chrono::milliseconds(1700000000500));

  auto link = fm.attributesOfItem(dir / "src/link");  // the link itself
  ASSERT_TRUE(link.ok());
  EXPECT_EQ(link->type, FileAttributes::Type::SymbolicLink);
  EXPECT_EQ(fm.attributesOfItem(dir / "src")->type, FileAttributes::Type::Directory);
}

TEST_F(FileManagerTest, CreateDirectoryRules) {
  // The parent x is missing, so the single mkdir fails with ENOENT, which is 4 when writing.
  EXPECT_EQ(fm.createDirectory(dir / "x/y", false).error().code, NSFileNoSuchFileError);
  EXPECT_TRUE(fm.createDirectory(dir / "x/y/z", true).ok());
  EXPECT_TRUE(fs::is_directory(dir / "x/y/z"));
  EXPECT_TRUE(fm.createDirectory(dir / "x/y/z", true).ok());  // an existing folder is fine
  EXPECT_EQ(fm.createDirectory(dir / "x/y/z", false).error().code, NSFileWriteFileExistsError);
  EXPECT_EQ(fm.createDirectory(dir / "file.txt", true).error().code, NSFileWriteFileExistsError);
  // The walk stops at file.txt, which exists but is no folder, and reports EEXIST. A mkdir on the
  // full path would have given ENOTDIR and so 4.
  EXPECT_EQ(fm.createDirectory(dir / "file.txt/inner", true).error().code, NSFileWriteFileExistsError);
}

TEST_F(FileManagerTest, CreateFileReplacesAtomicallyAndReadsBack) {
  // The length is given explicitly because the literal contains a NUL, at which the string would
  // otherwise end: 3 + 1 + 5 = 9 bytes.
  ASSERT_TRUE(fm.createFile(dir / "file.txt", std::string("new\0bytes", 9)).ok());
  EXPECT_EQ(fm.contentsAtPath(dir / "file.txt").value(), std::string("new\0bytes", 9));
  ASSERT_TRUE(fm.createFile(dir / "empty", "").ok());
  EXPECT_EQ(fm.contentsAtPath(dir / "empty").value(), "");
  // No temporary file is left beside them.
  EXPECT_EQ(fm.contentsOfDirectory(dir.path()).value(),
            (std::vector<std::string>{"empty", "file.txt", "src"}));
  // Here it is the temporary file that can't be created, since it belongs in the same missing
  // folder.
  EXPECT_EQ(fm.createFile(dir / "missing/f", "x").error().code, NSFileNoSuchFileError);
  // The file has 9 bytes, so a limit of 8 refuses it while a limit of 9 is just enough.
  EXPECT_EQ(fm.contentsAtPath(dir / "file.txt", 8).error().code, NSFileReadTooLargeError);
  EXPECT_EQ(fm.contentsAtPath(dir / "file.txt", 9).value().size(), 9u);
}

TEST_F(FileManagerTest, MissingItemCodes) {
  std::string missing = dir / "missing";
  // A missing source counts as writing for remove and move, giving 4, but as reading for copy,
  // giving 260.
  EXPECT_EQ(fm.removeItem(missing).error().code, NSFileNoSuchFileError);
  EXPECT_EQ(fm.moveItem(missing, dir / "to").error().code, NSFileNoSuchFileError);
  EXPECT_EQ(fm.copyItem(missing, dir / "to").error().code, NSFileReadNoSuchFileError);
  EXPECT_EQ(fm.attributesOfItem(missing).error().code, NSFileReadNoSuchFileError);
  EXPECT_EQ(fm.contentsAtPath(missing).error().code, NSFileReadNoSuchFileError);
  EXPECT_EQ(fm.contentsOfDirectory(missing).error().code, NSFileReadNoSuchFileError);
  EXPECT_EQ(fm.contentsOfDirectory(dir / "file.txt").error().code, NSFileReadUnknownError);
  // The source is fine and the lookup of the destination gives ENOENT, which copyItem accepts as
  // free. The failure comes only when the output file is opened in a missing folder.
  EXPECT_EQ(fm.copyItem(dir / "file.txt", dir / "missing/to").error().code, NSFileNoSuchFileError);
}

TEST_F(FileManagerTest, CopyAndMoveRefuseAnExistingDestination) {
  fs::create_directory(dir / "emptydir");
  fs::create_symlink("nowhere", dir / "dangling");
  // The empty folder matters because a plain rename of a folder would replace it. The dangling
  // link matters because a lookup that follows links would call that name free.
  const char* destinations[] = {"file.txt", "emptydir", "dangling"};
  using Op = Result<void> (FileManager::*)(const std::string&, const std::string&) const;
  // Two operations, two sources and three destinations make twelve refusals. They can share one
  // tree because a refused call changes nothing.
  for (Op op : {&FileManager::copyItem, &FileManager::moveItem}) {
    for (const char* source : {"src/a.txt", "src"}) {
      for (const char* destination : destinations) {
        SCOPED_TRACE(std::string(source) + " -> " + destination);
        auto result = (fm.*op)(dir / source, dir / destination);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, NSFileWriteFileExistsError);
      }
    }
  }
  EXPECT_EQ(readText(dir / "file.txt"), "file");
  EXPECT_TRUE(fs::is_empty(dir / "emptydir"));
  EXPECT_EQ(readText(dir / "src/a.txt"), "alpha");
}

TEST_F(FileManagerTest, CopyTakesFoldersWithContentsAndKeepsLinks) {
  ASSERT_TRUE(fm.copyItem(dir / "src", dir / "copy").ok());
  EXPECT_EQ(readText(dir / "copy/a.txt"), "alpha");
  EXPECT_EQ(readText(dir / "copy/sub/b.txt"), "beta");
  EXPECT_TRUE(fs::is_symlink(dir / "copy/link"));
  EXPECT_EQ(fs::read_symlink(dir / "copy/link"), "a.txt");
  // Holds because copyFile sets the source's times on the copy after writing it.
  EXPECT_EQ(fs::last_write_time(dir / "copy/a.txt"), fs::last_write_time(dir / "src/a.txt"));
  EXPECT_EQ(readText(dir / "src/a.txt"), "alpha");

  // Into itself would never end: refused before anything is made.
  auto into = fm.copyItem(dir / "src", dir / "src/sub/again");
  ASSERT_FALSE(into.ok());
  // The refusal is raised as EINVAL, which has no code of its own and becomes 512.
  EXPECT_EQ(into.error().code, NSFileWriteUnknownError);
  EXPECT_FALSE(fs::exists(dir / "src/sub/again"));
}

TEST_F(FileManagerTest, MoveAndRemove) {
  ASSERT_TRUE(fm.moveItem(dir / "src/a.txt", dir / "moved.txt").ok());
  EXPECT_EQ(readText(dir / "moved.txt"), "alpha");
  EXPECT_FALSE(fs::exists(dir / "src/a.txt"));
  ASSERT_TRUE(fm.moveItem(dir / "src", dir / "tree").ok());
  EXPECT_EQ(readText(dir / "tree/sub/b.txt"), "beta");
  // The kernel answers EINVAL here, as it may for an unknown rename flag. The expected 512 shows
  // that moveItem still ends in an error.
  EXPECT_EQ(fm.moveItem(dir / "tree", dir / "tree/sub/inside").error().code, NSFileWriteUnknownError);

  fs::create_symlink(dir / "tree", dir / "treelink");
  ASSERT_TRUE(fm.removeItem(dir / "treelink").ok());  // the link, not what it points to
  EXPECT_TRUE(fs::exists(dir / "tree/sub/b.txt"));
  ASSERT_TRUE(fm.removeItem(dir / "tree").ok());
  EXPECT_FALSE(fs::exists(dir / "tree"));
}

// Each case pairs a fault with the action that should meet it and the code expected. The action is
// a lambda so that it runs later, while the fault is in force.
TEST_F(FileManagerTest, InjectedFaultsFailWithTheirCodes) {
  struct Case {
    const char* name;
    FileOp op;
    std::string path;
    int error;
    std::function<Result<void>()> action;
    int code;
  };
  // The folder case puts its fault on "made" but asks for "made/deeper", so the walk must fail at
  // the intermediate.
  Case cases[] = {
      {"create file without permission", FileOp::Write, dir / "new.txt", EACCES,
       [&] { return fm.createFile(dir / "new.txt", "x"); }, NSFileWriteNoPermissionError},
      {"copy onto a full disk", FileOp::Write, dir / "copy.txt", ENOSPC,
       [&] { return fm.copyItem(dir / "file.txt", dir / "copy.txt"); }, NSFileWriteOutOfSpaceError},
      {"copy an unreadable source", FileOp::Read, dir / "file.txt", EACCES,
       [&] { return fm.copyItem(dir / "file.txt", dir / "copy.txt"); }, NSFileReadNoPermissionError},
      {"move on a read-only volume", FileOp::Move, dir / "file.txt", EROFS,
       [&] { return fm.moveItem(dir / "file.txt", dir / "moved.txt"); }, NSFileWriteVolumeReadOnlyError},
      {"folder over quota", FileOp::CreateDirectory, dir / "made", EDQUOT,
       [&] { return fm.createDirectory(dir / "made/deeper", true); }, NSFileWriteOutOfSpaceError},
      {"remove without permission", FileOp::Remove, dir / "file.txt", EPERM,
       [&] { return fm.removeItem(dir / "file.txt"); }, NSFileWriteNoPermissionError},
      {"an unknown write error", FileOp::Write, dir / "new.txt", EIO,
       [&] { return fm.createFile(dir / "new.txt", "x"); }, NSFileWriteUnknownError},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must end with the iteration, since the first matching fault wins. If the EACCES on new.txt
    // stayed, the last case would get 513 instead of 512.
    ScopedFileFault fault(c.op, c.path, c.error);
    auto result = c.action();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, c.code);
  }
  // Nothing half-made was left behind, and the sources are intact.
  EXPECT_EQ(fm.contentsOfDirectory(dir.path()).value(), (std::vector<std::string>{"file.txt", "src"}));
  EXPECT_EQ(readText(dir / "file.txt"), "file");
}

TEST_F(FileManagerTest, FaultsReachReadsAndFolderWalks) {
  {
    // No limit is passed, so the EFBIG can come only from the fault.
    ScopedFileFault fault(FileOp::Read, dir / "file.txt", EFBIG);
    EXPECT_EQ(fm.contentsAtPath(dir / "file.txt").error().code, NSFileReadTooLargeError);
  }
  {
    // A List fault leaves the lookup alone, so the call passes its folder check and fails at the
    // listing itself.
    ScopedFileFault fault(FileOp::List, dir / "src", EIO);
    EXPECT_EQ(fm.contentsOfDirectory(dir / "src").error().code, NSFileReadUnknownError);
  }
  {
    ScopedFileFault fault(FileOp::Stat, dir / "file.txt", EACCES);
    // fileExists has no way to return an error, so the fault appears as false, while
    // attributesOfItem reports the code for the same path.
    EXPECT_FALSE(fm.fileExists(dir / "file.txt"));
    EXPECT_EQ(fm.attributesOfItem(dir / "file.txt").error().code, NSFileReadNoPermissionError);
  }
  {
    // A folder copy stops at the failing child and keeps what it made.
    ScopedFileFault fault(FileOp::Read, dir / "src/sub/b.txt", EIO);
    EXPECT_EQ(fm.copyItem(dir / "src", dir / "copy").error().code, NSFileReadUnknownError);
    // Entries are walked in sorted order, a.txt, link, sub, so a.txt is complete before the walk
    // reaches sub/b.txt.
    EXPECT_EQ(readText(dir / "copy/a.txt"), "alpha");
    EXPECT_FALSE(fs::exists(dir / "copy/sub/b.txt"));
  }
  {
    // A removal stops at the failing child: earlier siblings are gone, the rest stays.
    ScopedFileFault fault(FileOp::Remove, dir / "src/link", EACCES);
    EXPECT_EQ(fm.removeItem(dir / "src").error().code, NSFileWriteNoPermissionError);
    // The same order applies: a.txt goes first, link fails, and sub is not reached.
    EXPECT_FALSE(fs::exists(dir / "src/a.txt"));
    EXPECT_TRUE(fs::is_symlink(dir / "src/link"));
    EXPECT_TRUE(fs::exists(dir / "src/sub/b.txt"));
  }
  // Faults are matched on the standardised path.
  ScopedFileFault fault(FileOp::Remove, dir / "./file.txt/", EACCES);
  EXPECT_FALSE(fm.removeItem(dir / "file.txt").ok());
}

TEST(SandboxTest, RootHoldsTheSearchPaths) {
  TempDir dir;
  // The root is shared by the whole process, so the earlier value is kept and put back at the end.
  std::string previous = Sandbox::root();
  ASSERT_TRUE(Sandbox::setRoot(dir / "app/").ok());
  // The root was set with a trailing slash, and the checks below expect it without one.
  std::string root = dir / "app";
  EXPECT_EQ(Sandbox::root(), root);
  EXPECT_EQ(NSHomeDirectory(), root);
  EXPECT_EQ(Sandbox::documents(), root + "/Documents");
  EXPECT_EQ(Sandbox::library(), root + "/Library");
  EXPECT_EQ(Sandbox::caches(), root + "/Library/Caches");
  EXPECT_EQ(Sandbox::tmp(), root + "/tmp");
  // This one ends in a slash, unlike Sandbox::tmp() for the same folder.
  EXPECT_EQ(NSTemporaryDirectory(), root + "/tmp/");
  // Nothing in the test creates these folders, so setting the root must have made them.
  for (const auto& folder : {Sandbox::documents(), Sandbox::caches(), Sandbox::tmp()}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
  // A relative root is refused, and the next check shows that the refusal leaves the current root
  // in place.
  EXPECT_FALSE(Sandbox::setRoot("relative/root").ok());
  EXPECT_EQ(Sandbox::root(), root);
  Sandbox::restoreRootForTesting(previous);
}

}  // namespace
}  // namespace vor
