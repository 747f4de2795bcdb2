// The live MP3 conversion: follows the module's growing ".caf" (samples from byte 4096)
// a chunk behind the recorder, one step at a time, and once the recording ended reads
// it to its end.
#include <fcntl.h>
#include <lame/lame.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "plugins/audio/KXRecordingState.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/SandboxWriter.h"

namespace {

std::atomic<size_t> gLive{0};

constexpr uint64_t kHeaderBytes = 4096;
constexpr size_t kChunkFrames = 8192;
// LAME's documented worst case for one call: 1.25 x samples + 7200 bytes.
constexpr size_t kMp3Buffer = kChunkFrames * 5 / 4 + 7200;

}  // namespace

size_t KXRecordingState::live() { return gLive.load(); }

KXRecordingState::KXRecordingState() { ++gLive; }

namespace {

void removeFile(const std::optional<vor::SandboxFileName>& name, const std::string& path) {
  if (name) {
    (void)name->remove();
  } else if (!path.empty()) {
    (void)vor::SandboxFolder::removePath(path);
  }
}

}  // namespace

KXRecordingState::~KXRecordingState() {
  if (recordingPath != target || !delivered) removeRecordingFile();
  if (!delivered) removeTarget();
  --gLive;
}

void KXRecordingState::removeRecordingFile() const { removeFile(recordingName_, recordingPath); }
void KXRecordingState::removeTarget() const { removeFile(targetName_, target); }

void KXRecordingState::setFiles(const std::string& targetPath, const std::string& recording) {
  target = targetPath;
  recordingPath = recording;
  if (auto n = vor::SandboxFileName::of(target)) targetName_.emplace(std::move(*n));
  if (auto n = vor::SandboxFileName::of(recordingPath)) recordingName_.emplace(std::move(*n));
}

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

// The encoder and both files, from the first step to the last.
struct KXRecordingState::Mp3 {
  vor::FileDescriptor in;
  std::optional<vor::SandboxWriter> out;
  lame_t lame = nullptr;
  int channels = 1;
  uint64_t position = kHeaderBytes;  // the next sample byte to read
  std::vector<short> pcm;
  std::vector<unsigned char> mp3;

  ~Mp3() {
    if (lame) lame_close(lame);
  }

  std::optional<std::string> open(const KXRecordingState& s) {
    auto fd = vor::SandboxFolder::openPath(s.recordingPath, O_RDONLY);
    if (!fd) return "the recording cannot be read";
    in = std::move(*fd);
    // In place: the MP3 grows while the recording goes on.
    auto file = vor::SandboxWriter::openPath(s.target, vor::SandboxWriter::Mode::Update);
    if (!file) return "the MP3 file cannot be written: " + file.error().message;
    out.emplace(std::move(*file));
    if (auto r = out->truncate(0); !r) return "the MP3 file cannot be written: " + r.error().message;
    lame = lame_init();
    if (!lame) return "the MP3 encoder cannot start";
    channels = s.channels == 2 ? 2 : 1;
    lame_set_in_samplerate(lame, static_cast<int>(s.sampleRate));
    lame_set_num_channels(lame, channels);
    lame_set_VBR(lame, vbr_default);
    if (lame_init_params(lame) < 0) return "the MP3 encoder refuses the sample rate";
    pcm.resize(kChunkFrames * channels);
    mp3.resize(kMp3Buffer);
    return std::nullopt;
  }

  // Reads and encodes whole chunks while more than one lies unread, or everything
  // (whole frames) once `toEnd`.
  std::optional<std::string> encode(bool toEnd) {
    const uint64_t frameBytes = 2u * static_cast<uint64_t>(channels);
    const uint64_t chunkBytes = kChunkFrames * frameBytes;
    for (;;) {
      off_t size = ::lseek(in.get(), 0, SEEK_END);
      if (size < 0) return "the recording cannot be read";
      uint64_t unread = static_cast<uint64_t>(size) > position ? static_cast<uint64_t>(size) - position : 0;
      if (!toEnd && unread <= chunkBytes) return std::nullopt;
      size_t frames = static_cast<size_t>(std::min<uint64_t>(unread, chunkBytes) / frameBytes);
      if (frames == 0) return std::nullopt;
      size_t bytes = frames * frameBytes;
      size_t got = 0;
      while (got < bytes) {
        ssize_t n = ::pread(in.get(), reinterpret_cast<char*>(pcm.data()) + got, bytes - got,
                            static_cast<off_t>(position + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return "the recording cannot be read";
        got += static_cast<size_t>(n);
      }
      position += bytes;
      int n = channels == 2 ? lame_encode_buffer_interleaved(lame, pcm.data(), static_cast<int>(frames), mp3.data(),
                                                             static_cast<int>(mp3.size()))
                            : lame_encode_buffer(lame, pcm.data(), pcm.data(), static_cast<int>(frames), mp3.data(),
                                                 static_cast<int>(mp3.size()));
      if (n < 0) return "the MP3 encoder failed";
      // Written chunk by chunk, so the MP3 on disk follows the recording.
      if (auto e = write(n)) return e;
    }
  }

  std::optional<std::string> close() {
    int n = lame_encode_flush(lame, mp3.data(), static_cast<int>(mp3.size()));
    if (n < 0) return "the MP3 encoder failed";
    if (auto e = write(n)) return e;
    // The VBR tag goes over the first frame, which LAME left for it.
    size_t tag = lame_get_lametag_frame(lame, mp3.data(), mp3.size());
    if (tag > 0 && tag <= out->size()) {
      if (auto r = out->writeAt(0, std::string_view(reinterpret_cast<const char*>(mp3.data()), tag)); !r) {
        return "the MP3 file cannot be written: " + r.error().message;
      }
    }
    if (auto r = out->commit(); !r) return "the MP3 file cannot be written: " + r.error().message;
    return std::nullopt;
  }

  // The encoder's `n` bytes at the end of the MP3.
  std::optional<std::string> write(int n) {
    auto r = out->write(std::string_view(reinterpret_cast<const char*>(mp3.data()), static_cast<size_t>(n)));
    if (!r) return "the MP3 file cannot be written: " + r.error().message;
    return std::nullopt;
  }
};

void KXStepMp3(const std::shared_ptr<KXRecordingState>& state) {
  if (state->stepQueued_.exchange(true)) return;
  state->queue_.async([s = state] {
    s->stepQueued_ = false;
    if (s->finished()) return;
    // Read before the file's size: an end seen here means the whole file is there.
    bool ended = s->ended.load();
    std::optional<std::string> error;
    if (!s->mp3_) {
      s->mp3_ = std::make_unique<KXRecordingState::Mp3>();
      error = s->mp3_->open(*s);
    }
    if (!error) error = s->mp3_->encode(ended);
    if (!error && ended && !s->whole) error = "the recording could not be written whole";
    if (!error && ended) error = s->mp3_->close();
    if (!error && !ended) return;
    s->mp3_.reset();
    // A recording still going on keeps its file until it ends (the state removes it).
    if (ended) s->removeRecordingFile();
    if (error) s->removeTarget();
    s->finish(error);
  });
}
