#include "platform/media/WAVFile.h"

#include <cstring>
#include <fstream>
#include <limits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace vor {
namespace {

uint32_t le32(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}
uint16_t le16(std::string_view b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}

}  // namespace

Result<WAVInfo> parseWAVHeader(std::string_view head, uint64_t fileSize) {
  if (head.size() < 12 || head.substr(0, 4) != "RIFF" || head.substr(8, 4) != "WAVE") {
    return Error{-1, "not a RIFF WAVE file"};
  }
  WAVInfo info;
  bool haveFormat = false;
  size_t pos = 12;
  while (pos + 8 <= head.size()) {
    std::string_view id = head.substr(pos, 4);
    uint64_t size = le32(head, pos + 4);
    uint64_t body = pos + 8;
    if (id == "fmt ") {
      if (size < 16 || body + 16 > head.size()) return Error{-1, "a short \"fmt \" chunk"};
      info.formatTag = le16(head, body);
      info.channels = le16(head, body + 2);
      info.sampleRate = static_cast<int>(std::min<uint32_t>(le32(head, body + 4), std::numeric_limits<int>::max()));
      info.bitsPerSample = le16(head, body + 14);
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat) return Error{-1, "\"data\" comes before \"fmt \""};
      info.dataOffset = body;
      uint64_t present = fileSize > body ? fileSize - body : 0;
      info.dataSize = std::min(size, present);
      return info;
    }
    pos = body + size + (size & 1);
  }
  return Error{-1, "no \"data\" chunk"};
}

Result<WAVInfo> readWAVHeader(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return Error{-1, "cannot open " + path};
  uint64_t size = static_cast<uint64_t>(in.tellg());
  in.seekg(0);
  std::string head(std::min<uint64_t>(size, 64 * 1024), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  return parseWAVHeader(head, size);
}

std::string wavHeader(int sampleRate, int channels, int bitsPerSample, uint64_t dataSize) {
  uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(dataSize, 0xffffffffu - 36));
  std::string s = "RIFF";
  put32(s, 36 + data);
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);
  put16(s, static_cast<uint16_t>(channels));
  put32(s, static_cast<uint32_t>(sampleRate));
  put32(s, static_cast<uint32_t>(sampleRate * channels * bitsPerSample / 8));
  put16(s, static_cast<uint16_t>(channels * bitsPerSample / 8));
  put16(s, static_cast<uint16_t>(bitsPerSample));
  s += "data";
  put32(s, data);
  return s;
}

Result<std::vector<int16_t>> resampleS16(const int16_t* samples, size_t frames, int inRate, int inChannels,
                                         int outRate, int outChannels) {
  if (inRate <= 0 || outRate <= 0 || inChannels < 1 || inChannels > 8 || outChannels < 1 || outChannels > 8) {
    return Error{-1, "unusable rates or channel counts"};
  }
  if (frames > static_cast<size_t>(std::numeric_limits<int>::max())) return Error{-1, "too many samples"};
  AVChannelLayout inLayout, outLayout;
  av_channel_layout_default(&inLayout, inChannels);
  av_channel_layout_default(&outLayout, outChannels);
  SwrContext* swr = nullptr;
  int r = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout, AV_SAMPLE_FMT_S16, inRate, 0,
                              nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (r < 0 || !swr || swr_init(swr) < 0) {
    swr_free(&swr);
    return Error{-1, "the resampler cannot be set up"};
  }
  std::vector<int16_t> out;
  int capacity = swr_get_out_samples(swr, static_cast<int>(frames)) + 256;
  out.resize(static_cast<size_t>(capacity) * outChannels);
  uint8_t* outPlane = reinterpret_cast<uint8_t*>(out.data());
  const uint8_t* inPlane = reinterpret_cast<const uint8_t*>(samples);
  int got = swr_convert(swr, &outPlane, capacity, frames ? &inPlane : nullptr, static_cast<int>(frames));
  int total = got > 0 ? got : 0;
  // The resampler keeps a few samples back until it is drained.
  while (got >= 0) {
    uint8_t* tail = reinterpret_cast<uint8_t*>(out.data() + static_cast<size_t>(total) * outChannels);
    got = swr_convert(swr, &tail, capacity - total, nullptr, 0);
    if (got <= 0) break;
    total += got;
  }
  swr_free(&swr);
  out.resize(static_cast<size_t>(total) * outChannels);
  return out;
}

}  // namespace vor
