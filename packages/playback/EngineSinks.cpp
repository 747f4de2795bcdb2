// The sinks: a null audio device that plays in real time (and drives the audio
// clock), and the video presenter.
#include <algorithm>
#include <cstdlib>

#include "packages/playback/EngineInternal.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace vor::playback {
namespace {

using std::chrono::duration;
using std::chrono::milliseconds;

// The null device takes samples in periods of this length.
constexpr milliseconds kAudioPeriod{10};

}  // namespace

// Plays out up to `wanted` frames from the front of the queue and returns how many it took. Only
// whole frames count: with 441.7 wanted it takes 441, and the caller keeps the other 0.7 owed. It
// stops at an end marker or a chunk of another serial and leaves both for audioSinkMain.
size_t Engine::consumeAudioLocked(double wanted) {
  size_t total = 0;
  double lastPts = kNaN;
  const double gain = volume_ * config_.volumeGain256 / 256.0;
  int peak = static_cast<int>(audioPeak_ * 32768.0);
  while (static_cast<double>(total) + 1 <= wanted && !chunks_.empty()) {
    AudioChunk& c = chunks_.front();
    if (c.end || c.serial != serial_) break;
    size_t take = std::min(c.frames - c.offset, static_cast<size_t>(wanted - static_cast<double>(total)));
    int16_t* p = c.pcm.data() + c.offset * outChannels_;
    for (size_t i = 0, n = take * outChannels_; i < n; ++i) {
      int v = static_cast<int>(p[i] * gain);
      // A gain above 1 can leave the 16-bit range: 20000 at gain 2 gives 40000, held to 32767.
      v = std::clamp(v, -32768, 32767);
      p[i] = static_cast<int16_t>(v);
      peak = std::max(peak, std::abs(v));
    }
    c.offset += take;
    total += take;
    // The media time at the end of what was taken, read before the chunk is popped: pts 10 with
    // 480 frames played at 48000 Hz gives 10.01.
    lastPts = c.pts + static_cast<double>(c.offset) / outRate_;
    if (c.offset >= c.frames) {
      chunks_.pop_front();
      audio_->decodeCv.notify_all();
    }
  }
  audioPeak_ = std::min(1.0, peak / 32768.0);
  // With nothing taken, `lastPts` is still NaN and the clock must keep its value.
  if (total > 0) {
    const double now = nowSeconds();
    audioClock_.setPaused(false, now);
    audioClock_.set(lastPts, serial_, now);
    testCv_.notify_all();
  }
  return total;
}

// `owed` counts the frames that real time has called for and that have not been played yet. The
// lock is released only in the waits, so the queue and the clocks change together.
void Engine::audioSinkMain() {
  Lock lk(mu_);
  double owed = 0;
  double last = nowSeconds();
  while (!abort_) {
    while (!chunks_.empty() && chunks_.front().serial != serial_) {
      chunks_.pop_front();
      audio_->decodeCv.notify_all();
    }
    if (!chunks_.empty() && chunks_.front().end && !audio_->finished) {
      // Audio has played out: the external clock carries on from where it stopped.
      chunks_.pop_front();
      audio_->finished = true;
      const double now = nowSeconds();
      // If no audio of this serial was played, the clock still belongs to an older one and the
      // fallback position is used.
      double at = audioClock_.serial() == serial_ ? audioClock_.get(now) : posFallback_;
      externalClock_.set(std::isfinite(at) ? at : posFallback_, serial_, now);
      syncClocksLocked();
      updateLocked();
      continue;
    }
    if (audio_->finished || holdLocked()) {
      audioClock_.setPaused(true, nowSeconds());
      audioSinkCv_.wait(lk);
      // Time spent waiting must not be owed, or resuming would begin with a burst.
      owed = 0;
      last = nowSeconds();
      continue;
    }
    const double now = nowSeconds();
    if (freeRunning_) {
      owed = 1e12;
    } else {
      // At 48000 Hz and rate 2, 10 ms adds 960 frames. A late wake-up can owe at most a quarter
      // second, here 12000 frames.
      owed += (now - last) * outRate_ * rate_;
      owed = std::min(owed, outRate_ * 0.25);
    }
    last = now;
    owed -= static_cast<double>(consumeAudioLocked(owed));
    if (owed >= 1 && chunks_.empty()) {
      // An empty queue is an underrun only if no packets wait and the input has not ended;
      // otherwise the decoder is just behind or the end is near.
      if (!audio_->endQueued && audio_->packets.empty() && !eof_) underrunLocked();
      if (audioClock_.serial() == serial_) audioClock_.setPaused(true, now);
      if (freeRunning_) {
        owed = 0;
        audioSinkCv_.wait(lk);
        continue;
      }
    }
    if (freeRunning_) {
      owed = 0;
      continue;
    }
    audioSinkCv_.wait_for(lk, kAudioPeriod);
  }
}

void Engine::videoSinkMain() {
  Lock lk(mu_);
  while (!abort_) {
    while (!pictures_.empty() && pictures_.front().serial != serial_) {
      av_frame_free(&pictures_.front().frame);
      pictures_.pop_front();
      video_->decodeCv.notify_all();
    }
    if (video_->finished) {
      videoSinkCv_.wait(lk);
      continue;
    }
    if (pictures_.empty()) {
      if (firstPresented_ && !holdLocked() && !video_->endQueued && video_->packets.empty() && !eof_)
        underrunLocked();
      videoSinkCv_.wait(lk);
      continue;
    }
    DecodedPicture& head = pictures_.front();
    if (!head.frame) {
      pictures_.pop_front();
      video_->finished = true;
      updateLocked();
      continue;
    }
    // The first picture after opening or seeking shows at once, even when paused.
    if (firstPresented_) {
      if (holdLocked()) {
        videoSinkCv_.wait(lk);
        continue;
      }
      if (!freeRunning_) {
        const double now = nowSeconds();
        const Clock& master = audioIsMasterLocked() ? audioClock_ : externalClock_;
        const double clock = master.serial() == serial_ ? master.get(now) : kNaN;
        if (!std::isfinite(clock)) {
          // The audio device has not started on this serial yet.
          videoSinkCv_.wait_for(lk, kAudioPeriod);
          continue;
        }
        // Real seconds to wait: a picture 0.2 s ahead at rate 2 is due in 0.1 s. The floor keeps
        // rate 0 from dividing by zero.
        const double delay = (head.pts - clock) / std::max(rate_, 1e-3);
        if (delay > 0.001) {
          videoSinkCv_.wait_for(lk, duration<double>(std::min(delay, 0.05)));
          continue;
        }
        if (pictures_.size() > 1) {
          const DecodedPicture& next = pictures_[1];
          // Drops the head when its successor is due too: at clock 1.10, pictures at 1.04 and 1.08
          // lose the first. Without a successor the late picture is still shown.
          if (next.frame && next.serial == serial_ && next.pts <= clock) {
            av_frame_free(&head.frame);
            pictures_.pop_front();
            ++stats_.droppedFrames;
            video_->decodeCv.notify_all();
            continue;
          }
        }
      }
    }
    // The copy takes over the frame pointer, since `head` dangles after the pop and the queue can
    // change once the lock is released.
    DecodedPicture picture = head;
    pictures_.pop_front();
    video_->decodeCv.notify_all();
    lk.unlock();
    VideoFramePtr shown = convert(picture.frame, picture.pts, picture.serial);
    av_frame_free(&picture.frame);
    lk.lock();
    // The serial may have moved on while the lock was released; such a picture is dropped.
    if (!shown || abort_ || picture.serial != serial_) continue;
    if (presenter_) {
      lk.unlock();
      presenter_(shown);
      lk.lock();
      if (abort_ || picture.serial != serial_) continue;
    }
    if (!firstPresented_) {
      firstPresented_ = true;
      stats_.firstPresentedPtsOfSerial = picture.pts;
      // Without audio as master, the first picture starts the clock. Until it carries this serial,
      // later pictures would only wait.
      if (!audioIsMasterLocked() && externalClock_.serial() != serial_) {
        externalClock_.set(picture.pts, serial_, nowSeconds());
        syncClocksLocked();
      }
    }
    ++stats_.presentedFrames;
    stats_.lastPresentedPts = picture.pts;
    updateLocked();
    testCv_.notify_all();
  }
}

VideoFramePtr Engine::convert(AVFrame* src, double pts, int serial) {
  const int w = src->width, h = src->height;
  if (w <= 0 || h <= 0) return nullptr;
  // The scaler is kept between pictures and rebuilt when size or format changes. A failed build
  // leaves it null, so the next picture tries again.
  if (!sws_ || w != swsWidth_ || h != swsHeight_ || src->format != swsFormat_) {
    sws_freeContext(sws_);
    sws_ = sws_alloc_context();
    if (!sws_) return nullptr;
    av_opt_set_int(sws_, "srcw", w, 0);
    av_opt_set_int(sws_, "srch", h, 0);
    av_opt_set_int(sws_, "src_format", src->format, 0);
    av_opt_set_int(sws_, "dstw", w, 0);
    av_opt_set_int(sws_, "dsth", h, 0);
    av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_BGRA, 0);
    av_opt_set_int(sws_, "sws_flags", SWS_BICUBIC, 0);
    // Set after the defaults so that they can override them, and before the init that reads them.
    for (auto& [k, v] : config_.sws)
      if (av_opt_set(sws_, k.c_str(), v.c_str(), 0) < 0) report("scaler option " + k + " not used");
    if (sws_init_context(sws_, nullptr, nullptr) < 0) {
      sws_freeContext(sws_);
      sws_ = nullptr;
      return nullptr;
    }
    swsWidth_ = w;
    swsHeight_ = h;
    swsFormat_ = src->format;
  }
  const int size = av_image_get_buffer_size(AV_PIX_FMT_BGRA, w, h, 64);
  if (!pool_ || poolSize_ != size) {
    // Buffers still held by earlier frames stay valid; the old pool goes away when the last one is
    // returned.
    av_buffer_pool_uninit(&pool_);
    pool_ = av_buffer_pool_init(static_cast<size_t>(size), nullptr);
    poolSize_ = size;
  }
  AVFrame* dst = av_frame_alloc();
  dst->format = AV_PIX_FMT_BGRA;
  dst->width = w;
  dst->height = h;
  dst->buf[0] = av_buffer_pool_get(pool_);
  if (!dst->buf[0]) {
    av_frame_free(&dst);
    return nullptr;
  }
  // The alignment must match the one used for the size: at width 100 a row of 400 bytes takes 448.
  av_image_fill_arrays(dst->data, dst->linesize, dst->buf[0]->data, AV_PIX_FMT_BGRA, w, h, 64);
  sws_scale(sws_, src->data, src->linesize, 0, h, dst->data, dst->linesize);
  return std::make_shared<VideoFrame>(dst, pts, serial);
}

}  // namespace vor::playback
