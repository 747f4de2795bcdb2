/*
 * Checks the debug-console chain byte by byte: how files fill, link to each other, are pruned and
 * return to "tq.log" on resigning. The fixture makes its own writer on a temporary folder that is
 * also the sandbox root, so the shared instance is left out except in the last test. Writes and
 * resigning are only queued by the calls, so each test settles the background runner before it
 * reads files, the stored name or the writer's counters.
 */
#include "plugins/log/TQLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/app/LMRCore.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/ui/UIApplication.h"

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

const std::string kMarker("\xff\xff\xff\xff", 4);
std::string link(const std::string& next) { return kMarker + next + kMarker; }

class TQLogTest : public ::testing::Test {
 protected:
  TQLogTest() {
    vor::UserDefaults::standard().resetForTesting();
    log_ = rt::make<TQLog>(dir_.path());
  }
  ~TQLogTest() override { vor::UserDefaults::standard().resetForTesting(); }

  void write(const std::string& text) { log_->logToTQDebugConsole(text); }
  // The writer hears this through its own observer, as in a running application, and queues the
  // resign handling behind earlier writes.
  void resign() { vor::NotificationCenter::defaultCenter().post(UIApplicationWillResignActiveNotification); }
  void settle() { ASSERT_TRUE(LMRCore::waitForBackgroundIdle(kHangBound)); }
  std::string file(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
  std::optional<std::string> key() const { return vor::UserDefaults::standard().stringForKey(kTQLogCurrentFileNameKey); }

  vor::TempDir dir_;
  // Declared after the folder it takes its path from; the writer opens its files only inside the
  // sandbox root.
  vor::ScopedSandboxRoot sandbox_{dir_.path()};
  rt::Ref<TQLog> log_;
};

TEST_F(TQLogTest, TheFirstTextOfAProcessStartsTqLogAfresh) {
  // Left-over content must vanish, since the first write of a writer removes "tq.log" and creates
  // it anew.
  std::ofstream(dir_ / "tq.log") << "from an earlier run";
  write("hello\r\n");
  settle();
  EXPECT_EQ(file("tq.log"), "hello\r\n");
  EXPECT_EQ(key(), "tq.log");
}

TEST_F(TQLogTest, AFullFileLinksToTheNextBeforeTheTextThatFollows) {
  std::string a(5000, 'a'), b(5000, 'b'), c(300, 'c'), d = "fourth\r\n";
  // After a and b the count is 10000, below 10240, so c still goes into "tq.log" and makes it
  // 10300; d then finds the file full and starts "tq0.log".
  for (const auto& t : {a, b, c, d}) write(t);
  settle();
  EXPECT_EQ(file("tq.log"), a + b + c + link("tq0.log"));  // 10300 bytes of text stay whole
  EXPECT_EQ(file("tq0.log"), d);
  EXPECT_EQ(key(), "tq0.log");
  EXPECT_EQ(log_->writeByteLengthForTesting(), d.size());
}

TEST_F(TQLogTest, OnlyTheLastNumberedFilesAreKept) {
  std::string big(TQLog::kMaxFileBytes, 'x');
  const uint64_t files = TQLog::kMaxChainFiles + 5;
  // Each text fills a file exactly. The 22 writes go to "tq.log" and to "tq0.log" up to
  // "tq20.log"; starting 16 to 20 removes 0 to 4, which leaves the 16 files from 5 to 20.
  for (uint64_t i = 0; i <= files; ++i) write(big);
  settle();
  EXPECT_EQ(log_->logFileIndexForTesting(), files);
  size_t kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    std::string name = e.path().filename().string();
    if (name != "tq.log" && name.starts_with("tq")) ++kept;
  }
  EXPECT_EQ(kept, TQLog::kMaxChainFiles);
  EXPECT_FALSE(exists("tq4.log"));
  EXPECT_TRUE(exists("tq5.log"));
  EXPECT_EQ(file("tq" + std::to_string(files - 1) + ".log"), big);
  // Pruning goes by number, so the unnumbered first file stays.
  EXPECT_TRUE(exists("tq.log"));
}

TEST_F(TQLogTest, TheJSFrameworkInstanceErrorIsDropped) {
  write("kept\r\n");
  settle();
  write("[ERROR] : Error: [JS Framework] Using invalid instance id 12\r\n");
  settle();
  EXPECT_EQ(file("tq.log"), "kept\r\n");
  // Still the 6 bytes of the kept line: a dropped text returns before anything is counted.
  EXPECT_EQ(log_->writeByteLengthForTesting(), 6u);
  EXPECT_EQ(key(), "tq.log");
}

TEST_F(TQLogTest, ResignWhileTqLogIsCurrentChangesNothing) {
  write("one\r\n");
  settle();
  resign();
  settle();
  EXPECT_EQ(file("tq.log"), "one\r\n");
  // The handle stayed open through the resign, so this text is appended; a closed handle would
  // have started the file afresh and lost "one".
  write("two\r\n");
  settle();
  EXPECT_EQ(file("tq.log"), "one\r\ntwo\r\n");
  EXPECT_EQ(key(), "tq.log");
}

TEST_F(TQLogTest, ResignLinksANumberedFileBackAndTheChainRestartsAtTqLog) {
  std::string t1(10240, '1'), t2(10240, '2'), t3(10240, '3'), t4(10240, '4');
  // Each text reaches the limit exactly, so each later one opens a new file: t2 goes to "tq0.log",
  // t3 to "tq1.log" and t4 to "tq2.log".
  for (const auto& t : {t1, t2, t3, t4}) write(t);
  settle();
  ASSERT_EQ(key(), "tq2.log");
  EXPECT_EQ(file("tq.log"), t1 + link("tq0.log"));
  EXPECT_EQ(file("tq0.log"), t2 + link("tq1.log"));
  EXPECT_EQ(file("tq1.log"), t3 + link("tq2.log"));

  resign();
  settle();
  EXPECT_EQ(file("tq2.log"), t4 + link("tq.log"));
  EXPECT_EQ(key(), "tq.log");
  EXPECT_FALSE(log_->hasHandleForTesting());

  // The restarted "tq.log" counts from 0, although the count had reached the limit.
  std::string t5 = "after resign\r\n", t6(10240, '6'), t7 = "next\r\n";
  write(t5);
  // The count is 14 after t5, so t6 still fits and brings it to 10254; t7 then moves on to
  // "tq3.log". A count carried over from before the resign would have split t5 from t6.
  write(t6);
  write(t7);
  settle();
  EXPECT_EQ(file("tq.log"), t5 + t6 + link("tq3.log"));  // numbering goes on
  EXPECT_EQ(file("tq3.log"), t7);
  EXPECT_EQ(file("tq2.log"), t4 + link("tq.log"));
  EXPECT_FALSE(exists("tq4.log"));
}

TEST_F(TQLogTest, ResignWhoseFileIsGoneStillReturnsToTqLog) {
  for (int i = 0; i < 2; ++i) write(std::string(10240, 'x'));
  settle();
  ASSERT_EQ(key(), "tq0.log");
  // With the current file gone, resigning has nowhere to put the link; it must neither recreate
  // the file nor keep its name as the current one.
  std::filesystem::remove(dir_ / "tq0.log");
  resign();
  settle();
  EXPECT_FALSE(exists("tq0.log"));
  EXPECT_EQ(key(), "tq.log");
  EXPECT_FALSE(log_->hasHandleForTesting());
}

TEST_F(TQLogTest, ACurrentFileDeletedBehindTheWritersBackStartsAgain) {
  write(std::string(9000, 'a'));
  settle();
  std::filesystem::remove(dir_ / "tq.log");
  write("bb\r\n");
  settle();
  EXPECT_EQ(file("tq.log"), "bb\r\n");
  // Only the new text counts; the 9000 bytes went with the deleted file.
  EXPECT_EQ(log_->writeByteLengthForTesting(), 4u);
}

TEST(TQLogShared, TheFirstFolderWinsForTheProcess) {
  vor::TempDir dir;
  vor::ScopedSandboxRoot sandbox(dir.path());
  // Neither folder exists yet, so the writer also has to make the one it uses.
  std::string first = dir / "first", second = dir / "second";
  TQLog::resetSharedInstanceForTesting();
  rt::Ref<TQLog> a = TQLog::sharedInstanceWithPath(first);
  rt::Ref<TQLog> b = TQLog::sharedInstanceWithPath(second);
  EXPECT_EQ(a.get(), b.get());
  b->logToTQDebugConsole("x\r\n");
  ASSERT_TRUE(LMRCore::waitForBackgroundIdle(kHangBound));
  EXPECT_TRUE(std::filesystem::exists(first + "/tq.log"));
  EXPECT_FALSE(std::filesystem::exists(second + "/tq.log"));
  // Leaves no writer behind that still points into this test's temporary folder.
  TQLog::resetSharedInstanceForTesting();
  vor::UserDefaults::standard().resetForTesting();
}

}  // namespace
