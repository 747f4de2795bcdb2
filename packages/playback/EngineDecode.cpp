// The decode threads: packets of the current serial in, pictures or PCM chunks out.
#include <algorithm>

#include "packages/playback/EngineInternal.h"

namespace vor::playback {
namespace {

// Decoding gives up on a stream that has produced nothing after this many errors.
constexpr int64_t kMaxErrorsWithoutFrames = 64;

}  // namespace

// Runs as the thread body for one stream. The lock is held while taking a packet and reading
// shared state, then released for decoding; the deliver methods take it again for themselves and
// return with it released.
void Engine::decodeMain(Stream& s) {
  AVFrame* frame = av_frame_alloc();
  Lock lk(mu_);
  while (!abort_) {
    PacketQueue::Entry e;
    if (!s.packets.pop(e, s.timeBase)) {
      s.decodeCv.wait(lk);
      continue;
    }
    stateCv_.notify_all();  // room for the demuxer
    // A seek has changed the serial since this packet was queued, so it is dropped before the
    // decoder sees it.
    if (e.serial != serial_) {
      av_packet_free(&e.packet);
      continue;
    }
    const int serial = e.serial;
    // NaN stands for "no accurate target"; the deliver methods test it with isfinite. These copies
    // are made under the lock because a seek may change the members during decoding.
    const double target = accurateSerial_ == serial ? accurateTarget_ : kNaN;
    const bool reset = s.decoderSerial != serial;
    const double start = startTime_;
    s.decoderSerial = serial;
    lk.unlock();

    // The first packet of a new serial clears reference frames and the running timestamp left from
    // the old position.
    if (reset) {
      avcodec_flush_buffers(s.codec);
      s.nextPts = kNaN;
    }
    // A null packet marks the end of the stream. Sending it puts the decoder into draining, so the
    // loop below also gets the frames it was holding back.
    const bool end = e.packet == nullptr;
    int ret = avcodec_send_packet(s.codec, e.packet);
    av_packet_free(&e.packet);
    if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) ++s.errors;
    // One packet may yield no frame or several, so this reads until the decoder reports that it
    // needs input or is finished.
    while (!abort_) {
      ret = avcodec_receive_frame(s.codec, frame);
      if (ret < 0) break;
      ++s.frames;
      // Moves the timestamp to the media's own start: with a time base of 1/90000 and a start of
      // 1.4 s, 216000 becomes 2.4 - 1.4 = 1.0 s. A frame without a timestamp continues from the
      // previous one's end.
      double pts = frame->best_effort_timestamp != AV_NOPTS_VALUE
                       ? frame->best_effort_timestamp * s.timeBase - start
                       : s.nextPts;
      if (!std::isfinite(pts)) pts = 0;
      bool more = s.isVideo ? deliverVideo(lk, s, frame, serial, target, pts)
                            : deliverAudio(lk, s, frame, serial, target, pts);
      av_frame_unref(frame);
      if (!more) break;
    }
    // A drained decoder refuses further packets until it is flushed.
    if (end) avcodec_flush_buffers(s.codec);  // ready for packets after a later seek

    lk.lock();
    // The end marker goes in behind the last real frame, without waiting for room. If a seek came
    // in meanwhile, it would wrongly end the new position, hence the serial check.
    if (end && serial == serial_) {
      if (s.isVideo)
        pictures_.push_back({nullptr, 0, 0, serial});
      else
        chunks_.push_back({{}, 0, 0, 0, serial, true});
      s.gotFrame = true;
      (s.isVideo ? videoSinkCv_ : audioSinkCv_).notify_all();
      updateLocked();
    }
    // Only a stream without a single decoded frame fails here, at its 65th error; later damage in
    // a working stream is tolerated.
    if (s.frames == 0 && s.errors > kMaxErrorsWithoutFrames)
      failLocked(std::string("cannot decode ") + avcodec_get_name(s.codec->codec_id));
  }
  av_frame_free(&frame);
}

// Waits for room in a frame queue; false when the frame is no longer wanted.
template <class Queue>
static bool waitForRoom(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                        const Queue& q, size_t limit, const std::atomic<bool>& abort,
                        const int& currentSerial, int serial) {
  // The serial is passed by reference so that each wake-up sees its current value; a copy would
  // miss a seek and keep waiting on a full queue.
  cv.wait(lk, [&] { return abort || currentSerial != serial || q.size() < limit; });
  return !abort && currentSerial == serial;
}

bool Engine::deliverVideo(Lock& lk, Stream& s, AVFrame* frame, int serial, double target, double pts) {
  double duration = frame->pkt_duration > 0 ? frame->pkt_duration * s.timeBase : s.frameDuration;
  // Updated before the early return, so skipped pictures still advance the fallback timestamp.
  s.nextPts = pts + duration;
  // Accurate seeking: only the picture on screen at the target and those after it.
  if (std::isfinite(target) && pts + duration <= target + 1e-6) return true;
  AVFrame* kept = av_frame_alloc();
  // Takes over the frame's buffers without copying pixels and leaves the caller's frame blank for
  // reuse. The queue owns the kept frame once pushed; otherwise it is freed below.
  av_frame_move_ref(kept, frame);
  lk.lock();
  bool wanted = waitForRoom(lk, s.decodeCv, pictures_, kPictureQueueSize, abort_, serial_, serial);
  if (wanted) {
    pictures_.push_back({kept, pts, duration, serial});
    s.gotFrame = true;
    videoSinkCv_.notify_all();
    updateLocked();
  }
  lk.unlock();
  if (!wanted) av_frame_free(&kept);
  return wanted;
}

bool Engine::deliverAudio(Lock& lk, Stream& s, AVFrame* frame, int serial, double target, double pts) {
  const int rate = outRate_, channels = outChannels_;
  const AVSampleFormat fmt = static_cast<AVSampleFormat>(frame->format);
  AVChannelLayout in{};
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&in, frame->ch_layout.nb_channels);
  else
    av_channel_layout_copy(&in, &frame->ch_layout);
  // The resampler is kept between frames and rebuilt only when the input rate, format or layout
  // changes, which can happen mid-stream.
  if (!s.swr || s.swrRate != frame->sample_rate || s.swrFormat != fmt ||
      av_channel_layout_compare(&s.swrLayout, &in) != 0) {
    swr_free(&s.swr);
    AVChannelLayout out{};
    av_channel_layout_default(&out, channels);
    int ret = swr_alloc_set_opts2(&s.swr, &out, AV_SAMPLE_FMT_S16, rate, &in, fmt,
                                  frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&out);
    if (ret < 0 || swr_init(s.swr) < 0) {
      swr_free(&s.swr);
      av_channel_layout_uninit(&in);
      ++s.errors;
      // True means "carry on": this frame is lost, but the stream goes on with the next.
      return true;
    }
    s.swrRate = frame->sample_rate;
    s.swrFormat = fmt;
    av_channel_layout_uninit(&s.swrLayout);
    av_channel_layout_copy(&s.swrLayout, &in);
  }
  av_channel_layout_uninit(&in);

  AudioChunk chunk;
  chunk.serial = serial;
  chunk.pts = pts;
  // This is an upper bound that includes samples held in the resampler; the buffer is cut to the
  // real count after conversion.
  int capacity = swr_get_out_samples(s.swr, frame->nb_samples);
  chunk.pcm.resize(static_cast<size_t>(std::max(capacity, 0)) * channels);
  uint8_t* out = reinterpret_cast<uint8_t*>(chunk.pcm.data());
  int n = swr_convert(s.swr, &out, capacity, const_cast<const uint8_t**>(frame->extended_data),
                      frame->nb_samples);
  if (n <= 0) return true;
  chunk.frames = static_cast<size_t>(n);
  chunk.pcm.resize(chunk.frames * channels);
  s.nextPts = pts + static_cast<double>(frame->nb_samples) / frame->sample_rate;
  if (std::isfinite(target)) {
    double end = pts + static_cast<double>(chunk.frames) / rate;
    if (end <= target) return true;
    if (pts < target) {
      // Skips the part before the target: at 48000 Hz with target 10 and pts 9.984375, 0.015625 s
      // gives 750 samples. They stay in the buffer, and the offset steps over them.
      size_t skip = std::min(chunk.frames, static_cast<size_t>((target - pts) * rate));
      chunk.offset = skip;
      chunk.pts = pts;
    }
  }
  lk.lock();
  bool wanted = waitForRoom(lk, s.decodeCv, chunks_, kAudioQueueSize, abort_, serial_, serial);
  if (wanted) {
    chunks_.push_back(std::move(chunk));
    s.gotFrame = true;
    audioSinkCv_.notify_all();
    updateLocked();
  }
  lk.unlock();
  return wanted;
}

}  // namespace vor::playback
