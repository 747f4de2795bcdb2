/*
 * Checks file handles against real files in a temporary folder. Each test starts from a fresh file
 * holding the ten digits 0123456789, so expected offsets and contents can be worked out by hand.
 * Results are checked through the handle itself and, for writes, by reading the path again through
 * the file manager. The last test replaces real failures with injected ones.
 */
#include "platform/foundation/FileHandle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/testing/TempDir.h"

namespace vor {
namespace {

class FileHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FileManager::defaultManager().createFile(path, "0123456789").ok()); }
  std::string contents() { return FileManager::defaultManager().contentsAtPath(path).value(); }

  // Must stay declared before `path`, whose initialiser uses it.
  TempDir dir;
  std::string path = dir / "data.bin";
};

TEST_F(FileHandleTest, ReadsInPiecesAndSeeks) {
  auto h = FileHandle::forReadingAtPath(path);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->readUpToLength(4).value(), "0123");
  EXPECT_EQ(h->offset().value(), 4u);
  EXPECT_EQ(h->readToEnd().value(), "456789");
  EXPECT_EQ(h->readUpToLength(4).value(), "");  // at the end
  ASSERT_TRUE(h->seekToOffset(8).ok());
  // Asking for more than is left is no error: from offset 8 only two bytes remain.
  EXPECT_EQ(h->readUpToLength(100).value(), "89");
  EXPECT_EQ(h->seekToEnd().value(), 10u);
  ASSERT_TRUE(h->seekToOffset(20).ok());  // past the end reads nothing
  EXPECT_EQ(h->readToEnd().value(), "");
  // Writing through a reading handle fails.
  EXPECT_EQ(h->write("x").error().code, NSFileWriteUnknownError);
}

TEST_F(FileHandleTest, WritesUpdatesAndTruncates) {
  {
    auto h = FileHandle::forWritingAtPath(path);
    ASSERT_TRUE(h.ok());
    ASSERT_TRUE(h->seekToOffset(2).ok());
    ASSERT_TRUE(h->write("ab").ok());
    EXPECT_EQ(h->offset().value(), 4u);
    EXPECT_EQ(h->seekToEnd().value(), 10u);
    // The offset is at the end, 10, so this appends and the file grows to 11 bytes.
    ASSERT_TRUE(h->write("Z").ok());
    ASSERT_TRUE(h->synchronize().ok());
  }
  EXPECT_EQ(contents(), "01ab456789Z");

  auto h = FileHandle::forUpdatingAtPath(path);
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(h->truncateAtOffset(4).ok());
  EXPECT_EQ(h->offset().value(), 4u);  // truncation moves the offset
  // Lands at offset 4, right after the cut, giving the five bytes 01ab!.
  ASSERT_TRUE(h->write("!").ok());
  ASSERT_TRUE(h->seekToOffset(0).ok());
  EXPECT_EQ(h->readToEnd().value(), "01ab!");
  ASSERT_TRUE(h->truncateAtOffset(7).ok());  // extends with zeros
  // The length is given because the literal contains zero bytes, at which a plain C string would
  // stop.
  EXPECT_EQ(contents(), std::string("01ab!\0\0", 7));
}

TEST_F(FileHandleTest, OpeningNeverCreatesAndClosedHandlesFail) {
  EXPECT_EQ(FileHandle::forReadingAtPath(dir / "missing").error().code, NSFileReadNoSuchFileError);
  // The same missing file gives a different code here, since opening for writing reports from the
  // writing side.
  EXPECT_EQ(FileHandle::forWritingAtPath(dir / "missing").error().code, NSFileNoSuchFileError);
  EXPECT_EQ(FileHandle::forUpdatingAtPath(dir.path()).error().code, NSFileWriteUnknownError);  // a folder
  EXPECT_FALSE(FileManager::defaultManager().fileExists(dir / "missing"));

  auto h = FileHandle::forUpdatingAtPath(path);
  ASSERT_TRUE(h.ok());
  // Moving takes the descriptor out of the handle still held by `h`, which then acts as closed.
  FileHandle moved = std::move(*h);
  EXPECT_FALSE(h->isOpen());
  EXPECT_EQ(h->readToEnd().error().code, NSFileReadUnknownError);
  ASSERT_TRUE(moved.close().ok());
  ASSERT_TRUE(moved.close().ok());  // twice is harmless
  EXPECT_EQ(moved.write("x").error().code, NSFileWriteUnknownError);
  EXPECT_EQ(moved.offset().error().code, NSFileReadUnknownError);
}

TEST_F(FileHandleTest, InjectedFaults) {
  {
    ScopedFileFault fault(FileOp::Read, path, EACCES);
    EXPECT_EQ(FileHandle::forReadingAtPath(path).error().code, NSFileReadNoPermissionError);
    // No write fault is set, so opening for update passes its first check and fails on the read
    // one.
    EXPECT_EQ(FileHandle::forUpdatingAtPath(path).error().code, NSFileReadNoPermissionError);
  }
  // Opened before the write fault is set, which would otherwise refuse the opening itself.
  auto h = FileHandle::forUpdatingAtPath(path);
  ASSERT_TRUE(h.ok());
  ScopedFileFault fault(FileOp::Write, path, ENOSPC);
  EXPECT_EQ(h->write("x").error().code, NSFileWriteOutOfSpaceError);
  EXPECT_EQ(h->truncateAtOffset(0).error().code, NSFileWriteOutOfSpaceError);
  EXPECT_EQ(h->synchronize().error().code, NSFileWriteOutOfSpaceError);
  // The offset is still 0 and the contents whole, because the refused write and truncation
  // returned before touching the file.
  EXPECT_EQ(h->readToEnd().value(), "0123456789");  // reading is unaffected
}

}  // namespace
}  // namespace vor
