/*
 * Converts speech between 16-bit PCM WAV files and AMR-NB files, through 8 kHz mono samples in
 * both directions. Encoding reads the WAV in pieces, resamples when the format differs, then codes
 * blocks of 160 samples; decoding walks the AMR frames by their header bytes. Each direction
 * builds its whole output in memory and opens the target last, so input that fails to convert
 * leaves an existing target untouched.
 */
#include "media/audio/VoiceConverter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

#include "platform/media/WAVFile.h"

namespace {

constexpr char kMagic[] = "#!AMR\n";
// Leaves out the literal's terminating NUL, which must not reach the file.
constexpr size_t kMagicSize = 6;
constexpr size_t kFrameSamples = 160;
// Bytes after the header byte, by frame type (AMR-NB storage format).
constexpr int kFrameBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};
// A recording far beyond an hour of 8 kHz speech is not one.
constexpr uint64_t kMaxInput = 512ull << 20;

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  // Opened at its end, the stream's position is the file's size. A failed tellg gives -1, which
  // becomes a huge unsigned value and is refused by the limit below.
  auto size = static_cast<uint64_t>(in.tellg());
  if (size > kMaxInput) return false;
  out.resize(size);
  in.seekg(0);
  in.read(out.data(), static_cast<std::streamsize>(size));
  return static_cast<uint64_t>(in.gcount()) == size;
}

bool writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so the file is closed even after a short write; it can
  // also report a late write error.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::remove(path.c_str());
  return ok;
}

}  // namespace

bool VoiceConverter::wavToAmr(const std::string& wavPath, const std::string& amrSavePath) {
  auto info = vor::readWAVHeader(wavPath);
  if (!info || info->formatTag != 1 || info->bitsPerSample != 16 || info->channels < 1 || info->sampleRate <= 0 ||
      info->dataOffset + info->dataSize > kMaxInput) {
    return false;
  }
  std::ifstream in(wavPath, std::ios::binary);
  if (!in.seekg(static_cast<std::streamoff>(info->dataOffset))) return false;
  std::unique_ptr<vor::S16Resampler> resampler;
  if (info->sampleRate != 8000 || info->channels != 1) {
    auto r = vor::S16Resampler::create(info->sampleRate, info->channels, 8000, 1);
    if (!r) return false;
    resampler = std::move(*r);
  }
  // Read and resampled in pieces: only the 8 kHz result is whole in memory.
  std::vector<int16_t> samples;
  // Frames in the input scaled to 8 kHz: 176400 bytes of 44.1 kHz stereo are 44100 frames, so 8000
  // samples plus one spare block.
  samples.reserve(static_cast<size_t>(static_cast<double>(info->dataSize) / 2 / info->channels * 8000 /
                                      info->sampleRate) + kFrameSamples);
  const size_t frameBytes = 2u * static_cast<size_t>(info->channels);
  // Holds whole frames only, so no frame is split between two reads: with 3 channels, 32766
  // samples rather than 32768.
  std::vector<int16_t> piece(65536 / sizeof(int16_t) / static_cast<size_t>(info->channels) * info->channels);
  uint64_t left = info->dataSize / frameBytes * frameBytes;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece.size() * sizeof(int16_t)));
    in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(want));
    size_t got = static_cast<size_t>(in.gcount()) / frameBytes * frameBytes;
    if (got == 0) break;
    left -= got;
    size_t frames = got / frameBytes;
    if (resampler) {
      if (!resampler->convert(piece.data(), frames, samples)) return false;
    } else {
      samples.insert(samples.end(), piece.data(), piece.data() + frames);
    }
    // The file ended before the size its header gives; what was read is still converted.
    if (got < want) break;
  }
  if (resampler && !resampler->finish(samples)) return false;
  void* enc = Encoder_Interface_init(0);
  if (!enc) return false;
  std::string out(kMagic, kMagicSize);
  out.reserve(kMagicSize + samples.size() / kFrameSamples * 32);
  unsigned char frame[64];
  // A tail shorter than 160 samples is dropped: 8100 samples give 50 frames and lose 100 samples.
  for (size_t at = 0; at + kFrameSamples <= samples.size(); at += kFrameSamples) {
    int n = Encoder_Interface_Encode(enc, MR122, samples.data() + at, frame, 0);
    if (n <= 0) {
      Encoder_Interface_exit(enc);
      return false;
    }
    out.append(reinterpret_cast<const char*>(frame), static_cast<size_t>(n));
  }
  Encoder_Interface_exit(enc);
  return writeFile(amrSavePath, out);
}

// Appends to `samples` without clearing it.
bool VoiceConverter::decodeAmr(std::string_view bytes, std::vector<int16_t>& samples) {
  if (bytes.size() < kMagicSize || bytes.substr(0, kMagicSize) != std::string_view(kMagic, kMagicSize)) return false;
  void* dec = Decoder_Interface_init();
  if (!dec) return false;
  size_t at = kMagicSize;
  int16_t pcm[kFrameSamples];
  unsigned char frame[32];
  while (at < bytes.size()) {
    auto header = static_cast<unsigned char>(bytes[at]);
    // Bits 3 to 6 hold the frame type: header 0x3C gives type 7, so 1 + 31 = 32 bytes, the most
    // `frame` can take. The size is at least 1, so the loop always advances.
    size_t size = 1 + static_cast<size_t>(kFrameBytes[(header >> 3) & 0x0f]);
    // A cut-off last frame is ignored, and the frames before it still count as success.
    if (at + size > bytes.size()) break;
    std::memcpy(frame, bytes.data() + at, size);
    Decoder_Interface_Decode(dec, frame, pcm, 0);
    samples.insert(samples.end(), pcm, pcm + kFrameSamples);
    at += size;
  }
  Decoder_Interface_exit(dec);
  return true;
}

bool VoiceConverter::amrToWav(const std::string& amrPath, const std::string& wavSavePath) {
  std::string bytes;
  if (!readFile(amrPath, bytes)) return false;
  std::vector<int16_t> samples;
  if (!decodeAmr(bytes, samples)) return false;
  std::string out = vor::wavHeader(8000, 1, 16, samples.size() * sizeof(int16_t));
  out.append(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t));
  return writeFile(wavSavePath, out);
}
