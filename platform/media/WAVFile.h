// RIFF WAVE files of PCM samples: reading the header (format and where the samples
// are), writing one, and converting 16-bit samples between rates and channel counts.
//
// The header reader walks the chunks in order ("fmt " and any others before "data"),
// each padded to an even size; it needs only the bytes up to the "data" chunk's header.
// A "data" size larger than what the file holds (a recording still being written, or
// the placeholder 0xFFFFFFFF) counts as "to the end of the file".
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Result.h"

struct SwrContext;

namespace vor {

struct WAVInfo {
  int formatTag = 0;  // 1: integer PCM
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  uint64_t dataOffset = 0;  // first sample byte
  uint64_t dataSize = 0;    // sample bytes present
};

// `head` is the file's beginning (at least up to the "data" chunk's header), `fileSize`
// the whole file's size.
Result<WAVInfo> parseWAVHeader(std::string_view head, uint64_t fileSize);
// Reads a file's header (the first 64 KiB at most).
Result<WAVInfo> readWAVHeader(const std::string& path);

// A 44-byte header of integer PCM.
std::string wavHeader(int sampleRate, int channels, int bitsPerSample, uint64_t dataSize);

// Interleaved 16-bit samples converted to another rate and channel count (FFmpeg's
// resampler; to mono mixes all channels).
Result<std::vector<int16_t>> resampleS16(const int16_t* samples, size_t frames, int inRate, int inChannels,
                                         int outRate, int outChannels);

// The same conversion fed in pieces, so a long recording never needs its whole input (or
// the resampler's planar copy of it) in memory: that copy, not the filter, was most of
// the cost. One instance per stream, one thread at a time.
class S16Resampler {
 public:
  static Result<std::unique_ptr<S16Resampler>> create(int inRate, int inChannels, int outRate, int outChannels);
  ~S16Resampler();
  S16Resampler(const S16Resampler&) = delete;
  S16Resampler& operator=(const S16Resampler&) = delete;

  // Appends what `frames` input frames give to `out`; `finish` drains what the filter
  // still holds. False when the resampler fails.
  bool convert(const int16_t* samples, size_t frames, std::vector<int16_t>& out);
  bool finish(std::vector<int16_t>& out);

 private:
  S16Resampler() = default;
  ::SwrContext* swr_ = nullptr;
  int inChannels_ = 0, outChannels_ = 0;
  std::vector<int16_t> mixed_;
};

}  // namespace vor
