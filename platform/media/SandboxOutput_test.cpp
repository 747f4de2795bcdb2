#include "platform/media/SandboxOutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/foundation/SandboxBudget.h"
#include "platform/foundation/testing/TempDir.h"
#include "platform/media/MediaInput.h"

namespace vor::media {
namespace {

namespace fs = std::filesystem;

struct Muxed {
  Result<void> done;
  std::optional<Error> failure;
};

// Muxes `seconds` of 16-bit mono PCM at 8 kHz into `format` through the door.
Muxed mux(const std::string& path, const char* format, int seconds, bool faststart) {
  AVFormatContext* oc = nullptr;
  if (avformat_alloc_output_context2(&oc, nullptr, format, path.c_str()) < 0) return {Error{-1, "no muxer"}, {}};
  AVStream* st = avformat_new_stream(oc, nullptr);
  st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  st->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
  st->codecpar->sample_rate = 8000;
  av_channel_layout_default(&st->codecpar->ch_layout, 1);
  st->time_base = AVRational{1, 8000};
  auto writer = SandboxWriter::openPath(path, SandboxWriter::Mode::Create);
  if (!writer) {
    avformat_free_context(oc);
    return {writer.error(), {}};
  }
  auto out = SandboxOutput::attach(oc, *writer);
  if (!out) {
    avformat_free_context(oc);
    return {out.error(), {}};
  }
  Result<void> done;
  AVDictionary* opts = nullptr;
  if (faststart) av_dict_set(&opts, "movflags", "+faststart", 0);
  int e = avformat_write_header(oc, &opts);
  av_dict_free(&opts);
  AVPacket* pkt = av_packet_alloc();
  for (int i = 0; e >= 0 && i < seconds * 10; ++i) {
    av_new_packet(pkt, 1600);  // a tenth of a second
    std::fill(pkt->data, pkt->data + pkt->size, static_cast<uint8_t>(i));
    pkt->pts = pkt->dts = i * 800;
    pkt->duration = 800;
    pkt->stream_index = 0;
    e = av_write_frame(oc, pkt);
    av_packet_unref(pkt);
  }
  if (e >= 0) e = av_write_trailer(oc);
  av_packet_free(&pkt);
  (*out)->detach();
  Muxed m{{}, (*out)->failure()};
  if (e < 0 || m.failure) {
    m.done = Error{e, avErrorText(e)};
    writer->abandon();
  } else {
    m.done = writer->commit();
  }
  avformat_free_context(oc);
  return m;
}

// The audio bytes a demuxer reads back from `path`.
std::string samplesOf(const std::string& path) {
  AVFormatContext* ic = nullptr;
  if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return "unreadable";
  std::string out;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(ic, pkt) >= 0) {
    out.append(reinterpret_cast<const char*>(pkt->data), static_cast<size_t>(pkt->size));
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&ic);
  return out;
}

std::string expectedSamples(int seconds) {
  std::string out;
  for (int i = 0; i < seconds * 10; ++i) out.append(1600, static_cast<char>(i));
  return out;
}

class SandboxOutputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { av_log_set_level(AV_LOG_QUIET); }
  TempDir dir_;
  ScopedSandboxRoot sandbox_{dir_ / "sb"};
};

// Muxers that patch their header at the end (WAV) and that move their index to the
// front by reading their own output back (MP4 with faststart) write whole files
// through the door, charged.
TEST_F(SandboxOutputTest, MuxersThatSeekAndReadBackWriteWholeFiles) {
  for (auto [name, format, faststart] : {std::tuple{"a.wav", "wav", false}, std::tuple{"a.mov", "mov", true}}) {
    std::string path = dir_ / "sb/tmp/" + name;
    Muxed m = mux(path, format, 2, faststart);
    ASSERT_TRUE(m.done.ok()) << name << ": " << m.done.error().message;
    EXPECT_TRUE(samplesOf(path) == expectedSamples(2)) << name;
    if (faststart) {
      std::ifstream in(path, std::ios::binary);
      std::string bytes(std::istreambuf_iterator<char>(in), {});
      EXPECT_LT(bytes.find("moov"), bytes.find("mdat")) << "the index was not moved to the front";
    }
    EXPECT_EQ(SandboxBudget::used(), SandboxBudget::measure(dir_ / "sb")) << name;
  }
}

// Past the budget the muxer's write fails, the output says why, and the abandoned
// writer leaves no partial file.
TEST_F(SandboxOutputTest, ARefusedWriteStopsTheMuxerAndLeavesNothing) {
  ScopedDiskBudget budget(20000);
  std::string path = dir_ / "sb/tmp/long.wav";
  Muxed m = mux(path, "wav", 5, false);
  EXPECT_FALSE(m.done.ok());
  ASSERT_TRUE(m.failure.has_value());
  EXPECT_EQ(m.failure->code, NSFileWriteOutOfSpaceError);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(SandboxBudget::used(), SandboxBudget::measure(dir_ / "sb"));
}

}  // namespace
}  // namespace vor::media
