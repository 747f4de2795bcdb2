#include "core/net/KWLargeBuffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/testing/HangBound.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// How many of the whole pages inside [data, data + size) are in memory.
size_t residentPages(const char* data, size_t size) {
  const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  uintptr_t start = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  std::vector<unsigned char> in((end - start) / page);
  if (::mincore(reinterpret_cast<void*>(start), end - start, in.data()) != 0) return SIZE_MAX;
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

class KWLargeBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { vor::purgeLargeForTesting(); }
  void TearDown() override { vor::purgeLargeForTesting(); }
};

TEST_F(KWLargeBufferTest, ARecycledBufferServesTheNextLargeTakeThatFits) {
  std::string big = vor::takeLarge(16 * kMiB);
  big.assign(16 * kMiB, 'x');
  const char* memory = big.data();
  vor::recycleLarge(std::move(big));
  EXPECT_TRUE(big.empty());

  std::string tooLarge = vor::takeLarge(64 * kMiB);  // kept one is too small: a new one
  EXPECT_NE(tooLarge.data(), memory);
  EXPECT_GE(tooLarge.capacity(), 64 * kMiB);
  std::string again = vor::takeLarge(8 * kMiB);
  EXPECT_EQ(again.data(), memory);
  EXPECT_TRUE(again.empty());
  EXPECT_GE(again.capacity(), 16 * kMiB);
  std::string fresh = vor::takeLarge(8 * kMiB);  // taken: not handed out twice
  EXPECT_NE(fresh.data(), memory);
}

TEST_F(KWLargeBufferTest, TheSmallestKeptBufferThatFitsIsTaken) {
  std::string a = vor::takeLarge(32 * kMiB), b = vor::takeLarge(8 * kMiB);
  const char* large = a.data();
  const char* small = b.data();
  vor::recycleLarge(std::move(a));
  vor::recycleLarge(std::move(b));
  EXPECT_EQ(vor::takeLarge(6 * kMiB).data(), small);
  EXPECT_EQ(vor::takeLarge(6 * kMiB).data(), large);
}

// A body, its escaped text and the answer and line made around it differ by a few
// bytes; each must fit the buffer another left, or every download allocates anew.
TEST_F(KWLargeBufferTest, SizesAFewBytesApartShareRecycledBuffers) {
  for (size_t body : {300 * size_t{1024}, kMiB, 6 * kMiB, 16 * kMiB + 1, 30 * kMiB - 7}) {
    std::string text = vor::takeLarge(body);
    const char* memory = text.data();
    vor::recycleLarge(std::move(text));
    std::string line = vor::takeLarge(body + 200);
    EXPECT_EQ(line.data(), memory) << body;
    vor::purgeLargeForTesting();
  }
}

// The memory of the last download is given back though nothing else is ever recycled.
TEST_F(KWLargeBufferTest, KeptBuffersAreFreedAFewSecondsAfterTheLastUse) {
  vor::RunLoop& loop = vor::RunLoop::main();
  loop.bindToCurrentThreadForTesting();
  loop.useRealClockForTesting();
  loop.resetForTesting();
  const auto start = std::chrono::steady_clock::now();
  vor::recycleLarge(vor::takeLarge(64 * kMiB));
  vor::recycleLarge(vor::takeLarge(kMiB));
  EXPECT_GE(vor::keptLargeBytesForTesting(), 65 * kMiB);
  loop.runUntil([] { return false; }, vor::seconds(1));
  EXPECT_GE(vor::keptLargeBytesForTesting(), 65 * kMiB);  // still there for the next event
  EXPECT_TRUE(loop.runUntil([] { return vor::keptLargeBytesForTesting() == 0; }, vor::kTestHangBound));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  loop.resetForTesting();
}

TEST_F(KWLargeBufferTest, GrowthKeepsTheContent) {
  std::string s = "head";
  std::string part(3 * kMiB, 'y');
  for (int i = 0; i < 4; ++i) vor::appendLarge(s, part);
  EXPECT_EQ(s.size(), 4 + 12 * kMiB);
  EXPECT_EQ(s.substr(0, 5), "heady");
  EXPECT_EQ(s.back(), 'y');
}

// A download's events grow: the buffer of an earlier, smaller one must not stay in
// memory beside the next one's, yet its room is still handed out. A take that a kept
// buffer serves leaves the others as they are.
TEST_F(KWLargeBufferTest, AKeptBufferGivesItsPagesBackWhenATakeOutgrowsIt) {
  struct Case {
    const char* name;
    size_t next;  // what is taken after a written 16 MiB and a written 4 MiB were kept
    bool pagesStay;
  } cases[] = {
      {"a larger event", 40 * kMiB, false},
      {"one the larger kept buffer serves", 10 * kMiB, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vor::purgeLargeForTesting();
    std::string a = vor::takeLarge(16 * kMiB), b = vor::takeLarge(4 * kMiB);
    a.assign(16 * kMiB, 'x');
    b.assign(4 * kMiB, 'y');
    const char* small = b.data();
    vor::recycleLarge(std::move(a));
    vor::recycleLarge(std::move(b));
    const size_t whole = residentPages(small, 4 * kMiB);
    ASSERT_GT(whole, 0u);

    std::string next = vor::takeLarge(c.next);
    if (c.pagesStay) {
      EXPECT_EQ(residentPages(small, 4 * kMiB), whole);
    } else {
      EXPECT_EQ(residentPages(small, 4 * kMiB), 0u);
    }
    // The room is kept all the same, empty.
    std::string again = vor::takeLarge(2 * kMiB);
    EXPECT_EQ(again.data(), small);
    EXPECT_TRUE(again.empty());
    again.assign(4 * kMiB, 'z');
    EXPECT_EQ(again.back(), 'z');
  }
}

}  // namespace

// Preparing puts in place the pages a writer is about to fill and no more (a length a
// server announced reserves room, not memory), and leaves the text as it was.
TEST_F(KWLargeBufferTest, PreparingPutsInPlaceOnlyThePagesAsked) {
  std::string s = vor::takeLarge(64 * kMiB);
  s.assign(kMiB, 'a');
  vor::prepareLarge(s, 8 * kMiB);
  if (residentPages(s.data() + 2 * kMiB, 4 * kMiB) == 0) GTEST_SKIP() << "the system puts no page in place ahead";
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_GE(residentPages(s.data() + kMiB, 7 * kMiB), 7 * kMiB / page - 1);
  // A huge page may reach past what was asked, never further.
  EXPECT_EQ(residentPages(s.data() + 12 * kMiB, 52 * kMiB), 0u);
  EXPECT_EQ(s, std::string(kMiB, 'a'));
  s.append(16 * kMiB, 'b');
  EXPECT_EQ(s.size(), 17 * kMiB);
  EXPECT_EQ(s.back(), 'b');
}

// A writer filling a large room from empty keeps its pages in place a step ahead of
// what it wrote, never the whole room: a room reserved for an announced length costs
// only what really arrived.
TEST_F(KWLargeBufferTest, AWriterPreparesItsRoomAStepAheadOnly) {
  std::string s = vor::takeLarge(128 * kMiB);
  size_t prepared = 0;
  const std::string piece(kMiB, 'p');
  for (int i = 0; i < 3; ++i) {
    vor::prepareAhead(s, piece.size(), prepared);
    s.append(piece);
  }
  EXPECT_GE(prepared, s.size());
  EXPECT_LE(prepared, s.size() + 8 * kMiB);
  if (residentPages(s.data() + 4 * kMiB, 4 * kMiB) == 0) GTEST_SKIP() << "the system puts no page in place ahead";
  // A huge page may reach past the step, never far.
  EXPECT_EQ(residentPages(s.data() + 16 * kMiB, 112 * kMiB), 0u);
  for (int i = 0; i < 20; ++i) {
    vor::prepareAhead(s, piece.size(), prepared);
    s.append(piece);
  }
  EXPECT_GE(prepared, s.size());
  EXPECT_EQ(residentPages(s.data() + 40 * kMiB, 88 * kMiB), 0u);
  EXPECT_EQ(s, std::string(23 * kMiB, 'p'));
}

// Pages put in place by a worker: the writer asks a step ahead of what it writes, the
// pages asked are in place once the worker is done, nothing far past the text is, and
// the worker keeps the memory alive after the writer lets it go.
TEST_F(KWLargeBufferTest, AWorkerPreparesTheRoomAheadOfTheWriterOnly) {
  auto text = std::make_shared<std::string>(vor::takeLarge(128 * kMiB));
  std::string& s = *text;
  size_t prepared = 0;
  const std::string piece(kMiB, 'w');
  for (int i = 0; i < 12; ++i) {
    vor::prepareAheadOnWorker(text, s, piece.size(), prepared);
    s.append(piece);
    EXPECT_GE(prepared, s.size()) << i;
    EXPECT_LE(prepared, s.size() + 16 * kMiB) << i;
  }
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
  if (residentPages(s.data() + 14 * kMiB, 4 * kMiB) == 0) GTEST_SKIP() << "the system puts no page in place ahead";
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_GE(residentPages(s.data() + 12 * kMiB, prepared - 12 * kMiB), (prepared - 12 * kMiB) / page - 1);
  // A huge page may reach past what was asked, never far.
  EXPECT_EQ(residentPages(s.data() + prepared + 4 * kMiB, 128 * kMiB - prepared - 4 * kMiB), 0u);
  EXPECT_EQ(s, std::string(12 * kMiB, 'w'));
  // Let go while a step is asked: the worker holds the memory until it is done.
  vor::prepareAheadOnWorker(text, s, 32 * kMiB, prepared);
  text.reset();
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
}
