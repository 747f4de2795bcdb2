#include "platform/foundation/SandboxWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/SandboxBudget.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/testing/TempDir.h"

namespace vor {
namespace {

namespace fs = std::filesystem;

std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SandboxDoorTest : public ::testing::Test {
 protected:
  SandboxDoorTest() : sandbox_(dir_ / "sb"), root_(dir_ / "sb") {}

  SandboxFolder folder(const std::string& sub = "tmp") {
    auto f = SandboxFolder::open(root_ + "/" + sub, true);
    EXPECT_TRUE(f.ok());
    return std::move(f.value());
  }
  // The door's running total agrees with a walk of the disk.
  void expectTotalIsTheDisk() { EXPECT_EQ(SandboxBudget::used(), SandboxBudget::measure(root_)); }

  TempDir dir_;
  ScopedSandboxRoot sandbox_;
  std::string root_;
};

// Every one-shot write is charged before it is made: past the budget it answers "no
// space" and leaves nothing (no new file, no partial file, the old file as it was).
TEST_F(SandboxDoorTest, OneShotWritesAreChargedAndRefusedPastTheBudget) {
  std::ofstream(root_ + "/source.bin") << std::string(300, 's');
  SandboxBudget::remeasure();
  auto tmp = folder();
  ASSERT_TRUE(tmp.write("old", std::string(50, 'o')).ok());
  ScopedDiskBudget budget(100);
  struct Case {
    const char* what;
    std::function<Result<void>()> write;
    const char* name;
    std::string left;  // the file's contents afterwards ("" and not there: "-")
    bool refused;
  } cases[] = {
      {"create within", [&] { return tmp.create("a", std::string(40, 'a')); }, "a", std::string(40, 'a'), false},
      {"create past", [&] { return tmp.create("b", std::string(61, 'b')); }, "b", "-", true},
      // The new file stands beside the old one until it replaces it: both count.
      {"write within", [&] { return tmp.write("old", std::string(60, 'n')); }, "old", std::string(60, 'n'), false},
      {"append past", [&] { return tmp.append("a", std::string(51, 'x')); }, "a", std::string(40, 'a'), true},
      {"copy past", [&] { return tmp.copy(root_ + "/source.bin", "c"); }, "c", "-", true},
      {"append within", [&] { return tmp.append("a", std::string(10, 'x')); }, "a",
       std::string(40, 'a') + std::string(10, 'x'), false},
      {"write that shrinks", [&] { return tmp.write("old", "n"); }, "old", "n", false},
      {"write past", [&] { return tmp.write("old", std::string(100, 'p')); }, "old", "n", true},
  };
  for (const Case& c : cases) {
    auto r = c.write();
    EXPECT_EQ(r.ok(), !c.refused) << c.what << ": " << (r ? "" : r.error().message);
    if (!r && c.refused) {
      EXPECT_EQ(r.error().code, NSFileWriteOutOfSpaceError) << c.what;
      EXPECT_NE(r.error().message.find("no space"), std::string::npos) << c.what;
    }
    std::string path = root_ + "/tmp/" + c.name;
    EXPECT_EQ(fs::exists(path) ? contents(path) : "-", c.left) << c.what;
    expectTotalIsTheDisk();
  }
  // Only the files written: no hidden temporary file stayed.
  EXPECT_EQ(tmp.names().value(), (std::vector<std::string>{"a", "old"}));
  EXPECT_LE(SandboxBudget::used(), SandboxBudget::limit());
}

// Removing, and renaming over a file, give the bytes back; a link is replaced or
// removed, never what it leads to.
TEST_F(SandboxDoorTest, RemovalsAndReplacementsGiveBytesBackAndNeverFollowLinks) {
  std::string outside = dir_ / "victim";
  std::ofstream(outside) << "victim";
  auto tmp = folder();
  fs::create_symlink(outside, root_ + "/tmp/link");
  ASSERT_TRUE(tmp.write("f1", std::string(1000, '1')).ok());
  ASSERT_TRUE(tmp.write("f2", std::string(700, '2')).ok());
  ASSERT_EQ(tmp.create("link", "x").error().code, kSandboxRefusedError);
  ASSERT_EQ(tmp.append("link", "x").error().code, kSandboxRefusedError);
  ASSERT_TRUE(tmp.write("link", "mine").ok());
  EXPECT_FALSE(fs::is_symlink(root_ + "/tmp/link"));
  auto sub = folder("tmp/sub/deeper");
  ASSERT_TRUE(sub.write("g", std::string(300, 'g')).ok());
  expectTotalIsTheDisk();
  uint64_t before = SandboxBudget::used();
  ASSERT_TRUE(tmp.rename("f2", "f1").ok());  // f1's 1000 bytes are gone
  EXPECT_EQ(SandboxBudget::used(), before - 1000);
  ASSERT_TRUE(tmp.remove("sub").ok());
  EXPECT_EQ(SandboxBudget::used(), before - 1300);
  ASSERT_TRUE(SandboxFolder::removePath(root_ + "/tmp/f1").ok());
  ASSERT_TRUE(SandboxFolder::removePath(root_ + "/tmp/gone/f1").ok());
  fs::create_symlink(outside, root_ + "/tmp/link2");
  ASSERT_TRUE(tmp.removeContents().ok());
  EXPECT_EQ(SandboxBudget::used(), 0u);
  expectTotalIsTheDisk();
  EXPECT_EQ(contents(outside), "victim");
}

// Room reserved for storage bounded elsewhere (the browser's) counts as used, survives a
// new walk of the disk, is never more than half the room left, and comes back whole.
TEST_F(SandboxDoorTest, RoomReservedElsewhereCountsUntilItIsReleased) {
  auto tmp = folder();
  ASSERT_TRUE(tmp.write("f", std::string(200, 'f')).ok());
  ScopedDiskBudget budget(1000);
  EXPECT_EQ(SandboxBudget::reserveUpTo(300), 300u);
  EXPECT_EQ(SandboxBudget::used(), 500u);
  // 700 left: half of it at most.
  EXPECT_EQ(SandboxBudget::reserveUpTo(5000), 350u);
  SandboxBudget::remeasure();
  EXPECT_EQ(SandboxBudget::used(), 850u);
  EXPECT_EQ(tmp.create("g", std::string(351, 'g')).error().code, NSFileWriteOutOfSpaceError);
  ASSERT_TRUE(tmp.create("g", std::string(350, 'g')).ok());
  EXPECT_EQ(SandboxBudget::reserveUpTo(100), 0u);
  SandboxBudget::release(650);
  EXPECT_EQ(SandboxBudget::used(), 550u);
  // What was never reserved is not given back.
  SandboxBudget::release(100);
  EXPECT_EQ(SandboxBudget::used(), 550u);
  expectTotalIsTheDisk();
}

// A file written as it grows is charged as it grows: the write that would pass the
// budget fails and writes nothing, and a writer that is not committed takes its file
// with it (Create, Replace) or leaves what it wrote (Update).
TEST_F(SandboxDoorTest, AStreamingWriterStopsAtTheBudgetAndAnAbandonedOneLeavesNothing) {
  auto tmp = folder();
  ASSERT_TRUE(tmp.write("kept", "old contents").ok());
  ScopedDiskBudget budget(10000);
  {
    auto w = SandboxWriter::open(tmp, "stream.bin", SandboxWriter::Mode::Create);
    ASSERT_TRUE(w.ok());
    std::string chunk(4096, 'c');
    ASSERT_TRUE(w->write(chunk).ok());
    ASSERT_TRUE(w->write(chunk).ok());
    auto third = w->write(chunk);
    ASSERT_FALSE(third.ok());
    EXPECT_EQ(third.error().code, NSFileWriteOutOfSpaceError);
    EXPECT_EQ(w->size(), 8192u);
    EXPECT_EQ(fs::file_size(root_ + "/tmp/stream.bin"), 8192u);
    expectTotalIsTheDisk();
  }  // cut: never committed
  EXPECT_FALSE(fs::exists(root_ + "/tmp/stream.bin"));
  {
    auto w = SandboxWriter::open(tmp, "kept", SandboxWriter::Mode::Replace);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->write("new").ok());
    EXPECT_EQ(contents(root_ + "/tmp/kept"), "old contents");
    EXPECT_FALSE(w->reserve(20000).ok());  // a known size is refused at once
  }
  EXPECT_EQ(contents(root_ + "/tmp/kept"), "old contents");
  EXPECT_EQ(tmp.names().value(), std::vector<std::string>{"kept"});
  {
    auto w = SandboxWriter::open(tmp, "kept", SandboxWriter::Mode::Update);
    ASSERT_TRUE(w.ok());
    EXPECT_EQ(w->size(), 12u);
    ASSERT_TRUE(w->writeAt(4, "CONTENTS").ok());
    ASSERT_TRUE(w->truncate(8).ok());
  }
  EXPECT_EQ(contents(root_ + "/tmp/kept"), "old CONT");
  {
    // Seeking back to patch a header, and reading back what was written.
    auto w = SandboxWriter::open(tmp, "muxed", SandboxWriter::Mode::Create);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->write("HEAD....body").ok());
    w->seek(4);
    ASSERT_TRUE(w->write("1234").ok());
    char back[12];
    ASSERT_EQ(w->readAt(0, back, sizeof back).value(), 12u);
    EXPECT_EQ(std::string(back, 12), "HEAD1234body");
    ASSERT_TRUE(w->commit().ok());
  }
  EXPECT_EQ(contents(root_ + "/tmp/muxed"), "HEAD1234body");
  expectTotalIsTheDisk();
}

// Writers on several threads share one budget: together they never pass it, and the
// running total ends equal to the disk.
TEST_F(SandboxDoorTest, WritersOnManyThreadsNeverPassTheBudgetTogether) {
  auto tmp = folder();
  ScopedDiskBudget budget(64 * 1024);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([this, t] {
      auto f = SandboxFolder::open(root_ + "/tmp", false);
      ASSERT_TRUE(f.ok());
      auto w = SandboxWriter::open(*f, "w" + std::to_string(t), SandboxWriter::Mode::Create);
      ASSERT_TRUE(w.ok());
      while (w->write(std::string(1000, 'x')).ok()) {
      }
      (void)f->append("log", std::string(100, 'l'));
      if (t % 2 == 0) {
        w->abandon();
      } else {
        EXPECT_TRUE(w->commit().ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(SandboxBudget::measure(root_), SandboxBudget::limit());
  expectTotalIsTheDisk();
}

}  // namespace
}  // namespace vor
