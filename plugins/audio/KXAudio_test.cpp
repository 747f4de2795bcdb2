#include "plugins/audio/KXAudio.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/engine/LMRFeatureManager.h"
#include "core/testing/LMRTestApplication.h"
#include "core/views/H5VUIUserTip.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SandboxBudget.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/media/AVAudioRecorder.h"
#include "platform/media/AVAudioSession.h"
#include "platform/media/Microphone.h"
#include "plugins/audio/KXRecordingState.h"
#include "plugins/audio/testing/AudioProbe.h"
#include "plugins/record/KXRecord.h"

namespace fs = std::filesystem;
using vor::audio::testing::decode;
using vor::audio::testing::probe;

namespace {

// Bounds a hang of another thread or process, never a speed: a loaded machine may
// leave one unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

class KXAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AVAudioSession::sharedInstance().resetForTesting();
    vor::Microphone::shared().resetForTesting();
    H5VUIUserTip::resetForTesting();
    AVAudioRecorder::setNoisyPaddingForTesting(false);
  }
  void TearDown() override {
    AVAudioRecorder::setNoisyPaddingForTesting(false);
    // Recordings still finishing hold places of the process's cap: gone before the next test.
    EXPECT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
  }

  void recorder(const std::string& sub, vor::Json params) {
    ASSERT_TRUE(t.call("Audio", "RecorderExecMethod", vor::Json::array({sub, std::move(params)})).ok());
  }
  void record(const std::string& id, const std::string& cb, vor::Json options) {
    recorder("record", vor::Json::array({id, cb, std::move(options)}));
  }
  void stop(const std::string& id) { recorder("stop", vor::Json::array({id})); }
  // The recording's answer, waiting for conversions (real threads).
  std::vector<LMRPageAnswer> answers(const std::string& cb, size_t n = 1) {
    t.loop().runUntil([&] { return t.sink().countFor(cb) >= n; }, kHangBound);
    return t.sink().answersFor(cb);
  }
  std::string sysPath(const std::string& page) { return KWPathUtil::absolutePath(page, t.app().get()).value_or(""); }
  KXAudio* plugin() { return rt::cast<KXAudio>(t.app()->feature()->getPluginObjFromName("Audio")).get(); }

  LMRTestApplication t{{{"features", {{"Audio", {{"class", "KXAudio"}}}}}}};
};

// Each format recorded for half a second and checked by ffprobe; the intermediate file
// is gone when the path is answered.
TEST_F(KXAudioTest, RecordingsOfEachFormat) {
  struct Case {
    vor::Json options;
    const char* ext;
    const char* format;
    const char* codec;
    int rate;
    int channels;
    double frame;  // seconds of one coded frame: the duration's tolerance
  } cases[] = {
      {{{"format", "wav"}}, "wav", "wav", "pcm_s16le", 8000, 1, 0.001},
      {{{"samplerate", "16000"}, {"channels", "stereo"}}, "wav", "wav", "pcm_s16le", 16000, 2, 0.001},
      {{{"format", "aac"}, {"samplerate", 44100}}, "aac", "aac", "aac", 44100, 1, 1024.0 / 44100 * 3},
      {{{"format", "mp3"}}, "mp3", "mp3", "mp3", 8000, 1, 576.0 / 8000},
      {{{"format", "MP3"}, {"samplerate", 44100}, {"channels", "stereo"}}, "mp3", "mp3", "mp3", 44100, 2, 1152.0 / 44100},
      {{{"format", "amr"}}, "amr", "amr", "amr_nb", 8000, 1, 0.02},
      {{{"format", "Amr"}, {"samplerate", 22050}, {"channels", "stereo"}}, "amr", "amr", "amr_nb", 8000, 1, 0.02},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    std::string cb = "cb" + std::to_string(++n), id = "r" + std::to_string(n);
    record(id, cb, c.options);
    ASSERT_TRUE(plugin()->recordingForTesting(id)) << t.sink().answersFor(cb).size();
    std::string intermediate = plugin()->recordingForTesting(id)->recordingPath;
    t.loop().advance(vor::seconds(0.5));
    stop(id);
    auto a = answers(cb);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].status, 1) << a[0].text;
    std::string page = a[0].message.get<std::string>();
    EXPECT_EQ(page.rfind("_doc/Recorder_", 0), 0u) << page;
    EXPECT_EQ(fs::path(page).extension(), std::string(".") + c.ext);
    std::string file = sysPath(page);
    EXPECT_TRUE(fs::exists(intermediate) == (intermediate == file));
    auto p = probe(file);
    EXPECT_EQ(p.format, c.format);
    EXPECT_EQ(p.codec, c.codec);
    EXPECT_EQ(p.sampleRate, c.rate);
    EXPECT_EQ(p.channels, c.channels);
    // The decoded length: ADTS carries no length of its own and AAC adds its priming;
    // an MP3's delay and padding are left out by its LAME tag, which the container's
    // duration does not subtract.
    double seconds = static_cast<double>(decode(file).size()) / c.channels / c.rate;
    EXPECT_NEAR(seconds, 0.5, c.frame);
    if (std::string(c.ext) == "wav" || std::string(c.ext) == "amr") {
      EXPECT_NEAR(p.duration, 0.5, c.frame);
    }
    if (std::string(c.ext) == "amr") {
      // "#!AMR\n", then 32 bytes for each whole 20 ms of 8 kHz audio.
      EXPECT_EQ(fs::file_size(file), 6u + 32u * 25u);
    }
  }
}

// The options as the module receives them.
TEST_F(KXAudioTest, OptionTable) {
  struct Case {
    vor::Json options;
    const char* format;
    double rate;
    int channels;
    uint32_t formatID;
  } cases[] = {
      {{{"format", "Mp3"}}, "mp3", 8000, 1, kAudioFormatLinearPCM},
      {{{"channels", "Stereo"}}, "wav", 8000, 1, kAudioFormatLinearPCM},
      {{{"samplerate", "16000"}}, "wav", 16000, 1, kAudioFormatLinearPCM},
      {{{"format", "AAC"}, {"samplerate", 32000.0}}, "aac", 32000, 1, kAudioFormatMPEG4AAC},
      {vor::Json::array({"format", "mp3"}), "wav", 8000, 1, kAudioFormatLinearPCM},
      {{{"format", 3}, {"channels", true}, {"samplerate", {1}}}, "wav", 8000, 1, kAudioFormatLinearPCM},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    std::string id = "o" + std::to_string(++n);
    record(id, "cb" + id, c.options);
    const KXAudio::Recording* r = plugin()->recordingForTesting(id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->format, c.format);
    EXPECT_EQ(r->sampleRate, c.rate);
    EXPECT_EQ(r->channels, c.channels);
    EXPECT_EQ(fs::path(r->target).parent_path(), fs::path(sysPath("_doc/")).parent_path());
    auto* module = rt::cast<KXRecord>(r->recorder.get());
    ASSERT_TRUE(module && module->recorder());
    EXPECT_EQ(module->recorder()->settings().formatID, c.formatID);
    EXPECT_EQ(module->recorder()->settings().sampleRate, c.rate);
    stop(id);
    answers("cb" + id);
  }
}

// Every failure answers once, on the record call's callback id, and leaves nothing
// recording.
TEST_F(KXAudioTest, FailureTable) {
  struct Case {
    const char* name;
    vor::Json options;
    std::function<void()> setUp;
    int code;
  } cases[] = {
      {"denied", vor::Json::object(),
       [] { AVAudioSession::sharedInstance().setRecordPermission(AVAudioSessionRecordPermission::Denied); }, 2},
      {"refused at the prompt", vor::Json::object(),
       [] { AVAudioSession::sharedInstance().setPromptResponder([] { return std::optional<bool>(false); }); }, 2},
      {"escape from the documents", {{"filename", "_doc/../../../../../../tmp/x.wav"}}, nullptr, 1},
      {"application files", {{"filename", "_www/x.wav"}}, nullptr, 1},
      {"absolute path", {{"filename", "/tmp/x.wav"}}, nullptr, 1},
      {"unusable sample rate", {{"format", "mp3"}, {"samplerate", "abc"}}, nullptr, 1},
      {"a rate the AAC encoder refuses", {{"format", "aac"}, {"samplerate", 1000}}, nullptr, 1},
      {"no microphone", vor::Json::object(), [] { vor::Microphone::shared().setAvailable(false); }, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.setUp) c.setUp();
    std::string id = "f" + std::to_string(++n);
    record(id, "cb" + id, c.options);
    auto a = t.sink().answersFor("cb" + id);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 2);
    EXPECT_EQ(a[0].message["code"], c.code) << a[0].text;
    EXPECT_EQ(a[0].message["message"], c.code == 2 ? "unauthorized" : "Parameter error");
    EXPECT_FALSE(plugin()->recordingForTesting(id));
  }
  EXPECT_FALSE(fs::exists("/tmp/x.wav"));
}

TEST_F(KXAudioTest, ModuleAbsent) {
  rt::ClassInfo* module = rt::getClass("KXRecord");
  rt::unregisterClassForTesting("KXRecord");
  record("m1", "cbm", vor::Json::object());
  recorder("pause", vor::Json::array({"m1"}));
  stop("m1");
  rt::restoreClassForTesting(module);
  auto a = t.sink().answersFor("cbm");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].message["code"], 1);
  EXPECT_EQ(a[0].message["message"].get<std::string>().rfind("record module is not added when packaging", 0), 0u);
  EXPECT_EQ(H5VUIUserTip::featuresNotFoundForTesting(), std::vector<std::string>{"record"});
  EXPECT_EQ(AVAudioSession::sharedInstance().category(), AVAudioSessionCategoryPlayback);
}

// Undecided permission: nothing records until the user answers; then it records.
TEST_F(KXAudioTest, RecordingWaitsForThePrompt) {
  AVAudioSession::sharedInstance().setPromptResponder([] { return std::optional<bool>(); });
  record("p1", "cbp", {{"format", "wav"}});
  EXPECT_FALSE(plugin()->recordingForTesting("p1"));
  EXPECT_TRUE(AVAudioSession::sharedInstance().promptOpen());
  ASSERT_TRUE(AVAudioSession::sharedInstance().userAnswersRecordPermission(true));
  t.loop().runUntilIdle();
  ASSERT_TRUE(plugin()->recordingForTesting("p1"));
  t.loop().advance(vor::seconds(0.25));
  stop("p1");
  auto a = answers("cbp");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].status, 1);
  EXPECT_NEAR(probe(sysPath(a[0].message.get<std::string>())).duration, 0.25, 0.001);
}

// A stop that comes while the prompt is still open is kept: the recording ends as soon as
// it starts and is answered once; refused, only the refusal answers.
TEST_F(KXAudioTest, AStopBeforeThePromptIsAnsweredEndsTheRecordingOnce) {
  for (bool allowed : {true, false}) {
    SCOPED_TRACE(allowed);
    AVAudioSession::sharedInstance().resetForTesting();
    AVAudioSession::sharedInstance().setPromptResponder([] { return std::optional<bool>(); });
    std::string cb = allowed ? "cb-allowed" : "cb-refused";
    record("early", cb, {{"format", "amr"}});
    stop("early");
    ASSERT_TRUE(AVAudioSession::sharedInstance().userAnswersRecordPermission(allowed));
    auto a = answers(cb);
    t.loop().runUntilIdle();
    ASSERT_EQ(t.sink().answersFor(cb).size(), 1u);
    EXPECT_EQ(a[0].status, allowed ? 1 : 2) << a[0].message.dump();
    if (allowed) {
      EXPECT_TRUE(std::filesystem::exists(sysPath(a[0].message.get<std::string>())));
    }
    EXPECT_FALSE(plugin()->recordingForTesting("early"));
  }
}

TEST_F(KXAudioTest, SessionAndUnknownIds) {
  AVAudioSession& session = AVAudioSession::sharedInstance();
  recorder("pause", vor::Json::array({"nobody"}));
  stop("nobody");
  EXPECT_EQ(session.category(), AVAudioSessionCategoryPlayback);
  record("s1", "cbs", vor::Json::object());
  EXPECT_EQ(session.category(), AVAudioSessionCategoryPlayAndRecord);
  EXPECT_EQ(session.categoryOptions(), 4u);
  EXPECT_TRUE(session.isActive());
  stop("s1");
  EXPECT_EQ(session.category(), AVAudioSessionCategoryPlayback);
  EXPECT_EQ(answers("cbs").size(), 1u);
  // Hostile shapes: nothing answers, nothing breaks.
  for (vor::Json args : {vor::Json(), vor::Json::array(), vor::Json::array({"record"}), vor::Json::array({"record", 5}),
                         vor::Json::array({"stop", {{"x", 1}}}), vor::Json::array({"nothing", {}}),
                         vor::Json::array({7, vor::Json::array({"a", "b"})})}) {
    EXPECT_TRUE(t.call("Audio", "RecorderExecMethod", args).ok());
    EXPECT_TRUE(t.call("Audio", "AudioExecMethod", args).ok());
    auto sync = t.call("Audio", "AudioSyncExecMethod", args, true);
    ASSERT_TRUE(sync.ok());
    EXPECT_FALSE(*sync);
    // A synchronous call of an asynchronous action runs on the main thread, no value.
    EXPECT_TRUE(t.call("Audio", "RecorderExecMethod", args, true).ok());
  }
  EXPECT_TRUE(plugin()->execRecorder("pause", vor::Json()));
  EXPECT_FALSE(plugin()->execRecorder("Record", vor::Json()));
  EXPECT_TRUE(plugin()->execPlayer("play", vor::Json()));
  EXPECT_FALSE(plugin()->execPlayer("Play", vor::Json()));
}

// A pause leaves out the paused time.
TEST_F(KXAudioTest, PauseLeavesOutThePausedTime) {
  record("w", "cbw", vor::Json::object());
  t.loop().advance(vor::seconds(0.2));
  recorder("pause", vor::Json::array({"w"}));
  t.loop().advance(vor::seconds(1));
  recorder("record", vor::Json::array());  // a stray call changes nothing
  t.loop().advance(vor::seconds(0.1));
  stop("w");
  auto a = answers("cbw");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_NEAR(probe(sysPath(a[0].message.get<std::string>())).duration, 0.2, 0.001);
}

// The MP3 grows while recording goes on; the header of the recording file never
// reaches it (the header is loud noise here), and its length is the recording's.
TEST_F(KXAudioTest, LiveMp3Conversion) {
  AVAudioRecorder::setNoisyPaddingForTesting(true);
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    std::string id = "live" + std::to_string(channels);
    record(id, "cb" + id, {{"format", "mp3"}, {"channels", channels == 2 ? "stereo" : "mono"}});
    ASSERT_TRUE(plugin()->recordingForTesting(id));
    std::string target = plugin()->recordingForTesting(id)->target;
    std::shared_ptr<KXRecordingState> state = plugin()->recordingForTesting(id)->state;
    for (int i = 0; i < 6; ++i) t.loop().advance(vor::seconds(0.5));
    // Three seconds at 8 kHz are several chunks: some are encoded before the stop (the
    // writes and the steps run on real threads; the steps asked here as the main
    // loop's clock stands still).
    bool grew = t.loop().runUntil(
        [&] {
          KXStepMp3(state);
          return fs::exists(target) && fs::file_size(target) > 1000;
        },
        vor::kTestHangBound);
    EXPECT_TRUE(grew);
    stop(id);
    auto a = answers("cb" + id);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].status, 1) << a[0].text;
    EXPECT_FALSE(fs::exists(target + ".caf"));
    auto samples = decode(target);
    EXPECT_NEAR(static_cast<double>(samples.size()) / channels / 8000.0, 3.0, 576.0 / 8000);
    int peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_GT(peak, 12000);  // the tone at half scale
    EXPECT_LT(peak, 22000);  // no noise
  }
}

// Short recordings, one after another: each answer's file is complete when answered
// (each recording has its own finished state).
TEST_F(KXAudioTest, BackToBackMp3Recordings) {
  for (double seconds : {0.1, 0.3, 0.05, 0.6}) {
    SCOPED_TRACE(seconds);
    std::string id = "b" + std::to_string(seconds);
    record(id, "cb" + id, {{"format", "mp3"}});
    t.loop().advance(vor::seconds(seconds));
    stop(id);
  }
  for (double seconds : {0.1, 0.3, 0.05, 0.6}) {
    std::string id = "b" + std::to_string(seconds);
    auto a = answers("cb" + id);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].status, 1);
    EXPECT_NEAR(static_cast<double>(decode(sysPath(a[0].message.get<std::string>())).size()) / 8000, seconds,
                576.0 / 8000);
  }
}

// A conversion that cannot write its file answers an error, never the path.
TEST_F(KXAudioTest, FailedAmrConversionAnswersAnError) {
  record("x", "cbx", {{"format", "amr"}});
  std::string target = plugin()->recordingForTesting("x")->target;
  t.loop().advance(vor::seconds(0.2));
  fs::remove(target);
  fs::create_directory(target);
  stop("x");
  auto a = answers("cbx");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].status, 2);
  EXPECT_EQ(a[0].message["code"], -5);
  EXPECT_FALSE(fs::exists(target + ".wav"));
  EXPECT_FALSE(plugin()->recordingForTesting("x"));
}

// The plugin goes while an MP3 recording is converted: the conversion ends by itself.
TEST(KXAudioLifetime, PluginGoesDuringAConversion) {
  std::string target;
  {
    LMRTestApplication t(vor::Json{{"features", {{"Audio", {{"class", "KXAudio"}}}}}});
    ASSERT_TRUE(t.call("Audio", "RecorderExecMethod",
                       vor::Json::array({"record", vor::Json::array({"r", "cb", {{"format", "mp3"}}})}))
                    .ok());
    rt::Ref<KXAudio> p = rt::cast<KXAudio>(t.app()->feature()->getPluginObjFromName("Audio"));
    ASSERT_TRUE(p && p->recordingForTesting("r"));
    target = p->recordingForTesting("r")->target;
    t.loop().advance(vor::seconds(0.3));
  }
  EXPECT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
  EXPECT_FALSE(fs::exists(target + ".caf"));
  // Never answered, so never the page's: the MP3 goes too.
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace

namespace {

// One recording, one conversion, one answer: stops after the first find nothing to end,
// whatever the format (an AMR recording stays converting for a while after its stop).
TEST_F(KXAudioTest, RepeatedStopsAnswerOnce) {
  for (const char* format : {"wav", "aac", "mp3", "amr"}) {
    SCOPED_TRACE(format);
    std::string id = std::string("again-") + format, cb = "cb" + id;
    record(id, cb, {{"format", format}});
    t.loop().advance(vor::seconds(0.3));
    for (int i = 0; i < 11; ++i) stop(id);
    answers(cb);
    // Whatever else was started has finished and answered by now.
    ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
    t.loop().runUntilIdle();
    auto a = t.sink().answersFor(cb);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].status, 1) << a[0].text;
    std::string file = sysPath(a[0].message.get<std::string>());
    EXPECT_GT(decode(file).size(), 0u);
  }
}

// Recordings at once are capped in the process: one past the bound is refused with a
// clear error and makes no file; a recording that has answered gives its place back.
TEST_F(KXAudioTest, RecordingsAreCapped) {
  const size_t max = KXRecordingState::kMaxRecordings;
  ASSERT_EQ(KXRecordingState::live(), 0u);
  for (size_t i = 0; i < max; ++i) record("cap" + std::to_string(i), "cbcap" + std::to_string(i), {{"format", i % 2 ? "mp3" : "wav"}});
  EXPECT_EQ(plugin()->recordingCountForTesting(), max);
  auto files = [&] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(sysPath("_doc/"))) n += e.path().filename().string().rfind("Recorder_", 0) == 0;
    return n;
  };
  size_t before = files();
  record("one-more", "cb-more", {{"format", "amr"}});
  auto refused = t.sink().answersFor("cb-more");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].status, 2);
  EXPECT_EQ(refused[0].message["code"], 1);
  EXPECT_EQ(refused[0].message["message"],
            "Too many recordings: " + std::to_string(max) + " run at once, the most there may be; stop one first");
  EXPECT_FALSE(plugin()->recordingForTesting("one-more"));
  EXPECT_EQ(files(), before);

  t.loop().advance(vor::seconds(0.2));
  stop("cap1");
  ASSERT_EQ(answers("cbcap1").size(), 1u);
  ASSERT_TRUE(t.loop().runUntil([] { return KXRecordingState::live() < KXRecordingState::kMaxRecordings; },
                                vor::kTestHangBound));
  record("one-more", "cb-more", {{"format", "amr"}});
  EXPECT_TRUE(plugin()->recordingForTesting("one-more"));
  for (size_t i = 0; i < max; ++i) stop("cap" + std::to_string(i));
  stop("one-more");
  for (size_t i = 0; i < max; ++i) EXPECT_EQ(answers("cbcap" + std::to_string(i)).size(), 1u);
  EXPECT_EQ(answers("cb-more", 2).size(), 2u);
}

// As many AMR recordings as may run, stopped at once: their conversions wait in a
// bounded queue of their own that holds one for each recording, so none is refused and
// each answers with its file.
TEST_F(KXAudioTest, AmrConversionsOfEveryRecordingAtOnceAreAllAnswered) {
  const size_t max = KXRecordingState::kMaxRecordings;
  EXPECT_GE(KXAudio::conversionQueue().capacity(), max);
  for (size_t i = 0; i < max; ++i) record("amr" + std::to_string(i), "cbamr" + std::to_string(i), {{"format", "amr"}});
  t.loop().advance(vor::seconds(0.2));
  for (size_t i = 0; i < max; ++i) stop("amr" + std::to_string(i));
  for (size_t i = 0; i < max; ++i) {
    auto a = answers("cbamr" + std::to_string(i));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 1) << a[0].text;
  }
}

// The recordings' files are written off the main thread: with every write held, the
// main loop goes on (ticks, a pause, stops), and the answers come once the writes do.
TEST_F(KXAudioTest, TheMainLoopNeverWaitsForARecordingsWrites) {
  struct Release {
    ~Release() { AVAudioRecorder::holdWritesForTesting(false); }
  } release;
  AVAudioRecorder::holdWritesForTesting(true);
  const char* formats[] = {"wav", "aac", "mp3", "amr"};
  for (const char* f : formats) record(std::string("held-") + f, std::string("cb-held-") + f, {{"format", f}, {"samplerate", 48000}});
  for (int i = 0; i < 10; ++i) t.loop().advance(vor::seconds(0.1));
  recorder("pause", vor::Json::array({"held-wav"}));
  for (const char* f : formats) stop(std::string("held-") + f);
  t.loop().runUntilIdle();
  for (const char* f : formats) EXPECT_TRUE(t.sink().answersFor(std::string("cb-held-") + f).empty()) << f;
  AVAudioRecorder::holdWritesForTesting(false);
  for (const char* f : formats) {
    SCOPED_TRACE(f);
    auto a = answers(std::string("cb-held-") + f);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(a[0].status, 1) << a[0].text;
    double rate = std::string(f) == "amr" ? 8000 : 48000;
    EXPECT_NEAR(static_cast<double>(decode(sysPath(a[0].message.get<std::string>())).size()) / rate, 1.0, 0.07);
  }
}

// A recording that could not be written whole (a full disk, or the sandbox's disk
// budget running out) answers -5 with no path, whatever its format, and leaves no file;
// the running total of the budget stays what the sandbox holds.
TEST_F(KXAudioTest, ARecordingCutShortAnswersAnErrorAndLeavesNothing) {
  for (bool budget : {false, true}) {
    for (const char* format : {"wav", "aac", "mp3", "amr"}) {
      SCOPED_TRACE(std::string(budget ? "budget " : "full disk ") + format);
      std::string id = std::string(budget ? "budget-" : "full-") + format, cb = "cb" + id;
      record(id, cb, {{"format", format}});
      ASSERT_TRUE(plugin()->recordingForTesting(id));
      std::string target = plugin()->recordingForTesting(id)->target;
      std::string recording = plugin()->recordingForTesting(id)->recordingPath;
      t.loop().advance(vor::seconds(0.3));
      ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
      std::optional<vor::ScopedDiskBudget> room;
      if (budget) room.emplace(2000);
      {
        std::optional<vor::ScopedFileFault> full;
        if (!budget) full.emplace(vor::FileOp::Write, recording, ENOSPC);
        for (int i = 0; i < 10; ++i) t.loop().advance(vor::seconds(0.1));
        ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
      }
      stop(id);
      auto a = answers(cb);
      ASSERT_EQ(a.size(), 1u);
      EXPECT_EQ(a[0].status, 2);
      EXPECT_EQ(a[0].message["code"], -5) << a[0].text;
      ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
      t.loop().runUntilIdle();
      EXPECT_FALSE(fs::exists(target));
      EXPECT_FALSE(fs::exists(recording));
      EXPECT_EQ(vor::SandboxBudget::used(), vor::SandboxBudget::measure(vor::Sandbox::root()));
    }
  }
  // No room for even a header: the record call itself answers -5, and nothing is made.
  vor::ScopedDiskBudget none(0);
  for (const char* format : {"wav", "mp3"}) {
    SCOPED_TRACE(format);
    std::string cb = std::string("cb-none-") + format;
    record(std::string("none-") + format, cb, {{"format", format}});
    auto a = t.sink().answersFor(cb);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].message["code"], -5) << a[0].text;
    EXPECT_NE(a[0].message["message"].get<std::string>().find("no space"), std::string::npos) << a[0].text;
  }
  ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
  for (const auto& e : fs::directory_iterator(sysPath("_doc/"))) ADD_FAILURE() << "left: " << e.path();
}

// Links planted at the names the recorder writes (the intermediate files beside the
// target, a page-named target's ".wav") are never followed: the record call is refused
// and the file outside is untouched.
TEST_F(KXAudioTest, PlantedLinksAreNotFollowed) {
  vor::TempDir outside;
  std::string victim = outside / "victim.txt";
  struct Case {
    vor::Json options;
    const char* link;  // page path of the planted link
  } cases[] = {
      {{{"format", "amr"}}, "_doc/Recorder_0.amr.wav"},
      {{{"format", "mp3"}}, "_doc/Recorder_0.mp3.caf"},
      {{{"format", "amr"}, {"filename", "_doc/voice"}}, "_doc/voice.wav"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    std::ofstream(victim) << "outside";
    std::string link = sysPath(c.link);
    fs::create_directories(fs::path(link).parent_path());
    fs::remove(link);
    fs::create_symlink(victim, link);
    std::string id = "l" + std::to_string(++n);
    record(id, "cb" + id, c.options);
    t.loop().advance(vor::seconds(0.2));
    stop(id);
    auto a = answers("cb" + id);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].status, 2) << a[0].text;
    ASSERT_TRUE(vor::waitGlobalQueuesIdle(vor::kTestHangBound));
    std::ifstream in(victim);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == "outside") << "the file outside was written";
    fs::remove(link);
  }
}

}  // namespace
