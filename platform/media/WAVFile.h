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
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Result.h"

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
// resampler; stereo to mono mixes both channels).
Result<std::vector<int16_t>> resampleS16(const int16_t* samples, size_t frames, int inRate, int inChannels,
                                         int outRate, int outChannels);

}  // namespace vor
