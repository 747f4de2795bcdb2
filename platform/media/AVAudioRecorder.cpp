#include "platform/media/AVAudioRecorder.h"

#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "platform/foundation/RunLoop.h"
#include "platform/media/Microphone.h"
#include "platform/media/WAVFile.h"

RT_DEFINE(AVAudioRecorder, rt::Object)

namespace {

std::atomic<bool> noisyPadding{false};

constexpr uint64_t kCAFDataStart = 4096;

void putBE(std::string& s, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool endsWith(const std::string& s, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

// One kind of output file.
struct AVAudioRecorder::Writer {
  virtual ~Writer() = default;
  virtual bool write(const int16_t* frames, size_t count) = 0;
  virtual bool finish() = 0;
};

namespace {

class PCMWriter : public AVAudioRecorder::Writer {
 public:
  PCMWriter(FILE* f, bool caf, int rate, int channels) : f_(f), caf_(caf), rate_(rate), channels_(channels) {}
  ~PCMWriter() override {
    if (f_) std::fclose(f_);
  }
  bool begin() {
    std::string head = caf_ ? cafHeader(-1) : vor::wavHeader(rate_, channels_, 16, 0);
    return std::fwrite(head.data(), 1, head.size(), f_) == head.size() && std::fflush(f_) == 0;
  }
  bool write(const int16_t* frames, size_t count) override {
    size_t n = count * channels_;
    // Little-endian on every machine we build for; the file says so.
    if (std::fwrite(frames, sizeof(int16_t), n, f_) != n) return false;
    bytes_ += n * sizeof(int16_t);
    if (!caf_ && !patchWAV()) return false;
    return std::fflush(f_) == 0;
  }
  bool finish() override {
    bool ok = true;
    if (caf_) {
      std::string head = cafHeader(static_cast<int64_t>(bytes_ + 4));
      ok = std::fseek(f_, 0, SEEK_SET) == 0 && std::fwrite(head.data(), 1, head.size(), f_) == head.size();
    } else {
      ok = patchWAV();
    }
    ok = std::fclose(f_) == 0 && ok;
    f_ = nullptr;
    return ok;
  }

 private:
  bool patchWAV() {
    std::string head = vor::wavHeader(rate_, channels_, 16, bytes_);
    long end = std::ftell(f_);
    bool ok = std::fseek(f_, 0, SEEK_SET) == 0 && std::fwrite(head.data(), 1, head.size(), f_) == head.size();
    return std::fseek(f_, end, SEEK_SET) == 0 && ok;
  }
  // "caff" file header, "desc", "free" padding and the "data" chunk's header with its
  // edit count: 4096 bytes. The data size -1 means "to the end of the file".
  std::string cafHeader(int64_t dataSize) const {
    std::string s = "caff";
    putBE(s, 1, 2);
    putBE(s, 0, 2);
    s += "desc";
    putBE(s, 32, 8);
    double rate = rate_;
    uint64_t bits;
    std::memcpy(&bits, &rate, sizeof bits);
    putBE(s, bits, 8);
    s += "lpcm";
    putBE(s, 0x2, 4);  // little-endian integers
    putBE(s, 2 * channels_, 4);
    putBE(s, 1, 4);
    putBE(s, channels_, 4);
    putBE(s, 16, 4);
    uint64_t freeSize = kCAFDataStart - s.size() - 12 - 12 - 4;
    s += "free";
    putBE(s, freeSize, 8);
    std::string padding(freeSize, '\0');
    if (noisyPadding) {
      uint32_t x = 0x9e3779b9u;
      for (char& c : padding) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
      }
    }
    s += padding;
    s += "data";
    putBE(s, static_cast<uint64_t>(dataSize), 8);
    putBE(s, 0, 4);
    return s;
  }

  FILE* f_;
  bool caf_;
  int rate_;
  int channels_;
  uint64_t bytes_ = 0;
};

// AAC in ADTS frames, through FFmpeg's encoder (planar float input, 1024 frames each).
class AACWriter : public AVAudioRecorder::Writer {
 public:
  ~AACWriter() override { close(); }
  vor::Result<void> open(const std::string& path, int rate, int channels, int quality) {
    channels_ = channels;
    if (avformat_alloc_output_context2(&fmt_, nullptr, "adts", path.c_str()) < 0 || !fmt_) {
      return vor::Error{-1, "no ADTS muxer"};
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return vor::Error{-1, "no AAC encoder"};
    ctx_ = avcodec_alloc_context3(codec);
    if (!ctx_) return vor::Error{-1, "no memory"};
    ctx_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx_->sample_rate = rate;
    av_channel_layout_default(&ctx_->ch_layout, channels);
    ctx_->bit_rate = (quality >= 96 ? 64000 : 48000) * channels;
    ctx_->time_base = AVRational{1, rate};
    if (avcodec_open2(ctx_, codec, nullptr) < 0) return vor::Error{-1, "the AAC encoder refuses these settings"};
    AVStream* st = avformat_new_stream(fmt_, nullptr);
    if (!st || avcodec_parameters_from_context(st->codecpar, ctx_) < 0) return vor::Error{-1, "no stream"};
    st->time_base = ctx_->time_base;
    stream_ = st;
    if (avio_open(&fmt_->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return vor::Error{-1, "cannot create " + path};
    if (avformat_write_header(fmt_, nullptr) < 0) return vor::Error{-1, "cannot write " + path};
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!frame_ || !packet_) return vor::Error{-1, "no memory"};
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->nb_samples = ctx_->frame_size;
    frame_->sample_rate = rate;
    if (av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout) < 0 || av_frame_get_buffer(frame_, 0) < 0) {
      return vor::Error{-1, "no memory"};
    }
    return {};
  }
  bool write(const int16_t* frames, size_t count) override {
    pending_.insert(pending_.end(), frames, frames + count * channels_);
    size_t size = static_cast<size_t>(ctx_->frame_size);
    size_t used = 0;
    while (pending_.size() - used >= size * channels_) {
      if (!encode(pending_.data() + used, size)) return false;
      used += size * channels_;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(used));
    return true;
  }
  bool finish() override {
    bool ok = true;
    if (!pending_.empty()) ok = encode(pending_.data(), pending_.size() / channels_);
    pending_.clear();
    ok = drain(nullptr) && ok;
    ok = av_write_trailer(fmt_) == 0 && ok;
    close();
    return ok;
  }

 private:
  bool encode(const int16_t* samples, size_t count) {
    if (av_frame_make_writable(frame_) < 0) return false;
    frame_->nb_samples = static_cast<int>(count);
    for (int c = 0; c < channels_; ++c) {
      auto* plane = reinterpret_cast<float*>(frame_->extended_data[c]);
      for (size_t i = 0; i < count; ++i) plane[i] = samples[i * channels_ + c] / 32768.0f;
    }
    frame_->pts = pts_;
    pts_ += static_cast<int64_t>(count);
    return drain(frame_);
  }
  bool drain(AVFrame* frame) {
    if (avcodec_send_frame(ctx_, frame) < 0) return false;
    for (;;) {
      int r = avcodec_receive_packet(ctx_, packet_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      av_packet_rescale_ts(packet_, ctx_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      if (av_interleaved_write_frame(fmt_, packet_) < 0) return false;
    }
  }
  void close() {
    if (fmt_ && fmt_->pb) avio_closep(&fmt_->pb);
    if (fmt_) avformat_free_context(fmt_);
    fmt_ = nullptr;
    if (ctx_) avcodec_free_context(&ctx_);
    if (frame_) av_frame_free(&frame_);
    if (packet_) av_packet_free(&packet_);
  }

  AVFormatContext* fmt_ = nullptr;
  AVCodecContext* ctx_ = nullptr;
  AVStream* stream_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int channels_ = 1;
  int64_t pts_ = 0;
  std::vector<int16_t> pending_;
};

int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(vor::RunLoop::main().now().time_since_epoch()).count();
}

}  // namespace

AVAudioRecorder::AVAudioRecorder() = default;

AVAudioRecorder::~AVAudioRecorder() {
  if (timer_) vor::RunLoop::main().cancel(timer_);
  if (writer_ && !closed_) (void)writer_->finish();
}

void AVAudioRecorder::setNoisyPaddingForTesting(bool noisy) { noisyPadding = noisy; }

vor::Result<rt::Ref<AVAudioRecorder>> AVAudioRecorder::create(const std::string& path,
                                                              const AVAudioRecorderSettings& settings) {
  if (!(settings.sampleRate >= 1000 && settings.sampleRate <= 384000)) {
    return vor::Error{-1, "the sample rate must be 1000 to 384000 Hz"};
  }
  if (settings.channels != 1 && settings.channels != 2) return vor::Error{-1, "one or two channels"};
  if (settings.bitDepth != 16) return vor::Error{-1, "16-bit samples only"};
  if (path.empty() || path.find('\0') != std::string::npos) return vor::Error{-1, "no file"};
  auto r = rt::make<AVAudioRecorder>();
  r->path_ = path;
  r->settings_ = settings;
  int rate = static_cast<int>(std::lround(settings.sampleRate));
  r->settings_.sampleRate = rate;
  if (settings.formatID == kAudioFormatMPEG4AAC) {
    auto w = std::make_unique<AACWriter>();
    if (auto ok = w->open(path, rate, settings.channels, settings.quality); !ok.ok()) {
      std::remove(path.c_str());
      return ok.error();
    }
    r->writer_ = std::move(w);
  } else if (settings.formatID == kAudioFormatLinearPCM) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return vor::Error{-1, "cannot create " + path};
    auto w = std::make_unique<PCMWriter>(f, endsWith(path, ".caf"), rate, settings.channels);
    if (!w->begin()) return vor::Error{-1, "cannot write " + path};
    r->writer_ = std::move(w);
  } else {
    return vor::Error{-1, "an unsupported audio format"};
  }
  return r;
}

bool AVAudioRecorder::prepareToRecord() { return writer_ && !closed_; }

bool AVAudioRecorder::record() {
  if (!writer_ || closed_ || !vor::Microphone::shared().available()) return false;
  if (recording_) return true;
  recording_ = true;
  startedAt_ = nowNanos();
  rt::WeakRef<AVAudioRecorder> weak(this);
  timer_ = vor::RunLoop::main().timer(vor::seconds(0.02), true, [weak] {
    if (auto self = weak.lock()) self->flush();
  });
  return true;
}

double AVAudioRecorder::elapsedSeconds() const {
  double t = recordedBefore_;
  if (recording_) t += static_cast<double>(nowNanos() - startedAt_) / 1e9;
  return t;
}

double AVAudioRecorder::currentTime() const { return elapsedSeconds(); }

void AVAudioRecorder::flush() {
  if (!writer_ || closed_) return;
  auto due = static_cast<uint64_t>(std::floor(elapsedSeconds() * settings_.sampleRate + 1e-6));
  if (due <= framesWritten_) return;
  std::vector<int16_t> buf;
  constexpr size_t kBlock = 4096;
  while (framesWritten_ < due) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, due - framesWritten_));
    buf.resize(n * settings_.channels);
    vor::Microphone::shared().render(framesWritten_, n, static_cast<int>(settings_.sampleRate), settings_.channels,
                                     buf.data());
    if (!writer_->write(buf.data(), n)) {
      std::fprintf(stderr, "vorland: the recorder cannot write %s\n", path_.c_str());
      recording_ = false;
      stop();
      return;
    }
    framesWritten_ += n;
  }
}

void AVAudioRecorder::pause() {
  if (!recording_) return;
  flush();
  recordedBefore_ = elapsedSeconds();
  recording_ = false;
  if (timer_) vor::RunLoop::main().cancel(timer_);
  timer_ = 0;
}

void AVAudioRecorder::stop() {
  if (closed_) return;
  if (recording_) {
    flush();
    recordedBefore_ = elapsedSeconds();
  }
  recording_ = false;
  if (timer_) vor::RunLoop::main().cancel(timer_);
  timer_ = 0;
  closed_ = true;
  if (writer_ && !writer_->finish()) std::fprintf(stderr, "vorland: the recorder cannot finish %s\n", path_.c_str());
}
