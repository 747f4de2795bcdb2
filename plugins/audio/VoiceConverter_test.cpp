/*
 * Checks the voice conversions on files in a temporary sandbox folder, judging them by byte
 * counts, a codec probe and decoding back. The audio is a generated sine wave of known length, so
 * the expected sizes can be worked out beforehand. The fixture also drives the live MP3 conversion
 * through KXRecordingState and waits for its completion. The last test feeds the WAV header parser
 * from a table, with no files.
 */
#include "plugins/audio/VoiceConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/testing/HangBound.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/media/WAVFile.h"
#include "plugins/audio/KXRecordingState.h"
#include "plugins/audio/testing/AudioProbe.h"

namespace fs = std::filesystem;

namespace {

// A 440 Hz sine as 16-bit samples, each value repeated for every channel, so both sides of a
// stereo input are the same.
std::string tone(size_t frames, int rate, int channels) {
  std::string s;
  for (size_t i = 0; i < frames; ++i) {
    auto v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate));
    for (int c = 0; c < channels; ++c) s.append(reinterpret_cast<const char*>(&v), 2);
  }
  return s;
}

// A WAV with a "LIST" chunk (odd-sized, padded) between "fmt " and "data".
void writeWav(const std::string& path, size_t frames, int rate, int channels) {
  std::string samples = tone(frames, rate, channels);
  std::string head = vor::wavHeader(rate, channels, 16, samples.size());
  // The explicit length 4 keeps the zero bytes, at which a plain literal would end. The payload is
  // 5 bytes, and one pad byte makes the chunk end on an even offset.
  std::string list = std::string("LIST") + std::string("\x05\0\0\0", 4) + "abcde" + std::string(1, '\0');
  // Offset 36 is where "data" begins: 12 bytes of RIFF header and 24 of "fmt ".
  head.insert(36, list);
  std::ofstream(path, std::ios::binary) << head << samples;
}

class VoiceConverterTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) { return dir_ / name; }
  // Runs a live MP3 conversion whose recording has ended to its finish.
  std::optional<std::string> convertToMp3(const std::shared_ptr<KXRecordingState>& state) {
    // Set before the step is queued: that step then reads the file to its end and finishes, so one
    // step is enough.
    state->ended = true;
    vor::Semaphore done;
    std::optional<std::string> reason;
    state->whenFinished([&](std::optional<std::string> error) {
      reason = error;
      done.signal();
    });
    KXStepMp3(state);
    EXPECT_TRUE(done.waitFor(vor::kTestHangBound));
    return reason;
  }
  vor::TempDir dir_;
  // Declared after `dir_`, whose path it takes, and so undone before the folder goes.
  vor::ScopedSandboxRoot sandbox_{dir_.path()};
};

TEST_F(VoiceConverterTest, WavToAmrFramesAndRoundTrip) {
  constexpr size_t N = 12;
  // 1957 samples: 12 whole frames and 37 over, so the AMR file has 6 + 384 = 390 bytes.
  writeWav(path("in.wav"), 160 * N + 37, 8000, 1);
  ASSERT_TRUE(VoiceConverter::wavToAmr(path("in.wav"), path("out.amr")));
  std::ifstream in(path("out.amr"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.substr(0, 6), "#!AMR\n");
  EXPECT_EQ(bytes.size(), 6 + 32 * N);  // the partial frame is dropped
  EXPECT_EQ(vor::audio::testing::probe(path("out.amr")).codec, "amr_nb");

  ASSERT_TRUE(VoiceConverter::amrToWav(path("out.amr"), path("back.wav")));
  auto info = vor::readWAVHeader(path("back.wav"));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->sampleRate, 8000);
  EXPECT_EQ(info->channels, 1);
  EXPECT_EQ(info->bitsPerSample, 16);
  EXPECT_EQ(info->dataSize, N * 160 * 2);
}

TEST_F(VoiceConverterTest, OtherRatesAndStereoAreResampled) {
  writeWav(path("in.wav"), 44100, 44100, 2);  // one second
  ASSERT_TRUE(VoiceConverter::wavToAmr(path("in.wav"), path("out.amr")));
  // 44100 stereo frames become 8000 mono samples, exactly 50 frames of 160 and 1606 bytes; losing
  // the resampler's tail would leave the last frame out.
  EXPECT_EQ(fs::file_size(path("out.amr")), 6u + 32u * 50u);
}

TEST_F(VoiceConverterTest, RefusesWhatIsNotItsKind) {
  std::ofstream(path("text.amr")) << "#!AMX\nnot at all";
  std::ofstream(path("text.wav")) << "RIFF....WAVEjunk";
  writeWav(path("empty.wav"), 0, 8000, 1);
  EXPECT_FALSE(VoiceConverter::amrToWav(path("text.amr"), path("a.wav")));
  EXPECT_FALSE(VoiceConverter::amrToWav(path("missing.amr"), path("b.wav")));
  EXPECT_FALSE(VoiceConverter::wavToAmr(path("text.wav"), path("c.amr")));
  EXPECT_FALSE(fs::exists(path("a.wav")) || fs::exists(path("b.wav")) || fs::exists(path("c.amr")));
  // No samples is a file of no frames, not a failure.
  EXPECT_TRUE(VoiceConverter::wavToAmr(path("empty.wav"), path("d.amr")));
  EXPECT_EQ(fs::file_size(path("d.amr")), 6u);
  // A frame cut short at the end is left out.
  std::vector<int16_t> samples;
  // One full frame, then a header asking for 31 bytes with only 5 behind it.
  std::string amr = std::string("#!AMR\n") + std::string(1, '\x3c') + std::string(31, '\x11') + std::string(1, '\x3c') +
                    std::string(5, '\x22');
  EXPECT_TRUE(VoiceConverter::decodeAmr(amr, samples));
  EXPECT_EQ(samples.size(), 160u);
}

// The MP3 conversion's failures finish it with a reason and leave no partial MP3.
TEST_F(VoiceConverterTest, Mp3ConversionFailureFinishesWithAReason) {
  std::ofstream(path("r.caf"), std::ios::binary) << std::string(4096, '\0') << tone(20000, 8000, 1);
  // A folder under the target's name keeps the MP3 from being put there, which forces the failure.
  fs::create_directory(path("target.mp3"));
  auto state = std::make_shared<KXRecordingState>();
  state->recordingPath = path("r.caf");
  state->target = path("target.mp3");
  state->sampleRate = 8000;
  EXPECT_TRUE(convertToMp3(state));
  EXPECT_FALSE(fs::exists(path("r.caf")));

  // The same file with a usable target: 20000 samples, read to the end after the end.
  std::ofstream(path("r.caf"), std::ios::binary) << std::string(4096, '\0') << tone(20000, 8000, 1);
  auto ok = std::make_shared<KXRecordingState>();
  ok->recordingPath = path("r.caf");
  ok->target = path("ok.mp3");
  ok->sampleRate = 8000;
  EXPECT_FALSE(convertToMp3(ok));
  // Counting the 4096 leading bytes as audio would give 2048 samples more.
  EXPECT_EQ(vor::audio::testing::decode(path("ok.mp3")).size(), 20000u);
}

TEST(WAVHeader, Table) {
  // A 44-byte header declaring 100 bytes: with a file size of 144 all are there, with 60 only 16
  // are, and the parser reports what is present.
  std::string good = vor::wavHeader(8000, 1, 16, 100);
  struct Case {
    std::string bytes;
    uint64_t fileSize;
    bool ok;
    uint64_t dataSize;
  } cases[] = {
      {good, 144, true, 100},
      {good, 60, true, 16},                       // still being written
      {good.substr(0, 40), 40, false, 0},          // cut in the "data" header
      {"RIFF\0\0\0\0WAVE", 12, false, 0},          // no chunks
      {good.substr(0, 12) + "data" + std::string(4, '\0') + good.substr(12), 200, false, 0},  // data before fmt
      {good.substr(0, 12) + "fmt " + std::string("\x02\0\0\0", 4) + "xx", 200, false, 0},       // short fmt
  };
  for (const Case& c : cases) {
    auto r = vor::parseWAVHeader(c.bytes, c.fileSize);
    EXPECT_EQ(r.ok(), c.ok);
    if (r.ok()) {
      EXPECT_EQ(r->dataSize, c.dataSize);
    }
  }
}

}  // namespace
