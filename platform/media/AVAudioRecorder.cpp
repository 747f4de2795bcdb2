/*
 * Turns elapsed main-loop time into a count of frames due, and has a serial queue render that many
 * from the microphone and write them as PCM or AAC. A tick raises Capture's `due` and posts a
 * write; the queue then brings `written` up to it, so a late tick loses no frames. `create` checks
 * the settings and empties the file before a writer takes it over. Stopping counts the last
 * frames, closes the recorder for good and queues Capture's finish, which closes the file once.
 * Failures come back to the main thread through the atomic `failed`.
 */
#include "platform/media/AVAudioRecorder.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SandboxWriter.h"
#include "platform/media/SandboxOutput.h"
#include "platform/media/Microphone.h"
#include "platform/media/WAVFile.h"

RT_DEFINE(AVAudioRecorder, rt::Object)

namespace {

// Atomic because headers are built in `create` and again on the writer's queue. It applies to
// every recorder.
std::atomic<bool> noisyPadding{false};

// The writes' test gate.
std::mutex holdMutex;
std::condition_variable holdCv;
bool holdWrites = false;

// The predicate is checked again after each wake-up, so a spurious one does not let a write
// through.
void waitWhileHeld() {
  std::unique_lock g(holdMutex);
  if (!holdWrites) return;
  vor::ScopedBlocking blocking;
  holdCv.wait(g, [] { return !holdWrites; });
}

// The finish writes the header again over the first one, so both must have exactly this length or
// samples would be overwritten.
constexpr uint64_t kCAFDataStart = 4096;

// Appends the low `bytes` bytes of `v`, highest first: 32 in 8 bytes is seven zero bytes and then
// 0x20.
void putBE(std::string& s, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Only `s` is folded to lower case, so `suffix` must be given in lower case: "A.CAF" ends with
// ".caf". The cast matters because tolower is undefined for negative chars.
bool endsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

// One kind of output file; used on the writer's queue only. `error` says why the
// last write or the finish failed.
struct AVAudioRecorder::Writer {
  virtual ~Writer() = default;
  // `count` is in frames: `frames` holds `count` times the channel count of interleaved samples.
  virtual bool write(const int16_t* frames, size_t count) = 0;
  virtual bool finish() = 0;
  std::optional<vor::Error> error;

 protected:
  // Keeps the error of a failed step and turns the result into a bool. A success leaves an earlier
  // error in place.
  bool check(vor::Result<void> r) {
    if (r) return true;
    error = r.error();
    return false;
  }
};

namespace {

class PCMWriter : public AVAudioRecorder::Writer {
 public:
  PCMWriter(vor::SandboxWriter file, bool caf, int rate, int channels)
      : file_(std::move(file)), caf_(caf), rate_(rate), channels_(channels) {}
  // Runs inside `create`, before the writer is handed to the queue, so a refused header is
  // returned to the caller.
  bool begin() { return check(file_.write(caf_ ? cafHeader(-1) : vor::wavHeader(rate_, channels_, 16, 0))); }
  bool write(const int16_t* frames, size_t count) override {
    size_t n = count * channels_;
    // Little-endian on every machine we build for; the file says so.
    if (!check(file_.write(std::string_view(reinterpret_cast<const char*>(frames), n * sizeof(int16_t))))) return false;
    bytes_ += n * sizeof(int16_t);
    // A CAF's open size covers whatever is appended, but a WAV header states its size and has to
    // follow each write.
    return caf_ || check(file_.writeAt(0, vor::wavHeader(rate_, channels_, 16, bytes_)));
  }
  bool finish() override {
    // The CAF data chunk counts its 4-byte edit count too: 1000 mono frames are 2000 bytes of
    // samples and a size of 2004.
    bool ok = check(caf_ ? file_.writeAt(0, cafHeader(static_cast<int64_t>(bytes_ + 4)))
                         : file_.writeAt(0, vor::wavHeader(rate_, channels_, 16, bytes_)));
    // The commit comes first in the condition so that it runs even when the header could not be
    // rewritten.
    return check(file_.commit()) && ok;
  }

 private:
  // "caff" file header, "desc", "free" padding and the "data" chunk's header with its
  // edit count: 4096 bytes. The data size -1 means "to the end of the file".
  std::string cafHeader(int64_t dataSize) const {
    std::string s = "caff";
    putBE(s, 1, 2);
    putBE(s, 0, 2);
    s += "desc";
    // The chunk's size: 8 bytes of sample rate and six 4-byte fields, from the format to the bits
    // per sample.
    putBE(s, 32, 8);
    double rate = rate_;
    // The rate is stored as a big-endian double, so its bits go through an integer: 44100 becomes
    // 0x40E5888000000000.
    uint64_t bits;
    std::memcpy(&bits, &rate, sizeof bits);
    putBE(s, bits, 8);
    s += "lpcm";
    putBE(s, 0x2, 4);  // little-endian integers
    // Bytes per packet, then frames per packet: for PCM a packet is one frame, 4 bytes in stereo.
    putBE(s, 2 * channels_, 4);
    putBE(s, 1, 4);
    putBE(s, channels_, 4);
    putBE(s, 16, 4);
    // Takes off the "free" chunk's own header (12), the "data" header (12) and the edit count (4).
    // 52 bytes are written by now, so this is 4016.
    uint64_t freeSize = kCAFDataStart - s.size() - 12 - 12 - 4;
    s += "free";
    putBE(s, freeSize, 8);
    std::string padding(freeSize, '\0');
    if (noisyPadding) {
      // The seed is fixed and not zero (a zero would stay zero), so each header gets the same
      // noise.
      uint32_t x = 0x9e3779b9u;
      for (char& c : padding) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
      }
    }
    s += padding;
    s += "data";
    // The cast turns -1 into eight 0xff bytes, which is -1 again to a reader of signed sizes.
    putBE(s, static_cast<uint64_t>(dataSize), 8);
    putBE(s, 0, 4);
    return s;
  }

  vor::SandboxWriter file_;
  bool caf_;
  int rate_;
  int channels_;
  // Bytes of samples only, without the header and the edit count.
  uint64_t bytes_ = 0;
};

// AAC in ADTS frames, through FFmpeg's encoder (planar float input, 1024 frames each);
// the muxer writes through the sandbox's door, never by path.
class AACWriter : public AVAudioRecorder::Writer {
 public:
  explicit AACWriter(vor::SandboxWriter file) : file_(std::move(file)) {}
  // Frees what a failed `open` left half made. After a finish there is nothing left to free, as
  // `close` clears what it frees.
  ~AACWriter() override { close(); }
  // May return with only some of the objects made; `close` copes with that. The encoder is opened
  // before its parameters are copied to the stream, and the output attached before the muxer
  // writes its header.
  vor::Result<void> open(int rate, int channels, int quality) {
    channels_ = channels;
    if (avformat_alloc_output_context2(&fmt_, nullptr, "adts", nullptr) < 0 || !fmt_) {
      return vor::Error{-1, "no ADTS muxer"};
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return vor::Error{-1, "no AAC encoder"};
    ctx_ = avcodec_alloc_context3(codec);
    if (!ctx_) return vor::Error{-1, "no memory"};
    ctx_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx_->sample_rate = rate;
    av_channel_layout_default(&ctx_->ch_layout, channels);
    // The rate is per channel: stereo at quality 64 gets 96000 bits per second, at 96 or more
    // 128000.
    ctx_->bit_rate = (quality >= 96 ? 64000 : 48000) * channels;
    ctx_->time_base = AVRational{1, rate};
    if (avcodec_open2(ctx_, codec, nullptr) < 0) return vor::Error{-1, "the AAC encoder refuses these settings"};
    AVStream* st = avformat_new_stream(fmt_, nullptr);
    if (!st || avcodec_parameters_from_context(st->codecpar, ctx_) < 0) return vor::Error{-1, "no stream"};
    st->time_base = ctx_->time_base;
    stream_ = st;
    auto out = vor::media::SandboxOutput::attach(fmt_, file_);
    if (!out) return out.error();
    out_ = std::move(*out);
    if (avformat_write_header(fmt_, nullptr) < 0 || out_->failure()) {
      return out_->failure() ? *out_->failure() : vor::Error{-1, "cannot write the file"};
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) return vor::Error{-1, "no memory"};
    frame_->format = AV_SAMPLE_FMT_FLTP;
    // Opening the encoder has set `frame_size`. The buffer is allocated for that many samples, the
    // most `encode` is ever given.
    frame_->nb_samples = ctx_->frame_size;
    frame_->sample_rate = rate;
    if (av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout) < 0 || av_frame_get_buffer(frame_, 0) < 0) {
      return vor::Error{-1, "no memory"};
    }
    return {};
  }
  // The encoder and the muxer are made on the writer's queue: FFmpeg loads on its first
  // use, which took the main thread 400 ms on a busy machine.
  bool start(int rate, int channels, int quality) {
    if (auto ok = open(rate, channels, quality); !ok) {
      // Set before `fail`, which replaces it when the output has an error of its own.
      error = ok.error();
      return fail();
    }
    return true;
  }
  bool write(const int16_t* frames, size_t count) override {
    if (failed_) return false;
    // Writes rarely match the encoder's frames, so the rest waits here. At 44100 Hz a 20 ms write
    // brings 882 frames, too few for 1024; the next makes 1764, of which one frame is encoded and
    // 740 stay.
    pending_.insert(pending_.end(), frames, frames + count * channels_);
    size_t size = static_cast<size_t>(ctx_->frame_size);
    size_t used = 0;
    while (pending_.size() - used >= size * channels_) {
      if (!encode(pending_.data() + used, size)) return fail();
      used += size * channels_;
    }
    // Erased once after the loop, so the remaining samples are moved once per write and not once
    // per encoded frame.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(used));
    // The file follows the recording (and a refused write is heard) write by write.
    avio_flush(fmt_->pb);
    // avio_flush returns nothing, so a refused write shows only in the output's `failure`.
    return !out_->failure() || fail();
  }
  bool finish() override {
    // After a failure only the file is closed: the encoder's state is not to be trusted.
    bool ok = !failed_;
    // Less than one encoder frame is left here. The encoder takes a short frame only as the last
    // one, so this cannot be done in `write`.
    if (ok && !pending_.empty()) ok = encode(pending_.data(), pending_.size() / channels_);
    pending_.clear();
    // A null frame tells the encoder that the input has ended, and it gives out the packets it
    // still holds. They must reach the muxer before the trailer.
    ok = ok && drain(nullptr);
    ok = ok && av_write_trailer(fmt_) == 0;
    // Looked at before `close`, which destroys the output. An error here also covers the bytes
    // written by the trailer.
    if (out_) {
      out_->detach();
      if (auto f = out_->failure()) {
        error = *f;
        ok = false;
      }
    }
    // The FFmpeg objects that write through `file_` go before it is committed.
    close();
    return check(file_.commit()) && ok;
  }

 private:
  // Returns false so that callers can return it directly. From here on `write` refuses and
  // `finish` skips the encoder; the output's error is preferred because it names the cause.
  bool fail() {
    failed_ = true;
    pending_.clear();
    if (out_ && out_->failure()) error = *out_->failure();
    return false;
  }
  bool encode(const int16_t* samples, size_t count) {
    // The encoder may still refer to the last frame's buffer; this gives the frame a new one in
    // that case, so those samples are not changed.
    if (av_frame_make_writable(frame_) < 0) return false;
    frame_->nb_samples = static_cast<int>(count);
    for (int c = 0; c < channels_; ++c) {
      auto* plane = reinterpret_cast<float*>(frame_->extended_data[c]);
      // Splits interleaved samples into one plane per channel and scales them to -1 up to just
      // below 1: -32768 becomes -1.0, 16384 becomes 0.5.
      for (size_t i = 0; i < count; ++i) plane[i] = samples[i * channels_ + c] / 32768.0f;
    }
    // Timestamps count samples, as the time base is one over the rate: 0, 1024, 2048 and so on.
    frame_->pts = pts_;
    pts_ += static_cast<int64_t>(count);
    return drain(frame_);
  }
  bool drain(AVFrame* frame) {
    if (avcodec_send_frame(ctx_, frame) < 0) return false;
    for (;;) {
      int r = avcodec_receive_packet(ctx_, packet_);
      // Both are normal ends: the encoder wants more input, or it has given its last packet after
      // the null frame.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      // Writing the header may change the stream's time base, so it is read from the stream here.
      av_packet_rescale_ts(packet_, ctx_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      // The muxer takes over the packet's data and leaves the packet blank, ready for the next
      // round.
      if (av_interleaved_write_frame(fmt_, packet_) < 0) return false;
    }
  }
  // Also frees a half-opened writer. The stream belongs to the format context and goes with it.
  void close() {
    // The I/O context goes before the format context.
    out_.reset();
    if (fmt_) avformat_free_context(fmt_);
    fmt_ = nullptr;
    if (ctx_) avcodec_free_context(&ctx_);
    if (frame_) av_frame_free(&frame_);
    if (packet_) av_packet_free(&packet_);
  }

  vor::SandboxWriter file_;
  std::unique_ptr<vor::media::SandboxOutput> out_;
  bool failed_ = false;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* ctx_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int channels_ = 1;
  int64_t pts_ = 0;
  // Interleaved samples not yet encoded; between writes, less than one encoder frame.
  std::vector<int16_t> pending_;
};

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(vor::RunLoop::main().now().time_since_epoch()).count();
}

}  // namespace

// What the recorder (main thread) shares with its writes (its queue). The queue's tasks
// hold it, so a recorder that goes leaves its last writes whole.
struct AVAudioRecorder::Capture {
  std::string path;
  int rate = 0;
  int channels = 1;
  // The writer's queue only.
  std::unique_ptr<Writer> writer;
  uint64_t written = 0;
  bool finished = false;
  // Set by the main thread: frames due so far; a write is queued and not yet begun.
  std::atomic<uint64_t> due{0};
  std::atomic<bool> queued{false};
  // Set by the writes.
  std::atomic<bool> failed{false};
  vor::SerialQueue queue{"recorder"};

  // Asks for the frames due to be written (main thread), one queued write at a time.
  void post(const std::shared_ptr<Capture>& self) {
    // A write already queued will read the new `due` itself, so a slow disk does not pile up
    // tasks.
    if (queued.exchange(true)) return;
    queue.async([self] {
      // Cleared before `due` is read: a tick that comes during the write queues another. Cleared
      // afterwards, frames announced in between could be left waiting.
      self->queued = false;
      self->writeDue();
    });
  }

  void writeDue() {
    waitWhileHeld();
    if (finished || failed || !writer) return;
    std::vector<int16_t> buf;
    constexpr size_t kBlock = 4096;
    // Read once, so this write ends even while `due` keeps rising.
    uint64_t target = due.load();
    while (written < target) {
      // Blocks bound the buffer: 10000 frames due are written as 4096, 4096 and 1808.
      size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, target - written));
      buf.resize(n * channels);
      // `written` is also the position asked of the microphone, so each block starts where the
      // last one ended.
      vor::Microphone::shared().render(written, n, rate, channels, buf.data());
      if (!writer->write(buf.data(), n)) {
        std::fprintf(stderr, "vorland: the recorder cannot write %s: %s\n", path.c_str(),
                     writer->error ? writer->error->message.c_str() : "the encoder failed");
        failed = true;
        return;
      }
      written += n;
    }
  }

  // Runs on the writer's queue. The work is done the first time only; later calls just repeat the
  // answer.
  bool finish() {
    if (!finished) {
      writeDue();
      finished = true;
      // The writer is finished even after a failed write, to close its file; `failed` is tested
      // last so that a failure already reported is not printed twice.
      if (writer && !writer->finish() && !failed) {
        std::fprintf(stderr, "vorland: the recorder cannot finish %s\n", path.c_str());
        failed = true;
      }
      writer.reset();
    }
    return !failed;
  }
};

AVAudioRecorder::AVAudioRecorder() = default;

AVAudioRecorder::~AVAudioRecorder() {
  if (timer_) vor::RunLoop::main().cancel(timer_);
  // The task holds the capture, which outlives the recorder until the file is finished. When
  // closed, a stop has already queued this.
  if (capture_ && !closed_) capture_->queue.async([c = capture_] { (void)c->finish(); });
}

void AVAudioRecorder::setNoisyPaddingForTesting(bool noisy) { noisyPadding = noisy; }

void AVAudioRecorder::holdWritesForTesting(bool hold) {
  std::lock_guard g(holdMutex);
  holdWrites = hold;
  holdCv.notify_all();
}

// The settings are checked before the file is opened, so a refused recording leaves an existing
// file as it was.
vor::Result<rt::Ref<AVAudioRecorder>> AVAudioRecorder::create(const std::string& path,
                                                              const AVAudioRecorderSettings& settings) {
  // Written as a negated range so that NaN is refused too.
  if (!(settings.sampleRate >= 1000 && settings.sampleRate <= 384000)) {
    return vor::Error{-1, "the sample rate must be 1000 to 384000 Hz"};
  }
  if (settings.channels != 1 && settings.channels != 2) return vor::Error{-1, "one or two channels"};
  if (settings.bitDepth != 16) return vor::Error{-1, "16-bit samples only"};
  if (settings.formatID != kAudioFormatMPEG4AAC && settings.formatID != kAudioFormatLinearPCM) {
    return vor::Error{-1, "an unsupported audio format"};
  }
  // The rates of MPEG-4 audio, all the AAC encoder takes (it is set up later, off the
  // main thread, so it is asked here).
  static constexpr int kAACRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  if (settings.formatID == kAudioFormatMPEG4AAC &&
      std::find(std::begin(kAACRates), std::end(kAACRates), std::lround(settings.sampleRate)) == std::end(kAACRates)) {
    return vor::Error{-1, "the AAC encoder refuses these settings"};
  }
  if (path.empty() || path.find('\0') != std::string::npos) return vor::Error{-1, "no file"};
  auto r = rt::make<AVAudioRecorder>();
  r->path_ = path;
  r->settings_ = settings;
  int rate = static_cast<int>(std::lround(settings.sampleRate));
  // The rounded rate is kept, so that `tick` counts frames at the very rate the file states.
  r->settings_.sampleRate = rate;
  // In place, so that the file grows where it is read (the live MP3 conversion); a
  // link there is refused.
  auto file = vor::SandboxWriter::openPath(path, vor::SandboxWriter::Mode::Update);
  if (file && !file->truncate(0)) file->abandon();
  // A file that never opened brings its own error; one that opened but could not be emptied gets
  // this message.
  if (!file || !file->isOpen()) return file ? vor::Error{-1, "cannot empty " + path} : file.error();
  auto capture = std::make_shared<Capture>();
  capture->path = path;
  capture->rate = rate;
  capture->channels = settings.channels;
  if (settings.formatID == kAudioFormatMPEG4AAC) {
    auto w = std::make_unique<AACWriter>(std::move(*file));
    // The plain pointer stays valid in the task: the capture owns the writer and lets it go only
    // in a finish queued later.
    AACWriter* aac = w.get();
    capture->writer = std::move(w);
    int channels = settings.channels, quality = settings.quality;
    capture->queue.async([c = capture, aac, rate, channels, quality] {
      if (!aac->start(rate, channels, quality)) {
        std::fprintf(stderr, "vorland: the recorder cannot encode %s: %s\n", c->path.c_str(),
                     aac->error ? aac->error->message.c_str() : "");
        // `create` has returned by now, so the failure shows at the next `record`, tick or stop.
        c->failed = true;
      }
    });
  } else {
    auto w = std::make_unique<PCMWriter>(std::move(*file), endsWith(path, ".caf"), rate, settings.channels);
    if (!w->begin()) return w->error.value_or(vor::Error{-1, "cannot write " + path});
    capture->writer = std::move(w);
  }
  r->capture_ = std::move(capture);
  return r;
}

bool AVAudioRecorder::prepareToRecord() { return capture_ && !closed_ && !capture_->failed; }

bool AVAudioRecorder::record() {
  if (!capture_ || closed_ || capture_->failed || !vor::Microphone::shared().available()) return false;
  // A second call must not restart the stretch or add another timer.
  if (recording_) return true;
  recording_ = true;
  startedAt_ = nowNanos();
  // Weak, so that the repeating timer does not keep the recorder alive.
  rt::WeakRef<AVAudioRecorder> weak(this);
  timer_ = vor::RunLoop::main().timer(vor::seconds(0.02), true, [weak] {
    if (auto self = weak.lock()) self->tick();
  });
  return true;
}

double AVAudioRecorder::elapsedSeconds() const {
  // Earlier stretches plus the running one: 2 s before a pause and 1.5 s since give 3.5.
  double t = recordedBefore_;
  if (recording_) t += static_cast<double>(nowNanos() - startedAt_) / 1e9;
  return t;
}

double AVAudioRecorder::currentTime() const { return elapsedSeconds(); }

void AVAudioRecorder::tick() {
  if (!capture_ || closed_) return;
  if (capture_->failed) {
    // A full disk ends the recording; the stop still closes the file.
    recordedBefore_ = elapsedSeconds();
    recording_ = false;
    if (timer_) vor::RunLoop::main().cancel(timer_);
    timer_ = 0;
    return;
  }
  // Computed from the whole time, so rounding does not add up over ticks: 0.02 s at 44100 Hz is
  // 882 frames. The small addition keeps a product like 881.9999999 from being cut to 881.
  auto due = static_cast<uint64_t>(std::floor(elapsedSeconds() * settings_.sampleRate + 1e-6));
  if (due <= capture_->due.load()) return;
  capture_->due = due;
  capture_->post(capture_);
}

void AVAudioRecorder::pause() {
  if (!recording_) return;
  // Counts the frames since the last timer tick, which would otherwise be missing from the file.
  tick();
  recordedBefore_ = elapsedSeconds();
  recording_ = false;
  if (timer_) vor::RunLoop::main().cancel(timer_);
  timer_ = 0;
}

void AVAudioRecorder::stop(std::function<void(bool whole)> done) {
  if (!capture_) {
    // Without a capture there is no queue, so `done` runs here, before `stop` returns.
    if (done) done(false);
    return;
  }
  if (!closed_) {
    if (recording_) {
      // Must come before `closed_` is set, since a closed recorder's tick does nothing.
      tick();
      recordedBefore_ = elapsedSeconds();
    }
    recording_ = false;
    if (timer_) vor::RunLoop::main().cancel(timer_);
    timer_ = 0;
    closed_ = true;
  }
  // After the first stop's finish on the same queue: every `done` hears how it went.
  capture_->queue.async([c = capture_, done = std::move(done)] {
    bool whole = c->finish();
    if (done) done(whole);
  });
}
