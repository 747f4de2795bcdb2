// A page's burst of one feature's long jobs against the other features' background work:
// the burst waits in a queue of its own, bounded, and the others are answered meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/data/QXVideoInfoModel.h"
#include "core/testing/LMRTestApplication.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/media/testing/MediaFixtures.h"
#include "plugins/cache/KXCache.h"
#include "plugins/file/KXFile.h"
#include "plugins/zip/KXZip.h"

namespace fs = std::filesystem;

namespace {

constexpr auto kHangBound = vor::kTestHangBound;

const vor::Json kFeatures = {{"features", {{"Zip", "KXZip"}, {"Cache", "KXCache"}, {"File", "KXFile"}}}};

// What the features work on, in the documents: a video, a song, a text and an image.
bool writeInputs(const std::string& doc) {
  fs::copy_file(vor::media::testing::fixture("video_only.mp4"), doc + "/v.mp4");
  fs::copy_file(vor::media::testing::fixture("audio.mp3"), doc + "/a.mp3");
  std::ofstream(doc + "/note.txt") << "hello world";
  return vor::media::testing::MediaFixtures::ffmpeg("-f lavfi -i color=c=red:size=8x8 -frames:v 1 '" + doc +
                                                    "/red.png'");
}

// More video compressions than may be held, sent at once, each held at a gate inside the
// compression: past the bound the calls are refused at once; while the held ones wait,
// Cache's measure, File's read and Zip's own image compression (each in its queue) are
// answered; once the gate opens, every held one is.
TEST(FeatureBursts, AHeldBurstOfVideoCompressionsLeavesOtherFeaturesBackgroundCallsAnswered) {
  LMRTestApplication t(kFeatures);
  const std::string doc = t.app()->appInfo()->documentPath();
  ASSERT_TRUE(writeInputs(doc));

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

// A page's burst of file digests held in their queue, and a backlog of other work
// holding every thread of the global pool: the digests past the bound are refused at
// once, and every other bounded kind (a media file's reading, a read, the cache's
// measure, an image compression) is answered meanwhile, none waiting behind either.
TEST(FeatureBursts, ABurstOfDigestsAndAPoolBacklogLeaveEveryOtherKindAnswered) {
  LMRTestApplication t(kFeatures);
  const std::string doc = t.app()->appInfo()->documentPath();
  ASSERT_TRUE(writeInputs(doc));
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  struct Restore {
    std::promise<void>& open;
    ~Restore() {
      open.set_value();
      (void)vor::waitGlobalQueuesIdle(kHangBound);
    }
  } restore{open};
  // Digests in flight, as many as may be held; then more than the pool has threads of
  // something else, all held (a plain wait, which the pool does not see as blocking).
  size_t held = 0;
  while (KXFile::digestQueue().tryAsync([gate] { gate.wait(); })) ++held;
  ASSERT_EQ(held, KXFile::kMaxQueuedJobs);
  for (int i = 0; i < 64; ++i) vor::globalQueue().async([gate] { gate.wait(); });

  ASSERT_TRUE(t.call("File", "getFileInfo", vor::Json{"digest", {{"filePath", "_doc/note.txt"}}}).ok());
  auto refused = t.sink().answersFor("digest");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].status, 2);
  EXPECT_EQ(refused[0].message.value("code", 0), 10);
  EXPECT_EQ(refused[0].message.value("message", ""), "Execution error: " + KXFile::digestQueue().refusal());

  ASSERT_TRUE(t.call("File", "getAudioInfo", vor::Json{"audio", {{"filePath", "_doc/a.mp3"}}}).ok());
  ASSERT_TRUE(t.call("File", "readAsText", vor::Json{"read", {doc + "/note.txt", "utf-8"}}).ok());
  ASSERT_TRUE(t.call("Cache", "calculate", vor::Json::array({"size"})).ok());
  ASSERT_TRUE(t.call("Zip", "compressImage", vor::Json{{{"src", "_doc/red.png"}}, "image"}).ok());
  for (const char* cb : {"audio", "read", "size", "image"}) {
    EXPECT_TRUE(t.loop().runUntil([&] { return t.sink().countFor(cb) > 0; }, kHangBound)) << cb;
    auto answers = t.sink().answersFor(cb);
    ASSERT_EQ(answers.size(), 1u) << cb;
    EXPECT_EQ(answers[0].status, 1) << cb << ": " << answers[0].text;
  }
}

// A page that keeps exactly as many of a bounded kind in flight as may be held, asking
// again as each one answers, is never refused: a task's place is free before its answer
// reaches the page, whether the answer goes from the worker or from the main thread.
TEST(FeatureBursts, APageKeepingTheBoundInFlightIsNeverRefused) {
  LMRTestApplication t(kFeatures);
  const std::string doc = t.app()->appInfo()->documentPath();
  ASSERT_TRUE(writeInputs(doc));
  struct Case {
    const char* feature;
    const char* action;
    vor::BoundedQueue& queue;
    size_t calls;
    std::function<vor::Json(const std::string&)> args;  // by callback id
  };
  const std::vector<Case> cases = {
      {"File", "getFileInfo", KXFile::digestQueue(), 300,
       [](const std::string& cb) { return vor::Json{cb, {{"filePath", "_doc/note.txt"}}}; }},
      {"File", "getAudioInfo", KXFile::mediaQueue(), 48,
       [](const std::string& cb) { return vor::Json{cb, {{"filePath", "_doc/a.mp3"}}}; }},
      {"File", "getMetadata", KXFile::folderQueue(), 48,
       [doc](const std::string& cb) { return vor::Json{cb, {doc, true}}; }},
      {"File", "readAsText", KXFile::readQueue(), 48,
       [doc](const std::string& cb) { return vor::Json{cb, {doc + "/note.txt", "utf-8"}}; }},
      {"Cache", "calculate", KXCache::measureQueue(), 48, [](const std::string& cb) { return vor::Json{cb}; }},
      {"Zip", "compress", KXZip::archiveQueue(), 48,
       [](const std::string& cb) { return vor::Json{"_doc/note.txt", "_doc/zips/" + cb + ".zip", cb}; }},
      {"Zip", "compressImage", KXZip::imageQueue(), 48,
       [](const std::string& cb) { return vor::Json{{{"src", "_doc/red.png"}, {"dst", "_doc/images/" + cb + "/"}}, cb}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    ASSERT_TRUE(vor::waitGlobalQueuesIdle(kHangBound));
    const size_t bound = c.queue.capacity();
    // Places still held as an answer arrives: the page would be refused if it asked then.
    std::atomic<size_t> late{0};
    t.sink().setOnAnswerForTesting([&](const LMRPageAnswer& a) {
      if (a.callbackId.rfind(c.action, 0) == 0 && c.queue.heldForTesting() >= bound) ++late;
    });
    size_t sent = 0, answered = 0, refused = 0;
    auto send = [&] {
      std::string cb = c.action + std::to_string(sent++);
      ASSERT_TRUE(t.call(c.feature, c.action, c.args(cb)).ok());
    };
    for (size_t i = 0; i < bound; ++i) send();
    while (answered < c.calls) {
      std::string cb = c.action + std::to_string(answered);
      ASSERT_TRUE(t.loop().runUntil([&] { return t.sink().countFor(cb) > 0; }, kHangBound)) << cb;
      auto answers = t.sink().answersFor(cb);
      ASSERT_EQ(answers.size(), 1u) << cb;
      if (answers[0].status != 1) {
        ++refused;
        ADD_FAILURE() << cb << ": " << answers[0].text;
      }
      ++answered;
      if (sent < c.calls) send();
    }
    t.sink().setOnAnswerForTesting(nullptr);
    EXPECT_EQ(refused, 0u);
    EXPECT_EQ(late.load(), 0u);
  }
}

}  // namespace
