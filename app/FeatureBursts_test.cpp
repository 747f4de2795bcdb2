// A page's burst of one feature's long jobs against the other features' background work:
// the burst waits in a queue of its own, bounded, and the others are answered meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "core/data/QXVideoInfoModel.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/media/testing/MediaFixtures.h"
#include "plugins/zip/KXZip.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kHangBound = vor::kTestHangBound;

// More video compressions than may be held, sent at once, each held at a gate inside the
// compression: past the bound the calls are refused at once; while the held ones wait,
// Cache's measure (a global queue), File's read (the core's serial runner) and Zip's own
// image compression (its queue) are answered; once the gate opens, every held one is.
TEST(FeatureBursts, AHeldBurstOfVideoCompressionsLeavesOtherFeaturesBackgroundCallsAnswered) {
  LMRTestApplication t(vor::Json{{"features", {{"Zip", "KXZip"}, {"Cache", "KXCache"}, {"File", "KXFile"}}}});
  const std::string doc = t.app()->appInfo()->documentPath();
  fs::copy_file(vor::media::testing::fixture("video_only.mp4"), doc + "/v.mp4");
  std::ofstream(doc + "/note.txt") << "hello world";
  ASSERT_TRUE(vor::media::testing::MediaFixtures::ffmpeg("-f lavfi -i color=c=red:size=8x8 -frames:v 1 '" + doc +
                                                         "/red.png'"));

  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  std::atomic<size_t> entered{0};
  struct Restore {
    std::promise<void>& open;
    bool opened = false;
    ~Restore() {
      if (!opened) open.set_value();
      (void)vor::waitGlobalQueuesIdle(kHangBound);
      QXVideoInfoModel::setCompressorForTesting(nullptr);
    }
  } restore{open};
  QXVideoInfoModel::setCompressorForTesting([&, gate](const QXVideoInfoModel::Request& r) -> std::optional<vor::Json> {
    ++entered;
    gate.wait();  // a plain wait, which the pool does not see as blocking
    return vor::Json{{"tempFilePath", r.outputPath}, {"size", 0}};
  });

  const size_t bound = KXZip::kMaxQueuedJobs;
  const size_t burst = bound + 4;
  auto video = [](size_t i) { return "v" + std::to_string(i); };
  for (size_t i = 0; i < burst; ++i) {
    ASSERT_TRUE(t.call("Zip", "compressVideo", vor::Json{{{"src", "_doc/v.mp4"}, {"quality", "low"}}, video(i)}).ok());
  }
  ASSERT_TRUE(t.loop().runUntil([&] { return entered.load() == KXZip::videoQueue().width(); }, kHangBound));
  for (size_t i = bound; i < burst; ++i) {
    auto answers = t.sink().answersFor(video(i));
    ASSERT_EQ(answers.size(), 1u) << video(i);
    EXPECT_EQ(answers[0].status, 2);
    EXPECT_EQ(answers[0].message.value("code", 0), 3);
    EXPECT_EQ(answers[0].message.value("message", ""),
              "The result could not be written: " + KXZip::videoQueue().refusal());
  }

  ASSERT_TRUE(t.call("Cache", "calculate", vor::Json::array({"size"})).ok());
  ASSERT_TRUE(t.call("File", "readAsText", vor::Json{"read", {doc + "/note.txt", "utf-8"}}).ok());
  ASSERT_TRUE(t.call("Zip", "compressImage", vor::Json{{{"src", "_doc/red.png"}}, "image"}).ok());
  for (const char* cb : {"size", "read", "image"}) {
    EXPECT_TRUE(t.loop().runUntil([&] { return t.sink().countFor(cb) > 0; }, kHangBound)) << cb;
    auto answers = t.sink().answersFor(cb);
    ASSERT_EQ(answers.size(), 1u) << cb;
    EXPECT_EQ(answers[0].status, 1) << answers[0].text;
  }
  EXPECT_EQ(t.sink().answersFor("read")[0].message, "hello world");
  // The held compressions were still held all that while.
  for (size_t i = 0; i < bound; ++i) EXPECT_EQ(t.sink().countFor(video(i)), 0u) << video(i);

  open.set_value();
  restore.opened = true;
  for (size_t i = 0; i < bound; ++i) {
    ASSERT_TRUE(t.loop().runUntil([&] { return t.sink().countFor(video(i)) > 0; }, kHangBound)) << video(i);
    auto answers = t.sink().answersFor(video(i));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 1) << answers[0].text;
  }
  EXPECT_EQ(entered.load(), bound);
}

}  // namespace
