/*
 * Reads and writes RIFF WAVE headers and converts interleaved 16-bit samples between rates and
 * channel counts. Reading a file loads its beginning and hands it to the parser, which walks the
 * chunks until it can say where the samples lie. Conversion goes through a libswresample context:
 * `create` sets it up, `convert` is called for each piece in order, and `finish` comes last to
 * collect the filter's tail. `resampleS16` runs those three steps for a buffer already in memory.
 */
#include "platform/media/WAVFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "platform/foundation/NamedFile.h"

namespace vor {
namespace {

// Reads four bytes, low byte first; the caller makes sure they exist. Each goes through `uint8_t`
// because plain `char` may be signed, and 0xFF would otherwise widen to 0xFFFFFFFF and spoil the
// higher bytes.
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

// The format tag, channel count and sample width are passed on as found, zeros included, so
// callers must check them before using them, for instance as divisors.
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
      // Only the first 16 bytes of the chunk are read; a longer one is accepted and its extra
      // bytes are skipped by `size`.
      if (size < 16 || body + 16 > head.size()) return Error{-1, "a short \"fmt \" chunk"};
      info.formatTag = le16(head, body);
      info.channels = le16(head, body + 2);
      // Clamped so that a rate above the `int` range does not turn negative in the cast.
      info.sampleRate = static_cast<int>(std::min<uint32_t>(le32(head, body + 4), std::numeric_limits<int>::max()));
      info.bitsPerSample = le16(head, body + 14);
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat) return Error{-1, "\"data\" comes before \"fmt \""};
      info.dataOffset = body;
      // With samples from byte 44 of a 1044-byte file and a declared size of 0xFFFFFFFF,
      // `dataSize` becomes 1000. A file that ends at or before `body` gives 0 instead of wrapping
      // around.
      uint64_t present = fileSize > body ? fileSize - body : 0;
      info.dataSize = std::min(size, present);
      return info;
    }
    // An odd chunk has a pad byte that its size does not count: one of 5 bytes at position 12 has
    // its body at 20, and the next chunk starts at 26.
    pos = body + size + (size & 1);
  }
  return Error{-1, "no \"data\" chunk"};
}

Result<WAVInfo> readWAVHeader(const std::string& path) {
  auto fd = openNamedFile(path);
  if (!fd) return Error{-1, "cannot open " + path + ": " + fd.error().message};
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return Error{-1, "cannot open " + path};
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  std::string head(std::min<uint64_t>(size, 64 * 1024), '\0');
  size_t got = 0;
  // `read` may return less than asked, so it is repeated until the buffer is full. End of file or
  // an error other than EINTR ends the loop, and the parser judges the bytes that did arrive.
  while (got < head.size()) {
    ssize_t n = ::read(fd->get(), head.data() + got, head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  head.resize(got);
  return parseWAVHeader(head, size);
}

std::string wavHeader(int sampleRate, int channels, int bitsPerSample, uint64_t dataSize) {
  // The RIFF size counts what follows it besides the samples: 4 bytes of "WAVE", 24 of "fmt " and
  // 8 of the "data" header, 36 in all. Capping the data size at 0xffffffff - 36 keeps that sum
  // within 32 bits.
  uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(dataSize, 0xffffffffu - 36));
  std::string s = "RIFF";
  put32(s, 36 + data);
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);
  put16(s, static_cast<uint16_t>(channels));
  put32(s, static_cast<uint32_t>(sampleRate));
  // Bytes per second, then bytes per frame: 44100 Hz, 2 channels and 16 bits give 176400 and 4.
  put32(s, static_cast<uint32_t>(sampleRate * channels * bitsPerSample / 8));
  put16(s, static_cast<uint16_t>(channels * bitsPerSample / 8));
  put16(s, static_cast<uint16_t>(bitsPerSample));
  s += "data";
  put32(s, data);
  return s;
}

Result<std::unique_ptr<S16Resampler>> S16Resampler::create(int inRate, int inChannels, int outRate, int outChannels) {
  if (inRate <= 0 || outRate <= 0 || inChannels < 1 || inChannels > 8 || outChannels < 1 || outChannels > 8) {
    return Error{-1, "unusable rates or channel counts"};
  }
  std::unique_ptr<S16Resampler> r(new S16Resampler);
  r->inChannels_ = inChannels;
  r->outChannels_ = outChannels;
  // Mixed down here before the filter, which then runs on one channel instead of each.
  int filterChannels = outChannels == 1 ? 1 : inChannels;
  AVChannelLayout inLayout, outLayout;
  av_channel_layout_default(&inLayout, filterChannels);
  av_channel_layout_default(&outLayout, outChannels);
  int e = swr_alloc_set_opts2(&r->swr_, &outLayout, AV_SAMPLE_FMT_S16, outRate, &inLayout, AV_SAMPLE_FMT_S16, inRate,
                              0, nullptr);
  // The context keeps its own copies of the layouts, so these can go whether or not the setup
  // succeeded.
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (e < 0 || !r->swr_ || swr_init(r->swr_) < 0) return Error{-1, "the resampler cannot be set up"};
  return r;
}

S16Resampler::~S16Resampler() { swr_free(&swr_); }

// Output is appended, so what `out` already holds stays. The loop body runs once even for zero
// frames: that call is the drain `finish` relies on, so it belongs at the end of the stream.
bool S16Resampler::convert(const int16_t* samples, size_t frames, std::vector<int16_t>& out) {
  // Small pieces keep the resampler's own buffers small.
  constexpr size_t kPiece = 8192;
  do {
    size_t n = std::min(frames, kPiece);
    const int16_t* in = samples;
    if (n && outChannels_ == 1 && inChannels_ > 1) {
      mixed_.resize(n);
      for (size_t i = 0; i < n; ++i) {
        // Up to 8 channels of 16 bits sum to at most 262144 in magnitude, well inside 32 bits. The
        // division rounds toward zero: 100 and -103 mix to -1.
        int32_t sum = 0;
        for (int c = 0; c < inChannels_; ++c) sum += samples[i * static_cast<size_t>(inChannels_) + static_cast<size_t>(c)];
        mixed_[i] = static_cast<int16_t>(sum / inChannels_);
      }
      in = mixed_.data();
    }
    int capacity = swr_get_out_samples(swr_, static_cast<int>(n)) + 64;
    if (capacity <= 0) return false;
    size_t at = out.size();
    // `out` grows to the upper bound first, since the resampler writes straight into it, and is
    // then cut back to the frames really made.
    out.resize(at + static_cast<size_t>(capacity) * static_cast<size_t>(outChannels_));
    uint8_t* outPlane = reinterpret_cast<uint8_t*>(out.data() + at);
    const uint8_t* inPlane = reinterpret_cast<const uint8_t*>(in);
    // A null input tells the resampler to flush what it holds.
    int got = swr_convert(swr_, &outPlane, capacity, n ? &inPlane : nullptr, static_cast<int>(n));
    out.resize(at + static_cast<size_t>(std::max(got, 0)) * static_cast<size_t>(outChannels_));
    if (got < 0) return false;
    if (!n) return true;
    samples += n * static_cast<size_t>(inChannels_);
    frames -= n;
  } while (frames > 0);
  return true;
}

// Drains until a call adds nothing, as one call need not empty the filter.
bool S16Resampler::finish(std::vector<int16_t>& out) {
  // The filter keeps a few samples back until it is drained.
  for (;;) {
    size_t before = out.size();
    if (!convert(nullptr, 0, out)) return false;
    if (out.size() == before) return true;
  }
}

Result<std::vector<int16_t>> resampleS16(const int16_t* samples, size_t frames, int inRate, int inChannels,
                                         int outRate, int outChannels) {
  auto r = S16Resampler::create(inRate, inChannels, outRate, outChannels);
  if (!r) return r.error();
  std::vector<int16_t> out;
  // An estimate that saves regrowth: 48000 frames from 48000 to 44100 Hz reserve 44356 frames,
  // times the output channels.
  out.reserve(static_cast<size_t>(static_cast<double>(frames) * outRate / inRate + 256) * static_cast<size_t>(outChannels));
  if (!(*r)->convert(samples, frames, out) || !(*r)->finish(out)) return Error{-1, "the resampler failed"};
  return out;
}

}  // namespace vor
