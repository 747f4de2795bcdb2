/*
 * A loader thread decodes ahead of the playhead only to learn how far the sound reaches, and
 * records that in the engine. It then posts a refresh to the main loop, which copies the engine's
 * state, moves the playhead and fires the observers whose values changed. In the other direction
 * the main thread hands over the playhead and seek targets and wakes the loader. Rate changes,
 * seeks and the ticker end in the same refresh, so state changes are published in one place and
 * one order.
 */
#include "platform/media/AVPlayerItem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MediaInput.h"

RT_DEFINE(AVPlayerItem, rt::Object)

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Seconds between refreshes while the playhead moves.
constexpr double kTick = 0.05;

// A network read's time-out set by tests; 0: the input layer's own.
std::atomic<int64_t> gNetworkTimeoutUs{0};

double nowSeconds() {
  return std::chrono::duration<double>(vor::RunLoop::main().now().time_since_epoch()).count();
}

// The platform's codes where it has one for the cause.
rt::Ref<NSError> mediaError(int err, bool network, const std::string& why) {
  vor::Json info = {{NSLocalizedDescriptionKey, why}};
  const bool http = err == AVERROR_HTTP_BAD_REQUEST || err == AVERROR_HTTP_UNAUTHORIZED ||
                    err == AVERROR_HTTP_FORBIDDEN || err == AVERROR_HTTP_NOT_FOUND || err == AVERROR_HTTP_OTHER_4XX ||
                    err == AVERROR_HTTP_SERVER_ERROR;
  // Only a network source gets URL error codes: an EIO from a file falls through to the last
  // return and keeps its FFmpeg code.
  if (network) {
    if (http) return NSError::errorWithDomain(NSURLErrorDomain, -1011, info);  // bad server response
    if (err == AVERROR(ECONNREFUSED) || err == AVERROR(EHOSTUNREACH) || err == AVERROR(ENETUNREACH))
      return NSError::errorWithDomain(NSURLErrorDomain, -1004, info);  // cannot connect
    if (err == AVERROR(ETIMEDOUT)) return NSError::errorWithDomain(NSURLErrorDomain, -1001, info);
    if (err == AVERROR(ECONNRESET) || err == AVERROR(EIO) || err == AVERROR(EPIPE))
      return NSError::errorWithDomain(NSURLErrorDomain, -1005, info);  // connection lost
  }
  if (err == AVERROR_INVALIDDATA || err == AVERROR_STREAM_NOT_FOUND)
    return NSError::errorWithDomain(AVFoundationMediaErrorDomain, -11828, info);  // format not recognised
  if (err == AVERROR_DECODER_NOT_FOUND) return NSError::errorWithDomain(AVFoundationMediaErrorDomain, -11833, info);
  return NSError::errorWithDomain(NSOSStatusErrorDomain, err, info);
}

}  // namespace

// What the loader thread and the main thread share; everything under `m`.
struct AVPlayerItem::Engine {
  std::mutex m;
  std::condition_variable cv;
  // Atomic because the input layer's interrupt check reads it without taking the lock.
  std::atomic<bool> stop{false};
  std::atomic<bool> posted{false};
  std::thread thread;
  // loader → main
  bool opened = false, eof = false;
  rt::Ref<NSError> failure;
  double duration = kNaN;
  // Seconds on the item's own time line, which begins at 0 whatever the container's first
  // timestamp is.
  double rangeStart = 0, bufferedEnd = 0;
  // main → loader
  double playhead = 0;
  // Negative when no seek waits; the loader resets it on taking the target.
  double seekTo = -1;

  void run(std::string url, rt::WeakRef<AVPlayerItem> item);
  void post(const rt::WeakRef<AVPlayerItem>& item) {
    // At most one refresh is queued, however many packets arrive meanwhile. The flag is cleared
    // before the refresh reads the state, so a change during that refresh queues another.
    if (posted.exchange(true)) return;
    vor::RunLoop::main().post([this, item] {
      // The item owns the engine: alive while the item is.
      rt::Ref<AVPlayerItem> self = item.lock();
      if (!self) return;
      posted = false;
      self->refresh();
    });
  }
};

void AVPlayerItem::Engine::run(std::string url, rt::WeakRef<AVPlayerItem> item) {
  vor::media::MediaSource source = vor::media::classifySource(url);
  const bool network = !source.isFile();
  auto failWith = [&](rt::Ref<NSError> error) {
    {
      std::lock_guard g(m);
      failure = std::move(error);
    }
    post(item);
  };
  vor::media::InputOptions options;
  // Lets a blocked open or read give up once the item is going, so that the destructor's join need
  // not wait for the network.
  options.interrupted = [this] { return stop.load(); };
  if (int64_t us = gNetworkTimeoutUs.load(); us > 0) options.ioTimeout = std::chrono::microseconds(us);
  auto opened_ = vor::media::MediaInput::open(source, options);
  if (stop) return;
  if (!opened_.ok()) {
    // A source probed as a format outside the input layer's demuxers is refused with
    // EINVAL: a format this player does not play.
    int code = opened_.error().code == AVERROR(EINVAL) ? AVERROR_INVALIDDATA : opened_.error().code;
    return failWith(mediaError(code, network, opened_.error().message));
  }
  std::unique_ptr<vor::media::MediaInput> input = std::move(opened_.value());
  AVFormatContext* ctx = input->context();
  int index = input->bestStream(AVMEDIA_TYPE_AUDIO);
  if (index < 0) return failWith(mediaError(AVERROR_STREAM_NOT_FOUND, network, "no audio stream"));
  AVStream* stream = ctx->streams[index];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return failWith(mediaError(AVERROR_DECODER_NOT_FOUND, network, "no decoder for the audio stream"));
  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> dec(avcodec_alloc_context3(codec), [](AVCodecContext* c) {
    avcodec_free_context(&c);
  });
  if (!dec || avcodec_parameters_to_context(dec.get(), stream->codecpar) < 0 || avcodec_open2(dec.get(), codec, nullptr) < 0)
    return failWith(mediaError(AVERROR_DECODER_NOT_FOUND, network, "the audio decoder does not open"));

  const double tb = av_q2d(stream->time_base);
  // Subtracted from frame times: with a start of 1.5, a frame stamped 1.5 lies at 0.
  const double origin = input->startTime();
  {
    std::lock_guard g(m);
    double d = input->duration();
    duration = d > 0 && !source.isLive() ? d : kNaN;
  }

  std::unique_ptr<AVPacket, void (*)(AVPacket*)> pkt(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
  std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
  long frames = 0, broken = 0;
  double end = 0;
  while (!stop) {
    {
      std::unique_lock l(m);
      // Sleeps while enough is buffered: with the playhead at 10 and the end at 40 the difference
      // is 30, not below the cap, so reading resumes only when the playhead moves on. After the
      // end of the file only a seek or the stop wakes it.
      cv.wait(l, [&] { return stop || seekTo >= 0 || (!eof && bufferedEnd - playhead < kBufferCap); });
      if (stop) break;
      if (seekTo >= 0) {
        double to = seekTo;
        seekTo = -1;
        l.unlock();
        // The target is also the upper bound, so the input lands at or before it. For example,
        // 12.5 with an origin of 0.5 becomes 13000000 in FFmpeg's microsecond base.
        int64_t ts = static_cast<int64_t>((to + origin) * AV_TIME_BASE);
        input->seek(INT64_MIN, ts, ts, 0);
        // Drops what the decoder holds from the old position, and lets it take packets again after
        // it was drained at the end of the file.
        avcodec_flush_buffers(dec.get());
        // Frames decoded from before the target then cannot pull the end below it.
        end = to;
        continue;
      }
    }
    int r = input->read(pkt.get());
    // A read broken off by the stop would otherwise be taken for a lost connection.
    if (stop) break;
    if (r < 0) {
      // A demuxer may report a plain end of file when the transfer broke, so the I/O context's own
      // error is looked at too.
      bool cut = r != AVERROR_EOF || (ctx->pb && ctx->pb->error < 0 && ctx->pb->error != AVERROR_EOF);
      if (cut) return failWith(mediaError(r != AVERROR_EOF ? r : ctx->pb->error, network, vor::media::avErrorText(r)));
      // An empty packet drains the decoder, so a very short source whose frames come out only now
      // is not taken for one without audio.
      avcodec_send_packet(dec.get(), nullptr);
      while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) ++frames;
      if (frames == 0) return failWith(mediaError(AVERROR_INVALIDDATA, network, "no audio could be decoded"));
      {
        std::lock_guard g(m);
        eof = true;
        opened = true;
      }
      post(item);
      // The thread stays for later seeks and waits at the top of the loop.
      continue;
    }
    if (pkt->stream_index != index) {
      av_packet_unref(pkt.get());
      continue;
    }
    // A bad packet alone is tolerated; it counts only as long as no frame has ever been decoded.
    if (avcodec_send_packet(dec.get(), pkt.get()) < 0) ++broken;
    av_packet_unref(pkt.get());
    while (avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      ++frames;
      // For example, 1152 samples at 48000 Hz last 0.024 seconds. A frame without a timestamp is
      // placed at the end of the one before.
      double length = frame->sample_rate > 0 ? static_cast<double>(frame->nb_samples) / frame->sample_rate : 0;
      double at = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp * tb - origin : end;
      end = std::max(end, at + length);
      av_frame_unref(frame.get());
    }
    // A stream that is all broken data never gets a frame: not a source of sound.
    if (frames == 0 && broken > 32) return failWith(mediaError(AVERROR_INVALIDDATA, network, "the audio is broken"));
    {
      std::lock_guard g(m);
      // A seek requested during this read has already reset the range. After a seek back to 5, an
      // old end of 50 would claim 45 seconds that were not read from there.
      if (seekTo < 0) bufferedEnd = std::max(bufferedEnd, end);
      // Ready once there is sound to play, as the platform's items are (an encoder's
      // leading frames may end before the presentation starts).
      if (bufferedEnd > rangeStart) opened = true;
    }
    post(item);
  }
}

rt::Ref<AVPlayerItem> AVPlayerItem::playerItemWithURL(const std::string& url) {
  if (vor::media::classifySource(url).kind == vor::media::SourceKind::Unsupported) return nullptr;
  auto item = rt::make<AVPlayerItem>();
  item->url_ = url;
  return item;
}

AVPlayerItem::AVPlayerItem() : engine_(std::make_shared<Engine>()) {}

AVPlayerItem::~AVPlayerItem() {
  if (ticker_) vor::RunLoop::main().cancel(ticker_);
  {
    // Under the lock: set between the loader's look at its wait's condition and its
    // sleep, the stop and its wake-up would be missed, and the join would never return.
    std::lock_guard g(engine_->m);
    engine_->stop = true;
  }
  // Notified and joined after the lock is released, since the loader needs the lock to leave its
  // wait.
  engine_->cv.notify_all();
  if (engine_->thread.joinable()) engine_->thread.join();
}

void AVPlayerItem::startLoading() {
  // A thread that has finished stays joinable until the destructor, so an item loads once: making
  // it current again neither restarts it nor retries a failure.
  if (engine_->thread.joinable() || url_.empty()) return;
  vor::media::initFFmpeg();
  Engine* e = engine_.get();
  // The plain engine pointer holds because the destructor joins before the engine is released. The
  // item is passed weakly, as a strong reference would keep it alive for as long as its loader
  // runs.
  engine_->thread = std::thread([e, url = url_, weak = rt::WeakRef<AVPlayerItem>(this)] { e->run(url, weak); });
}

void AVPlayerItem::setNetworkTimeoutForTesting(std::chrono::microseconds timeout) {
  gNetworkTimeoutUs = timeout.count();
}

bool AVPlayerItem::loadFinishedForTesting() const {
  std::lock_guard g(engine_->m);
  return engine_->eof || engine_->failure;
}

double AVPlayerItem::currentTime() const {
  if (!moving_) return basePos_;
  double pos = basePos_ + rate_ * (nowSeconds() - baseTime_);
  std::lock_guard g(engine_->m);
  // Limited by the buffer, and never behind the base: from 10 at rate 1, four seconds later with
  // 12 buffered, the result is 12.
  return std::max(basePos_, std::min(pos, engine_->bufferedEnd));
}

std::vector<AVTimeRange> AVPlayerItem::loadedTimeRanges() const {
  if (status_ != AVPlayerItemStatusReadyToPlay || published_.duration <= 0) return {};
  return {published_};
}

void AVPlayerItem::addObserver(const void* observer, const std::string& keyPath, Observer fn) {
  watches_.push_back({observer, keyPath, std::move(fn)});
}

void AVPlayerItem::removeObserver(const void* observer, const std::string& keyPath) {
  std::erase_if(watches_, [&](const Watch& w) { return w.observer == observer && w.keyPath == keyPath; });
}

void AVPlayerItem::fire(const std::string& keyPath, const vor::Json& value) {
  // A handler may remove observers (or drop the item's last owner elsewhere): walk a copy.
  rt::Ref<AVPlayerItem> keep(this);
  std::vector<Watch> watches = watches_;
  for (const Watch& w : watches) {
    // An observer removed by an earlier handler of this round is no longer called, though the copy
    // still lists it.
    bool still = std::any_of(watches_.begin(), watches_.end(),
                             [&](const Watch& x) { return x.observer == w.observer && x.keyPath == w.keyPath; });
    if (w.keyPath == keyPath && still) w.fn(keyPath, value);
  }
}

void AVPlayerItem::rebase() {
  // Turns the time played so far into the new base, which must happen before the rate changes.
  // From 10 at rate 1 for three seconds the base becomes 13; switching to rate 2 without this
  // would give 16.
  basePos_ = currentTime();
  baseTime_ = nowSeconds();
}

void AVPlayerItem::setRate(double rate) {
  rebase();
  rate_ = rate;
  refresh();
}

void AVPlayerItem::seekToTime(double seconds, std::function<void(bool)> done) {
  // Rounded to 1/600 second: 0.5004 gives 300.24, then 300, so 0.5. Negative times become 0.
  double to = std::round(std::max(0.0, seconds) * 600) / 600;
  // The self-comparison is false for NaN, so an unknown or live duration sets no limit.
  if (status_ == AVPlayerItemStatusReadyToPlay && duration_ == duration_) to = std::min(to, duration_);
  {
    std::lock_guard g(engine_->m);
    if (engine_->eof) to = std::min(to, engine_->bufferedEnd);
    // Outside what is buffered: the loader reads again from there.
    if (engine_->opened && (to < engine_->rangeStart || (to > engine_->bufferedEnd && !engine_->eof))) {
      engine_->seekTo = to;
      // The range restarts empty at the target, which holds the playhead there until the loader
      // has decoded past it.
      engine_->rangeStart = engine_->bufferedEnd = to;
      engine_->eof = false;
      engine_->cv.notify_all();
    }
  }
  basePos_ = to;
  baseTime_ = nowSeconds();
  // Lets the end be reached, and announced, again.
  ended_ = false;
  if (pendingSeek_) vor::RunLoop::main().post([d = std::move(pendingSeek_)] { d(false); });
  pendingSeek_ = nullptr;
  if (done) {
    // Finished unless a later seek replaced this one before it reported.
    pendingSeek_ = std::move(done);
    vor::RunLoop::main().post([weak = rt::WeakRef<AVPlayerItem>(this)] {
      rt::Ref<AVPlayerItem> self = weak.lock();
      // The first queued report completes the latest seek; reports queued by the seeks it replaced
      // or by itself then find nothing pending.
      if (!self || !self->pendingSeek_) return;
      // Taken out before the call, because the completion may start another seek and store its
      // own.
      auto d = std::move(self->pendingSeek_);
      self->pendingSeek_ = nullptr;
      d(true);
    });
  }
  refresh();
}

void AVPlayerItem::fail(rt::Ref<NSError> error) {
  // Before the playhead is stopped, so the position includes the time played up to the failure.
  rebase();
  moving_ = false;
  error_ = std::move(error);
  status_ = AVPlayerItemStatusFailed;
  fire("status", AVPlayerItemStatusFailed);
}

void AVPlayerItem::tick() { refresh(); }

// Publishes the engine's state and moves the playhead; fires what changed. A handler
// that changes the item (rate, seek) inside a delivery gets a fresh pass afterwards,
// never a nested one.
void AVPlayerItem::refresh() {
  if (refreshing_) {
    again_ = true;
    return;
  }
  rt::Ref<AVPlayerItem> keep(this);
  refreshing_ = true;
  do {
    again_ = false;
    refreshOnce();
  } while (again_);
  refreshing_ = false;
}

void AVPlayerItem::refreshOnce() {
  // Failure is final: nothing later brings the item back.
  if (status_ == AVPlayerItemStatusFailed) return;
  bool opened, eof;
  double rangeStart, bufferedEnd, duration;
  rt::Ref<NSError> failure;
  {
    // Copied and unlocked before any handler runs: handlers may call methods such as currentTime,
    // which take this lock again.
    std::lock_guard g(engine_->m);
    opened = engine_->opened;
    eof = engine_->eof;
    rangeStart = engine_->rangeStart;
    bufferedEnd = engine_->bufferedEnd;
    duration = engine_->duration;
    failure = engine_->failure;
  }
  if (failure) {
    // Cancelled here because this path returns before the ticker's upkeep at the end of the pass.
    if (ticker_) vor::RunLoop::main().cancel(ticker_);
    ticker_ = 0;
    return fail(failure);
  }
  if (!opened) return;
  if (status_ == AVPlayerItemStatusUnknown) {
    duration_ = duration;
    baseTime_ = nowSeconds();
    status_ = AVPlayerItemStatusReadyToPlay;
    fire("status", AVPlayerItemStatusReadyToPlay);
    if (status_ != AVPlayerItemStatusReadyToPlay) return;
  }

  // The playhead, stalled at the buffered end.
  double pos = currentTime();
  // Saving the limited position keeps stalled time from being made up later. If 5 seconds pass
  // from 10 with only 12 buffered, playback goes on from 12 when data comes and does not jump to
  // 15.
  basePos_ = pos;
  baseTime_ = nowSeconds();
  // Reaching the buffered end counts as the end only when the file is read through; otherwise it
  // is a stall. The small margin absorbs rounding.
  bool atEnd = eof && pos >= bufferedEnd - 1e-9;
  bool wasEnded = ended_;
  if (atEnd && rate_ > 0 && !ended_) {
    ended_ = true;
    rate_ = 0;
  }
  // Stays true during a stall, so the ticker keeps running and the buffer limit alone holds the
  // playhead.
  moving_ = rate_ > 0 && !ended_;
  {
    std::lock_guard g(engine_->m);
    // The loader measures its lead from this value, so it must be stored before the wake-up.
    engine_->playhead = pos;
  }
  engine_->cv.notify_all();

  // The buffer's emptiness before its range: a handler that sees the range grow then
  // sees a buffer that is no longer empty.
  double ahead = bufferedEnd - pos;
  // Two thresholds keep the flag from flickering: it sets when nothing is left ahead while moving,
  // and at 1.5 seconds it is still set. It clears at 2 seconds or at the end of the file.
  bool empty = bufferEmpty_ ? !(eof || ahead >= kKeepUpAhead) : (!eof && moving_ && ahead <= 0);
  if (empty != bufferEmpty_) {
    // Stored before firing, so a handler that reads the getter sees the new value.
    bufferEmpty_ = empty;
    fire("playbackBufferEmpty", empty);
  }
  AVTimeRange range{rangeStart, bufferedEnd - rangeStart};
  if (range.start != published_.start || range.duration != published_.duration) {
    published_ = range;
    fire("loadedTimeRanges", vor::Json::array({{range.start, range.duration}}));
  }
  // Counts as full from 29 seconds ahead, which leaves room for the playhead to use up a little
  // before the loader refills.
  bufferFull_ = eof || ahead >= kBufferCap - 1;
  bool likely = eof || ahead >= kKeepUpAhead;
  if (likely != likelyToKeepUp_) {
    likelyToKeepUp_ = likely;
    fire("playbackLikelyToKeepUp", likely);
  }

  // The timer exists only while the playhead moves, and its weak reference does not keep the item
  // alive.
  if (moving_ && !ticker_) {
    ticker_ = vor::RunLoop::main().timer(vor::seconds(kTick), true, [weak = rt::WeakRef<AVPlayerItem>(this)] {
      if (rt::Ref<AVPlayerItem> self = weak.lock()) self->tick();
    });
  } else if (!moving_ && ticker_) {
    vor::RunLoop::main().cancel(ticker_);
    ticker_ = 0;
  }
  // Posted last, when rate and flags are settled. A handler above that has already sought
  // elsewhere cleared the end flag, and then nothing is posted.
  if (ended_ && !wasEnded) {
    vor::NotificationCenter::defaultCenter().post(AVPlayerItemDidPlayToEndTimeNotification, this);
  }
}
