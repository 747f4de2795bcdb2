/*
 * Converts between 16-bit PCM WAV and AMR storage files a piece at a time, through the codec's C
 * interface. Encoding checks the header, then loops over read, resample if needed, encode and
 * write; samples short of a frame wait in one vector for the next piece. Decoding does the same
 * with undecoded bytes, and writes its WAV header twice because the length is known only at the
 * end. The commit is the last step, so an early return never publishes a partial file.
 */
#include "plugins/audio/VoiceConverter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

extern "C" {
#include <opencore-amrnb/interf_dec.h>
#include <opencore-amrnb/interf_enc.h>
}

#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/SandboxWriter.h"
#include "platform/media/WAVFile.h"

namespace {

constexpr char kMagic[] = "#!AMR\n";
constexpr size_t kMagicSize = 6;
constexpr size_t kFrameSamples = 160;
// Bytes after the header byte, by frame type (AMR-NB storage format).
constexpr int kFrameBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 6, 5, 5, 0, 0, 0, 0};
constexpr size_t kPiece = 64 * 1024;

// Reads up to `size` bytes at `offset`; what was read.
size_t readAt(int fd, char* out, size_t size, uint64_t offset) {
  size_t got = 0;
  // `pread` may return less than asked, so the loop goes on until the buffer is full, the file
  // ends or an error other than an interrupted call stops it. Callers see an error only as a short
  // count.
  while (got < size) {
    ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// The sandbox file `path` for reading (no link followed), or nothing.
vor::FileDescriptor openInput(const std::string& path) {
  auto fd = vor::SandboxFolder::openPath(path, O_RDONLY);
  return fd ? std::move(*fd) : vor::FileDescriptor();
}

// Decodes the whole frames at the start of `bytes` (after the magic), handing each
// frame's samples to `emit` until it says no; returns the bytes used.
size_t decodeFrames(void* dec, std::string_view bytes, const std::function<bool(const int16_t*)>& emit) {
  size_t at = 0;
  int16_t pcm[kFrameSamples];
  unsigned char frame[32];
  while (at < bytes.size()) {
    auto header = static_cast<unsigned char>(bytes[at]);
    // Bits 3 to 6 of the header byte are the frame type: 0x3c gives 7, so 31 bytes follow and the
    // frame takes 32, the most `frame` has to hold.
    size_t size = 1 + static_cast<size_t>(kFrameBytes[(header >> 3) & 0x0f]);
    // A cut frame is not counted as used, so a caller reading in pieces can keep its bytes and try
    // again with more.
    if (at + size > bytes.size()) break;
    std::memcpy(frame, bytes.data() + at, size);
    Decoder_Interface_Decode(dec, frame, pcm, 0);
    at += size;
    if (!emit(pcm)) break;
  }
  return at;
}

struct Decoder {
  void* dec = Decoder_Interface_init();
  ~Decoder() {
    if (dec) Decoder_Interface_exit(dec);
  }
};

struct Encoder {
  // The 0 turns discontinuous transmission off, so silence is coded as full speech frames too.
  void* enc = Encoder_Interface_init(0);
  ~Encoder() {
    if (enc) Encoder_Interface_exit(enc);
  }
};

}  // namespace

bool VoiceConverter::wavToAmr(const std::string& wavPath, const std::string& amrSavePath) {
  vor::FileDescriptor in = openInput(wavPath);
  struct stat st;
  if (!in.valid() || ::fstat(in.get(), &st) != 0) return false;
  std::string head(static_cast<size_t>(std::min<off_t>(st.st_size, 64 * 1024)), '\0');
  head.resize(readAt(in.get(), head.data(), head.size(), 0));
  // The file's real size goes in as well: a header may promise more data than the file holds.
  auto info = vor::parseWAVHeader(head, static_cast<uint64_t>(st.st_size));
  if (!info || info->formatTag != 1 || info->bitsPerSample != 16 || info->channels < 1 || info->sampleRate <= 0) {
    return false;
  }
  std::unique_ptr<vor::S16Resampler> resampler;
  if (info->sampleRate != 8000 || info->channels != 1) {
    auto r = vor::S16Resampler::create(info->sampleRate, info->channels, 8000, 1);
    if (!r) return false;
    resampler = std::move(*r);
  }
  Encoder encoder;
  if (!encoder.enc) return false;
  // Put in place whole, or not at all.
  auto out = vor::SandboxWriter::openPath(amrSavePath, vor::SandboxWriter::Mode::Replace);
  if (!out || !out->write(std::string_view(kMagic, kMagicSize))) return false;

  // 8 kHz samples not yet a whole frame.
  std::vector<int16_t> samples;
  std::string coded;
  auto encode = [&]() -> bool {
    unsigned char frame[64];
    size_t at = 0;
    coded.clear();
    for (; at + kFrameSamples <= samples.size(); at += kFrameSamples) {
      int n = Encoder_Interface_Encode(encoder.enc, MR122, samples.data() + at, frame, 0);
      if (n <= 0) return false;
      coded.append(reinterpret_cast<const char*>(frame), static_cast<size_t>(n));
    }
    // 170 waiting samples give one frame; the other 10 move to the front for the next call.
    samples.erase(samples.begin(), samples.begin() + static_cast<ptrdiff_t>(at));
    return static_cast<bool>(out->write(coded));
  };
  const size_t frameBytes = 2u * static_cast<size_t>(info->channels);
  // Rounded down to whole sample frames so that a piece never splits one: 32768 samples for mono
  // or stereo, 32766 for three channels.
  std::vector<int16_t> piece(kPiece / sizeof(int16_t) / static_cast<size_t>(info->channels) * info->channels);
  uint64_t offset = info->dataOffset;
  uint64_t left = info->dataSize / frameBytes * frameBytes;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece.size() * sizeof(int16_t)));
    size_t got = readAt(in.get(), reinterpret_cast<char*>(piece.data()), want, offset) / frameBytes * frameBytes;
    if (got == 0) break;
    left -= got;
    offset += got;
    size_t frames = got / frameBytes;
    if (resampler) {
      if (!resampler->convert(piece.data(), frames, samples)) return false;
    } else {
      // No resampler means mono, so frames and samples are the same count here.
      samples.insert(samples.end(), piece.data(), piece.data() + frames);
    }
    if (!encode()) return false;
    // A short read ends the input early; what was encoded up to here is still committed.
    if (got < want) break;
  }
  // The resampler may hand over its last samples only now, and they may complete another frame.
  if (resampler && (!resampler->finish(samples) || !encode())) return false;
  return static_cast<bool>(out->commit());
}

bool VoiceConverter::decodeAmr(std::string_view bytes, std::vector<int16_t>& samples) {
  if (bytes.size() < kMagicSize || bytes.substr(0, kMagicSize) != std::string_view(kMagic, kMagicSize)) return false;
  Decoder decoder;
  if (!decoder.dec) return false;
  decodeFrames(decoder.dec, bytes.substr(kMagicSize), [&](const int16_t* pcm) {
    samples.insert(samples.end(), pcm, pcm + kFrameSamples);
    return true;
  });
  return true;
}

bool VoiceConverter::amrToWav(const std::string& amrPath, const std::string& wavSavePath) {
  vor::FileDescriptor in = openInput(amrPath);
  if (!in.valid()) return false;
  char magic[kMagicSize];
  if (readAt(in.get(), magic, kMagicSize, 0) != kMagicSize || std::memcmp(magic, kMagic, kMagicSize) != 0) {
    return false;
  }
  Decoder decoder;
  if (!decoder.dec) return false;
  auto out = vor::SandboxWriter::openPath(wavSavePath, vor::SandboxWriter::Mode::Replace);
  // Holds the header's place so the samples can follow it; the real length is written over it at
  // the end.
  if (!out || !out->write(vor::wavHeader(8000, 1, 16, 0))) return false;

  uint64_t decoded = 0;
  bool ok = true;
  std::string pending;  // read, not yet a whole frame
  std::string pcm;
  uint64_t offset = kMagicSize;
  std::string piece(kPiece, '\0');
  for (;;) {
    size_t got = readAt(in.get(), piece.data(), piece.size(), offset);
    if (got == 0) break;
    offset += got;
    pending.append(piece.data(), got);
    pcm.clear();
    size_t used = decodeFrames(decoder.dec, pending, [&](const int16_t* frame) {
      decoded += kFrameSamples * sizeof(int16_t);
      // Checked before the append: 209715 frames of 320 bytes fit in 64 MiB, and one more makes
      // the whole conversion fail instead of cutting the WAV short.
      ok = decoded <= kMaxDecodedBytes;
      if (ok) pcm.append(reinterpret_cast<const char*>(frame), kFrameSamples * sizeof(int16_t));
      return ok;
    });
    // Keeps a cut frame for the next piece: 65536 bytes of 13-byte frames use 65533 and carry 3.
    // Whatever is left when the file ends is dropped.
    pending.erase(0, used);
    if (!ok || !out->write(pcm)) return false;
  }
  return out->writeAt(0, vor::wavHeader(8000, 1, 16, decoded)) && out->commit();
}
