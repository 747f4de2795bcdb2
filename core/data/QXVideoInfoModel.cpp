#include "core/data/QXVideoInfoModel.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "core/base/LMRLOG.h"
#include "platform/foundation/Dispatch.h"
#include "platform/media/MediaInput.h"
#include "platform/media/MediaSource.h"
#include "platform/media/SandboxOutput.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/SandboxWriter.h"
#include "platform/foundation/ThreadCheck.h"

namespace {

// Guards gCompressor, which one thread may replace while a queue thread reads it.
std::mutex gCompressorMutex;
std::function<std::optional<vor::Json>(const QXVideoInfoModel::Request&)> gCompressor;

// Without an FFmpeg code the error carries -1 and the bare text; with one it keeps that code and
// adds FFmpeg's description.
vor::Error fail(const std::string& what, int err = 0) {
  return vor::Error{err ? err : -1, err ? what + ": " + vor::media::avErrorText(err) : what};
}

// Owns a codec context and frees it on every way out. A null p means that codec is not in use,
// which run reads from ad_ to tell copied sound from decoded sound.
struct CodecCtx {
  AVCodecContext* p = nullptr;
  ~CodecCtx() { avcodec_free_context(&p); }
};
struct Frame {
  AVFrame* p = av_frame_alloc();
  ~Frame() { av_frame_free(&p); }
};
struct Packet {
  AVPacket* p = av_packet_alloc();
  ~Packet() { av_packet_free(&p); }
};

// 4:2:0 pictures halve the colour planes in both directions, so the sides must be even. 405 gives
// lround(202.5) * 2 = 406, and 0 gives the minimum of 2.
int evenSize(double v) {
  long n = std::lround(v / 2.0) * 2;
  return static_cast<int>(std::max(2L, n));
}

// One transcode: the members live exactly as long as the call.
class Transcoder {
 public:
  explicit Transcoder(const QXVideoInfoModel::Request& r) : r_(r) {}
  ~Transcoder() {
    sws_freeContext(sws_);
    swr_free(&swr_);
    if (fifo_) av_audio_fifo_free(fifo_);
    // The output is attached to oc_, so it must go before that context is freed.
    output_.reset();
    if (oc_) avformat_free_context(oc_);
  }

  // Lets transcode ask, after run has returned, whether the door was what stopped the work.
  // Nothing before the output has been attached.
  std::optional<vor::Error> doorFailure() const { return output_ ? output_->failure() : std::nullopt; }

  // The steps depend on each other: the streams must exist before the header is written, the
  // header before any packet, and both encoders must be flushed before the trailer. Any early
  // return leaves the writer uncommitted.
  vor::Result<void> run() {
    auto source = vor::media::classifySource(r_.videoUrl);
    if (!source.isFile()) return fail("not a file: " + r_.videoUrl);
    // Checked before anything is opened, since the frame rate is a divisor and the base of the
    // encoder's clock.
    if (r_.frameRate <= 0 || r_.bitRate <= 0) return fail("no frame rate or bit rate");
    vor::media::InputOptions options;
    options.interrupted = r_.interrupted;
    auto in = vor::media::MediaInput::open(source, std::move(options));
    if (!in) return in.error();
    in_ = std::move(in.value());
    ic_ = in_->context();
    vi_ = in_->bestStream(AVMEDIA_TYPE_VIDEO);
    if (vi_ < 0) return fail("no video track");
    // A negative index means no sound track; no packet matches it, and the output is made without
    // sound.
    ai_ = in_->bestStream(AVMEDIA_TYPE_AUDIO, vi_);
    // Some files do not start at time zero. Both tracks have this start taken off their source
    // times, so they keep their distance from each other.
    start_ = ic_->start_time == AV_NOPTS_VALUE ? 0 : ic_->start_time;
    width_ = evenSize(r_.width);
    height_ = evenSize(r_.height);

    int e = avformat_alloc_output_context2(&oc_, nullptr, "mp4", r_.outputPath.c_str());
    if (e < 0 || !oc_) return fail("cannot make the output", e);
    if (auto ok = openVideo(); !ok) return ok;
    if (ai_ >= 0) {
      if (auto ok = openAudio(); !ok) return ok;
    }
    // Through the sandbox's door: charged to the disk budget as it grows, beside the
    // output until it is whole, and gone when the work fails or is cut.
    auto writer = vor::SandboxWriter::openPath(r_.outputPath, vor::SandboxWriter::Mode::Replace);
    if (!writer) return writer.error();
    writer_ = std::move(*writer);
    auto output = vor::media::SandboxOutput::attach(oc_, *writer_);
    if (!output) return output.error();
    output_ = std::move(*output);
    AVDictionary* mux = nullptr;
    // Has the muxer move the index to the front of the file at the end, so playback can start
    // before the whole file has arrived.
    av_dict_set(&mux, "movflags", "+faststart", 0);
    e = avformat_write_header(oc_, &mux);
    av_dict_free(&mux);
    if (e < 0) return writeFailure("cannot write the output", e);

    Packet pkt;
    while ((e = in_->read(pkt.p)) >= 0) {
      vor::Result<void> ok;
      if (pkt.p->stream_index == vi_) {
        ok = decodeVideo(pkt.p);
      } else if (pkt.p->stream_index == ai_) {
        ok = ad_.p ? decodeAudio(pkt.p) : copyAudio(pkt.p);
      }
      // Releases the packet's data before the next read. After copyAudio the muxer has already
      // taken it over, and releasing an empty packet does nothing.
      av_packet_unref(pkt.p);
      if (!ok) return ok;
    }
    if (e != AVERROR_EOF) return fail("cannot read the source", e);
    // A null packet or frame means the end of input. The decoder goes first, because the pictures
    // it still holds must reach the encoder before that is flushed in turn.
    if (auto ok = decodeVideo(nullptr); !ok) return ok;
    if (auto ok = encodeVideo(nullptr); !ok) return ok;
    if (ad_.p) {
      if (auto ok = decodeAudio(nullptr); !ok) return ok;
      // The last samples seldom fill a whole frame; they have to be sent on before the encoder is
      // told there is no more.
      if (auto ok = drainFifo(true); !ok) return ok;
      if (auto ok = encodeAudio(nullptr); !ok) return ok;
    }
    // Counts video packets alone, so a file that would hold nothing but sound is refused.
    if (written_ == 0) return fail("no picture could be decoded");
    if ((e = av_write_trailer(oc_)) < 0) return writeFailure("cannot finish the output", e);
    output_->detach();
    // A trailer that reports success is not enough: the door's own failure is asked for as well,
    // and the commit comes last.
    if (output_->failure()) return *output_->failure();
    return writer_->commit();
  }

 private:
  // A muxer's failure: the door's own error (the disk budget) when it refused a write.
  vor::Error writeFailure(const std::string& what, int e) {
    if (output_) output_->detach();
    if (output_ && output_->failure()) return *output_->failure();
    return fail(what, e);
  }

  vor::Result<void> openVideo() {
    AVStream* is = ic_->streams[vi_];
    const AVCodec* dec = avcodec_find_decoder(is->codecpar->codec_id);
    if (!dec) return fail("no decoder for the video");
    vd_.p = avcodec_alloc_context3(dec);
    avcodec_parameters_to_context(vd_.p, is->codecpar);
    vd_.p->pkt_timebase = is->time_base;
    // 0 lets FFmpeg choose the number of threads.
    vd_.p->thread_count = 0;
    int e = avcodec_open2(vd_.p, dec, nullptr);
    if (e < 0) return fail("cannot decode the video", e);

    const AVCodec* enc = avcodec_find_encoder_by_name("libx264");
    // MPEG-4 is the fallback for an FFmpeg built without libx264.
    if (!enc) enc = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!enc) return fail("no video encoder");
    ve_.p = avcodec_alloc_context3(enc);
    ve_.p->width = width_;
    ve_.p->height = height_;
    ve_.p->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one picture, so a picture's pts is simply its slot: at 30 a second, slot 45 is
    // shown at 1.5 s.
    ve_.p->time_base = AVRational{1, static_cast<int>(r_.frameRate)};
    ve_.p->framerate = AVRational{static_cast<int>(r_.frameRate), 1};
    ve_.p->bit_rate = r_.bitRate;
    ve_.p->rc_max_rate = r_.bitRate;
    // Two seconds' worth of bits, held within an int: 1500000 a second gives a buffer of 3000000.
    // Together with the maximum rate it limits how far bursts may exceed the target.
    ve_.p->rc_buffer_size = static_cast<int>(std::min<int64_t>(r_.bitRate * 2, INT32_MAX));
    // At most two seconds between key frames, 60 pictures at 30 a second, which keeps seeking
    // quick.
    ve_.p->gop_size = static_cast<int>(r_.frameRate * 2);
    ve_.p->sample_aspect_ratio = AVRational{1, 1};
    // MP4 keeps the codec's setup data in the file header. The flag has to be set before the
    // encoder is opened, as that is when the data is produced.
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) ve_.p->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* opts = nullptr;
    if (std::string(enc->name) == "libx264") av_dict_set(&opts, "preset", "veryfast", 0);
    e = avcodec_open2(ve_.p, enc, &opts);
    av_dict_free(&opts);
    if (e < 0) return fail("cannot encode the video", e);
    vs_ = avformat_new_stream(oc_, nullptr);
    if (!vs_) return fail("cannot make the video stream");
    avcodec_parameters_from_context(vs_->codecpar, ve_.p);
    vs_->time_base = ve_.p->time_base;
    size_t size = 0;
    // The pictures are scaled as stored, not turned, so the rotation matrix (nine 32-bit numbers,
    // 36 bytes) must travel along or a portrait film would play on its side.
    if (const uint8_t* m = av_stream_get_side_data(is, AV_PKT_DATA_DISPLAYMATRIX, &size); m && size >= 36) {
      if (uint8_t* copy = av_stream_new_side_data(vs_, AV_PKT_DATA_DISPLAYMATRIX, size)) memcpy(copy, m, size);
    }
    return {};
  }

  vor::Result<void> openAudio() {
    AVStream* is = ic_->streams[ai_];
    as_ = avformat_new_stream(oc_, nullptr);
    if (!as_) return fail("cannot make the audio stream");
    // AAC already suits MP4, so its packets are copied without loss. Returning here leaves ad_.p
    // null, the sign run goes by.
    if (is->codecpar->codec_id == AV_CODEC_ID_AAC) {
      avcodec_parameters_copy(as_->codecpar, is->codecpar);
      // The tag belongs to the source's container; 0 lets the MP4 muxer pick its own.
      as_->codecpar->codec_tag = 0;
      as_->time_base = is->time_base;
      return {};
    }
    const AVCodec* dec = avcodec_find_decoder(is->codecpar->codec_id);
    const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!dec || !enc) return fail("no audio codec");
    ad_.p = avcodec_alloc_context3(dec);
    avcodec_parameters_to_context(ad_.p, is->codecpar);
    ad_.p->pkt_timebase = is->time_base;
    int e = avcodec_open2(ad_.p, dec, nullptr);
    if (e < 0) return fail("cannot decode the audio", e);
    // Some sources give just a number of channels. The converter and the encoder need a real
    // layout, so the usual one for that number is taken, stereo for two.
    if (ad_.p->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&ad_.p->ch_layout, ad_.p->ch_layout.nb_channels);
    ae_.p = avcodec_alloc_context3(enc);
    ae_.p->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ae_.p->sample_rate = ad_.p->sample_rate;
    av_channel_layout_copy(&ae_.p->ch_layout, &ad_.p->ch_layout);
    ae_.p->bit_rate = 128000;
    ae_.p->time_base = AVRational{1, ae_.p->sample_rate};
    if (oc_->oformat->flags & AVFMT_GLOBALHEADER) ae_.p->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((e = avcodec_open2(ae_.p, enc, nullptr)) < 0) return fail("cannot encode the audio", e);
    avcodec_parameters_from_context(as_->codecpar, ae_.p);
    as_->time_base = ae_.p->time_base;
    e = swr_alloc_set_opts2(&swr_, &ae_.p->ch_layout, ae_.p->sample_fmt, ae_.p->sample_rate, &ad_.p->ch_layout,
                            ad_.p->sample_fmt, ad_.p->sample_rate, 0, nullptr);
    if (e < 0 || swr_init(swr_) < 0) return fail("cannot convert the audio", e);
    // The starting capacity is one encoder frame; the queue grows by itself when more is written.
    fifo_ = av_audio_fifo_alloc(ae_.p->sample_fmt, ae_.p->ch_layout.nb_channels, ae_.p->frame_size);
    if (!fifo_) return fail("out of memory");
    return {};
  }

  vor::Result<void> decodeVideo(AVPacket* pkt) {
    int e = avcodec_send_packet(vd_.p, pkt);
    if (e < 0 && e != AVERROR_EOF) return {};  // a broken packet: its pictures are lost, not the video
    Frame f;
    while ((e = avcodec_receive_frame(vd_.p, f.p)) >= 0) {
      auto ok = placeFrame(f.p);
      av_frame_unref(f.p);
      if (!ok) return ok;
    }
    if (e != AVERROR(EAGAIN) && e != AVERROR_EOF) return fail("cannot decode the video", e);
    return {};
  }

  // Constant frame rate: a picture takes the slot of its time; slots it skips repeat
  // the picture before, pictures landing on a slot already filled are dropped.
  vor::Result<void> placeFrame(AVFrame* in) {
    int64_t ts = in->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = in->pts;
    // A picture without a time takes the next free slot, right after the one before it.
    double t = ts == AV_NOPTS_VALUE ? static_cast<double>(next_) / r_.frameRate
                                    : (ts * av_q2d(ic_->streams[vi_]->time_base) - start_ / double(AV_TIME_BASE));
    // With 60 pictures a second going to 30, the times 0, 1/60, 2/60 and 3/60 give slots 0, 1, 1
    // and 2, so the third is dropped. Pictures from before the start count as slot 0.
    int64_t slot = std::max<int64_t>(0, std::llround(t * r_.frameRate));
    if (slot < next_) return {};
    // Size or pixel format can change in mid-stream, and a scaler fits just the one it was made
    // for.
    if (!sws_ || in->width != lastWidth_ || in->height != lastHeight_ || in->format != lastFormat_) {
      sws_freeContext(sws_);
      sws_ = sws_getContext(in->width, in->height, static_cast<AVPixelFormat>(in->format), width_, height_,
                            AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
      lastFormat_ = in->format;
      lastWidth_ = in->width;
      lastHeight_ = in->height;
      if (!sws_) return fail("cannot scale the video");
    }
    // A long gap is not filled picture by picture beyond ten seconds.
    if (scaled_.p->data[0] && slot - next_ > 10 * r_.frameRate) next_ = slot - 10 * r_.frameRate;
    while (scaled_.p->data[0] && next_ < slot) {
      if (auto ok = encodeScaled(); !ok) return ok;
    }
    // An empty buffer marks the first picture. Starting next_ at its slot means nothing is
    // repeated ahead of it.
    if (!scaled_.p->data[0]) {
      scaled_.p->format = AV_PIX_FMT_YUV420P;
      scaled_.p->width = width_;
      scaled_.p->height = height_;
      if (av_frame_get_buffer(scaled_.p, 0) < 0) return fail("out of memory");
      next_ = slot;
    }
    // The encoder may still hold a reference to the buffer from an earlier slot; drawing into it
    // directly would change a picture not yet encoded.
    if (av_frame_make_writable(scaled_.p) < 0) return fail("out of memory");
    sws_scale(sws_, in->data, in->linesize, 0, in->height, scaled_.p->data, scaled_.p->linesize);
    return encodeScaled();
  }

  vor::Result<void> encodeScaled() {
    scaled_.p->pts = next_++;
    // Leaves the choice of picture type to the encoder.
    scaled_.p->pict_type = AV_PICTURE_TYPE_NONE;
    return encodeVideo(scaled_.p);
  }

  vor::Result<void> encodeVideo(AVFrame* f) {
    int e = avcodec_send_frame(ve_.p, f);
    if (e < 0 && e != AVERROR_EOF) return fail("cannot encode the video", e);
    return drain(ve_.p, vs_);
  }

  // Takes out whatever packets the encoder has ready; one frame in may give none or several.
  // EAGAIN means it wants more input and EOF that the flush is complete, so both end the loop
  // normally.
  vor::Result<void> drain(AVCodecContext* enc, AVStream* st) {
    Packet pkt;
    int e;
    while ((e = avcodec_receive_packet(enc, pkt.p)) >= 0) {
      // The muxer may have changed the stream's clock when the header was written. With 1/15360,
      // slot 45 at 30 a second becomes 23040.
      av_packet_rescale_ts(pkt.p, enc->time_base, st->time_base);
      pkt.p->stream_index = st->index;
      if (st == vs_) ++written_;
      e = av_interleaved_write_frame(oc_, pkt.p);
      if (e < 0) return fail("cannot write the output", e);
    }
    if (e != AVERROR(EAGAIN) && e != AVERROR_EOF) return fail("cannot encode", e);
    return {};
  }

  vor::Result<void> copyAudio(AVPacket* pkt) {
    AVRational tb = ic_->streams[ai_]->time_base;
    // The start is in AV_TIME_BASE units and must be brought to the track's clock first: 500000 at
    // 1/48000 is 24000 ticks.
    int64_t offset = av_rescale_q(start_, AV_TIME_BASE_Q, tb);
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= offset;
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= offset;
    av_packet_rescale_ts(pkt, tb, as_->time_base);
    pkt->stream_index = as_->index;
    // The byte position refers to the source file and means nothing in the output.
    pkt->pos = -1;
    int e = av_interleaved_write_frame(oc_, pkt);
    if (e < 0) return fail("cannot write the output", e);
    return {};
  }

  vor::Result<void> decodeAudio(AVPacket* pkt) {
    int e = avcodec_send_packet(ad_.p, pkt);
    // A packet the decoder refuses is skipped, as for video, and the sound goes on with the next.
    if (e < 0 && e != AVERROR_EOF) return {};
    Frame f;
    while ((e = avcodec_receive_frame(ad_.p, f.p)) >= 0) {
      // An upper bound for what the conversion can give; swr_convert returns the true count, and
      // that is what goes into the queue.
      int outCount = swr_get_out_samples(swr_, f.p->nb_samples);
      uint8_t** buf = nullptr;
      if (av_samples_alloc_array_and_samples(&buf, nullptr, ae_.p->ch_layout.nb_channels, outCount,
                                             ae_.p->sample_fmt, 0) < 0) {
        return fail("out of memory");
      }
      int n = swr_convert(swr_, buf, outCount, const_cast<const uint8_t**>(f.p->extended_data), f.p->nb_samples);
      if (n > 0) av_audio_fifo_write(fifo_, reinterpret_cast<void**>(buf), n);
      // All channels share the block at buf[0], so it is freed first and the array of pointers
      // after it. The conversion's result is checked below, once nothing is left to free.
      av_freep(&buf[0]);
      av_freep(&buf);
      av_frame_unref(f.p);
      if (n < 0) return fail("cannot convert the audio", n);
      if (auto ok = drainFifo(false); !ok) return ok;
    }
    if (e != AVERROR(EAGAIN) && e != AVERROR_EOF) return fail("cannot decode the audio", e);
    return {};
  }

  // The encoder wants frames of a fixed size and accepts a shorter one at the end alone. With 2500
  // samples queued and frames of 1024, two go out and 452 wait until `all` is set.
  vor::Result<void> drainFifo(bool all) {
    const int frameSize = ae_.p->frame_size > 0 ? ae_.p->frame_size : 1024;
    while (av_audio_fifo_size(fifo_) >= frameSize || (all && av_audio_fifo_size(fifo_) > 0)) {
      Frame f;
      f.p->nb_samples = std::min(frameSize, av_audio_fifo_size(fifo_));
      f.p->format = ae_.p->sample_fmt;
      f.p->sample_rate = ae_.p->sample_rate;
      av_channel_layout_copy(&f.p->ch_layout, &ae_.p->ch_layout);
      if (av_frame_get_buffer(f.p, 0) < 0) return fail("out of memory");
      av_audio_fifo_read(fifo_, reinterpret_cast<void**>(f.p->data), f.p->nb_samples);
      // The clock is 1 / sample rate, so the count of samples sent so far is the frame's time: 0,
      // 1024, 2048.
      f.p->pts = audioSamples_;
      audioSamples_ += f.p->nb_samples;
      if (auto ok = encodeAudio(f.p); !ok) return ok;
    }
    return {};
  }

  vor::Result<void> encodeAudio(AVFrame* f) {
    int e = avcodec_send_frame(ae_.p, f);
    if (e < 0 && e != AVERROR_EOF) return fail("cannot encode the audio", e);
    return drain(ae_.p, as_);
  }

  // A reference, not a copy: the request must outlive this object, as it does in transcode.
  const QXVideoInfoModel::Request& r_;
  std::unique_ptr<vor::media::MediaInput> in_;
  AVFormatContext* ic_ = nullptr;
  AVFormatContext* oc_ = nullptr;
  int vi_ = -1, ai_ = -1;
  int64_t start_ = 0;
  int width_ = 0, height_ = 0;
  CodecCtx vd_, ve_, ad_, ae_;
  // Both streams belong to oc_ and are freed with it.
  AVStream* vs_ = nullptr;
  AVStream* as_ = nullptr;
  SwsContext* sws_ = nullptr;
  int lastFormat_ = -1, lastWidth_ = 0, lastHeight_ = 0;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  Frame scaled_;
  // The first slot not yet filled. It rises with each picture encoded, which keeps the encoder's
  // timestamps strictly increasing.
  int64_t next_ = 0;
  int64_t audioSamples_ = 0;
  int64_t written_ = 0;
  std::optional<vor::SandboxWriter> writer_;
  // Declared after writer_, which it writes through, so that it is also destroyed first.
  std::unique_ptr<vor::media::SandboxOutput> output_;
};

}  // namespace

vor::Result<void> QXVideoInfoModel::transcode(const Request& request) {
  Transcoder t(request);
  auto ok = t.run();
  // A write the door refused (the disk budget) is said as such, whichever step met it.
  if (!ok && t.doorFailure()) return *t.doorFailure();
  return ok;
}

// The size as stored, without any rotation applied; 0 x 0 when the probe fails or there is no
// video.
CGSize QXVideoInfoModel::naturalSize(const std::string& path) {
  VOR_CHECK_OFF_MAIN_THREAD("a video's probe");
  auto info = vor::media::probeMediaInfo(path);
  if (!info || !info->hasVideo) return {0, 0};
  return {static_cast<double>(info->width), static_cast<double>(info->height)};
}

// An empty function brings the real transcoder back.
void QXVideoInfoModel::setCompressorForTesting(std::function<std::optional<vor::Json>(const Request&)> compressor) {
  std::lock_guard g(gCompressorMutex);
  gCompressor = std::move(compressor);
}

void QXVideoInfoModel::compressVideoWithVideoUrl(const std::string& videoUrl, const std::string& outputPath,
                                                 int64_t bitRate, int64_t frameRate, double width, double height,
                                                 Completion compressComplete) {
  compress(Request{videoUrl, outputPath, bitRate, frameRate, width, height, nullptr},
           [done = std::move(compressComplete)](vor::Result<vor::Json> r) {
             // The caller learns just that it failed; the reason is in the log line compressNow
             // writes.
             if (done) done(r ? std::optional<vor::Json>(std::move(r.value())) : std::nullopt);
           });
}

void QXVideoInfoModel::compress(Request r, std::function<void(vor::Result<vor::Json>)> done) {
  // The request moves into the task, so it lives until the work is done. `done` is called on the
  // queue's thread, not the caller's.
  vor::globalQueue().async([r = std::move(r), done = std::move(done)] {
    auto result = compressNow(r);
    if (done) done(std::move(result));
  });
}

vor::Result<vor::Json> QXVideoInfoModel::compressNow(const Request& r) {
  std::function<std::optional<vor::Json>(const Request&)> stand;
  {
    std::lock_guard g(gCompressorMutex);
    stand = gCompressor;
  }
  if (stand) {
    if (std::optional<vor::Json> out = stand(r)) return std::move(*out);
    return vor::Error{-1, "the compression failed"};
  }
  auto ok = transcode(r);
  if (!ok) {
    // Asked again here just to word the log; a cut and a failure are cleaned up the same way.
    bool cut = r.interrupted && r.interrupted();
    LMRLOG::NSLog("video compression of " + r.videoUrl + (cut ? " was cut; what it wrote is removed" : " failed: " + ok.error().message));
    // The output's reserved name goes too: nothing of a failed compression stays.
    (void)vor::SandboxFolder::removePath(r.outputPath);
    return ok.error();
  }
  std::error_code ec;
  auto size = std::filesystem::file_size(r.outputPath, ec);
  // A size that cannot be read is given as 0 and does not turn a finished compression into a
  // failure.
  return vor::Json{{"tempFilePath", r.outputPath}, {"size", ec ? 0 : size}};
}
