// The live MP3 conversion: follows the module's growing ".caf" (samples from byte 4096)
// a chunk behind the recorder, and once the recording ended reads it to its end.
#include <lame/lame.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "media/audio/KXRecordingState.h"
#include "platform/foundation/Dispatch.h"

void KXRecordingState::whenFinished(std::function<void(std::optional<std::string>)> done) {
  std::unique_lock g(m_);
  if (!finished_) {
    done_ = std::move(done);
    return;
  }
  std::optional<std::string> error = error_;
  g.unlock();
  done(error);
}

void KXRecordingState::finish(std::optional<std::string> error) {
  std::function<void(std::optional<std::string>)> done;
  {
    std::lock_guard g(m_);
    if (finished_) return;
    finished_ = true;
    error_ = error;
    done = std::move(done_);
  }
  if (done) done(error);
}

bool KXRecordingState::finished() const {
  std::lock_guard g(m_);
  return finished_;
}

namespace {

constexpr long kHeaderBytes = 4096;
constexpr size_t kChunkFrames = 8192;
// LAME's documented worst case for one call: 1.25 x samples + 7200 bytes.
constexpr size_t kMp3Buffer = kChunkFrames * 5 / 4 + 7200;

struct Files {
  FILE* in = nullptr;
  FILE* out = nullptr;
  lame_t lame = nullptr;
  ~Files() {
    if (lame) lame_close(lame);
    if (in) std::fclose(in);
    if (out) std::fclose(out);
  }
};

std::optional<std::string> convert(KXRecordingState& s) {
  Files f;
  f.in = std::fopen(s.recordingPath.c_str(), "rb");
  if (!f.in) return "the recording cannot be read";
  // Read back too: the VBR tag is written over the first frame at the end.
  f.out = std::fopen(s.target.c_str(), "w+b");
  if (!f.out) return "the MP3 file cannot be written";
  f.lame = lame_init();
  if (!f.lame) return "the MP3 encoder cannot start";
  const int channels = s.channels == 2 ? 2 : 1;
  lame_set_in_samplerate(f.lame, static_cast<int>(s.sampleRate));
  lame_set_num_channels(f.lame, channels);
  lame_set_VBR(f.lame, vbr_default);
  if (lame_init_params(f.lame) < 0) return "the MP3 encoder refuses the sample rate";

  std::vector<short> pcm(kChunkFrames * channels);
  std::vector<unsigned char> mp3(kMp3Buffer);
  const long chunkBytes = static_cast<long>(kChunkFrames * 2 * channels);
  bool skipped = false;

  auto encode = [&](size_t frames) -> bool {
    int n = channels == 2
                ? lame_encode_buffer_interleaved(f.lame, pcm.data(), static_cast<int>(frames), mp3.data(),
                                                 static_cast<int>(mp3.size()))
                : lame_encode_buffer(f.lame, pcm.data(), pcm.data(), static_cast<int>(frames), mp3.data(),
                                     static_cast<int>(mp3.size()));
    // Flushed chunk by chunk, so the MP3 on disk follows the recording.
    return n >= 0 && std::fwrite(mp3.data(), 1, static_cast<size_t>(n), f.out) == static_cast<size_t>(n) &&
           std::fflush(f.out) == 0;
  };
  auto skipHeader = [&]() -> bool {
    if (skipped) return true;
    skipped = true;
    return std::fseek(f.in, kHeaderBytes, SEEK_SET) == 0;
  };

  for (;;) {
    // Read before the size, so an end seen afterwards means the whole file is there.
    bool ended = s.ended.load();
    long position = std::ftell(f.in);
    if (std::fseek(f.in, 0, SEEK_END) != 0) return "the recording cannot be read";
    long size = std::ftell(f.in);
    if (std::fseek(f.in, position, SEEK_SET) != 0) return "the recording cannot be read";
    long unread = size - std::max(position, skipped ? position : kHeaderBytes);
    if (unread > chunkBytes) {
      if (!skipHeader()) return "the recording cannot be read";
      size_t got = std::fread(pcm.data(), 2 * channels, kChunkFrames, f.in);
      if (got && !encode(got)) return "the MP3 encoder failed";
      continue;
    }
    if (!ended) {
      vor::ScopedBlocking blocking;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // The recording ended: everything left, whole frames only.
    if (size > kHeaderBytes && !skipHeader()) return "the recording cannot be read";
    for (;;) {
      size_t got = std::fread(pcm.data(), 2 * channels, kChunkFrames, f.in);
      if (!got) break;
      if (!encode(got)) return "the MP3 encoder failed";
    }
    break;
  }
  int n = lame_encode_flush(f.lame, mp3.data(), static_cast<int>(mp3.size()));
  if (n < 0 || std::fwrite(mp3.data(), 1, static_cast<size_t>(n), f.out) != static_cast<size_t>(n)) {
    return "the MP3 encoder failed";
  }
  if (std::fflush(f.out) != 0) return "the MP3 file cannot be written";
  lame_mp3_tags_fid(f.lame, f.out);
  FILE* out = std::exchange(f.out, nullptr);
  if (std::fclose(out) != 0) return "the MP3 file cannot be written";
  return std::nullopt;
}

}  // namespace

void KXConvertToMp3(const std::shared_ptr<KXRecordingState>& state) {
  std::optional<std::string> error = convert(*state);
  // The recording must have ended before its file goes: the module may still write.
  while (!state->ended.load()) {
    vor::ScopedBlocking blocking;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::remove(state->recordingPath.c_str());
  if (error) std::remove(state->target.c_str());
  state->finish(error);
}
