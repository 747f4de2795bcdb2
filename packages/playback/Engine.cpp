/*
 * Plays one media input around a single lock, `mu_`. The read thread opens the input, starts a
 * decoder and a sink thread for each stream it can play, then fills the packet queues until
 * shutdown. Control calls do no media work themselves: they set flags under the lock, and the read
 * thread carries out the seeks. Methods ending in `Locked` expect `mu_` held and together derive
 * position, load state and end of play from those flags. A serial number, raised by each
 * successful seek, separates old data and clock times from new. Shutdown ends the threads before
 * the engine goes away.
 */
#include <algorithm>
#include <cstdio>

#include "packages/playback/EngineInternal.h"
#include "platform/media/MediaInput.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libswscale/swscale.h>
}

namespace vor::playback {
namespace {

// Shared by all engines and read from the read thread without `mu_`, hence atomic.
std::atomic<bool> gReport{false};

// A missing timestamp becomes NaN, so callers must test with `isfinite` before using the result.
// With a time base of 1/90000, 180000 gives 2.0 s.
double seconds(int64_t ts, double tb) { return ts == AV_NOPTS_VALUE ? kNaN : ts * tb; }

// How long shutdown lets the read thread end its current call before interrupting a
// network read, which may be blocked waiting for data. A local read is not blocked, only
// slow on a busy machine, and cutting it hands the demuxer a short packet (FFmpeg then
// warns of corruption): it is let run until this much before the limit.
constexpr std::chrono::milliseconds kReadGrace{200};

}  // namespace

void Engine::setReportEnabled(bool on) { gReport = on; }

void Engine::report(const std::string& line) {
  if (gReport) std::fprintf(stderr, "[playback] %s\n", line.c_str());
}

// The engine must be owned by a `shared_ptr` from the start, because `prepare` calls
// `shared_from_this`.
std::shared_ptr<Engine> Engine::create(EngineConfig config, Listener listener, Presenter presenter) {
  return std::shared_ptr<Engine>(new Engine(std::move(config), std::move(listener), std::move(presenter)));
}

Engine::Engine(EngineConfig config, Listener listener, Presenter presenter)
    : config_(std::move(config)), listener_(std::move(listener)), presenter_(std::move(presenter)) {
  for (const std::string& note : config_.notes) report(note);
}

// The read thread holds its own reference, so the last one may be dropped there. A thread cannot
// join itself, which is why a thread still joinable is detached here.
Engine::~Engine() {
  // Every thread has ended, or this runs on the read thread as it ends.
  if (readThread_.joinable()) readThread_.detach();
  for (DecodedPicture& p : pictures_) av_frame_free(&p.frame);
  sws_freeContext(sws_);
  av_buffer_pool_uninit(&pool_);
}

// Steady time counted from `epoch_`, unaffected by changes to the system clock. Both playback
// clocks must be given times from here.
double Engine::nowSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - epoch_).count();
}

// --- control ------------------------------------------------------------------------

void Engine::prepare() {
  Lock lk(mu_);
  if (prepareCalled_ || shutdownCalled_) return;
  prepareCalled_ = true;
  // The captured reference keeps the engine alive until `readMain` returns, even when shutdown
  // gives up waiting for it.
  readThread_ = std::thread([self = shared_from_this()] { self->readMain(); });
}

void Engine::play() {
  Lock lk(mu_);
  if (closed_ || failed_) return;
  wantPlay_ = true;
  // Playing again after the end or a stop starts over from 0 with an unannounced seek, so no
  // seeking state is reported. Before the input is prepared only `wantPlay_` is kept, and it takes
  // effect once `readMain` has set `prepared`.
  if (snap_.prepared && (completed_ || stopped_)) {
    completed_ = stopped_ = false;
    requestSeekLocked(0, false);
  }
  setPlaybackLocked(PlaybackInput::Play);
  syncClocksLocked();
}

void Engine::pause() {
  Lock lk(mu_);
  if (closed_ || failed_) return;
  wantPlay_ = false;
  setPlaybackLocked(PlaybackInput::Pause);
  syncClocksLocked();
}

void Engine::stop() {
  Lock lk(mu_);
  if (closed_ || failed_ || stopped_) return;
  wantPlay_ = false;
  stopped_ = true;
  // A seek in progress still moves the position, but its end no longer leaves the
  // stopped state.
  seeking_ = false;
  setPlaybackLocked(PlaybackInput::Stop);
  emitLocked(EngineEvent::Finished, VLFinishReasonUserExited);
  syncClocksLocked();
}

void Engine::seek(double seconds) {
  Lock lk(mu_);
  if (!std::isfinite(seconds)) return;
  seconds = std::max(0.0, seconds);
  // Until the input is open there is nothing to seek in: the time becomes the start position,
  // which `readMain` turns into a seek. Later calls replace it.
  if (!snap_.prepared) {
    startPosition_ = seconds;
    posFallback_ = seconds;
    return;
  }
  // An input without a known duration, such as a live stream, ignores seeks.
  if (closed_ || failed_ || snap_.duration <= 0) return;
  requestSeekLocked(seconds, true);
}

void Engine::setRate(double rate) {
  Lock lk(mu_);
  // NaN would pass through `clamp` unchanged and spoil both clocks for good, so it is refused
  // first. A rate of 0 is allowed and makes the clocks stand still.
  if (!std::isfinite(rate)) return;
  rate_ = std::clamp(rate, 0.0, 64.0);
  syncClocksLocked();
}

void Engine::setVolume(double volume) {
  Lock lk(mu_);
  if (!std::isfinite(volume)) return;
  volume_ = std::clamp(volume, 0.0, 1.0);
  // The peak starts afresh, so the statistics do not mix levels from before and after the change.
  audioPeak_ = 0;
}

void Engine::setFreeRunningForTesting(bool on) {
  Lock lk(mu_);
  freeRunning_ = on;
}

// The clock may run slightly past the end, so the result is held within the duration: 10.03 in a
// 10 s input reads as 10. Before preparation this is the requested start position.
double Engine::currentTime() const {
  Lock lk(mu_);
  if (!snap_.prepared) return startPosition_;
  double p = positionLocked(nowSeconds());
  if (!std::isfinite(p)) p = 0;
  if (snap_.duration > 0) p = std::min(p, snap_.duration);
  return std::max(0.0, p);
}

// This is a media position, not an amount of time left to play. The stream read furthest decides
// it, and it is 0 while nothing with a timestamp has been read since the start or the last seek.
double Engine::playableDuration() const {
  Lock lk(mu_);
  double end = 0;
  for (const Stream* s : {video_.get(), audio_.get()})
    if (s && std::isfinite(s->demuxedEnd)) end = std::max(end, s->demuxedEnd);
  if (snap_.duration > 0) end = std::min(end, snap_.duration);
  return end;
}

EngineStats Engine::stats() const {
  Lock lk(mu_);
  return statsLocked();
}

EngineStats Engine::statsLocked() const {
  EngineStats s = stats_;
  s.serial = serial_;
  s.audioPeak = audioPeak_;
  s.completed = completed_;
  double p = snap_.prepared ? positionLocked(nowSeconds()) : startPosition_;
  s.position = std::isfinite(p) ? std::max(0.0, p) : 0.0;
  return s;
}

bool Engine::waitForTesting(const std::function<bool(const EngineStats&)>& done,
                            std::chrono::milliseconds limit) {
  Lock lk(mu_);
  // The predicate runs with `mu_` held, so it must judge by the statistics passed to it and not
  // call back into the engine.
  return testCv_.wait_for(lk, limit, [&] { return done(statsLocked()); });
}

void Engine::shutdown(std::chrono::milliseconds limit) {
  Lock lk(mu_);
  if (shutdownCalled_) return;
  shutdownCalled_ = true;
  closed_ = true;
  abort_ = true;
  notifyAllLocked();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto readEnded = [&] { return readDone_; };
  const auto cut = std::min(limit, kReadGrace);
  // With a limit of 1000 ms a file gets 800 ms to finish its call and 200 ms after the interrupt;
  // a network source gets 200 ms, then the remaining 800. A limit below the grace time leaves a
  // file no wait before the interrupt. Without a `prepare` there is no thread to wait for.
  bool done = !prepareCalled_ || stateCv_.wait_for(lk, config_.source.isFile() ? limit - cut : cut, readEnded);
  if (!done) {
    interrupt_ = true;
    done = stateCv_.wait_until(lk, deadline, readEnded);
  }
  // The workers need `mu_` to end, so they are taken out under the lock and joined without it. A
  // read thread left behind cannot add more: `readMain` checks `abort_` before starting any.
  std::vector<std::thread> workers = std::move(workers_);
  workers_.clear();
  lk.unlock();
  if (readThread_.joinable()) {
    if (done) {
      readThread_.join();
    } else {
      report("input still blocked at shutdown; leaving it to end on its own");
      readThread_.detach();
    }
  }
  for (std::thread& t : workers) t.join();
}

// --- state --------------------------------------------------------------------------

bool Engine::audioIsMasterLocked() const { return audio_ && !audio_->finished; }

// One true condition is enough to stop the clocks. Whoever changes one of these flags must call
// `syncClocksLocked` afterwards, or the clocks keep their former state.
bool Engine::holdLocked() const {
  return !snap_.prepared || !wantPlay_ || buffering_ || seeking_ || seekReq_ || completed_ ||
         stopped_ || failed_ || closed_;
}

// During a seek the target is reported, so the position does not fall back to the old place.
// Otherwise audio leads until it has finished, then the external clock, which lets video outlast
// the sound. A clock of another serial still tells the time before the seek and is passed over for
// `posFallback_`.
double Engine::positionLocked(double now) const {
  if (seekReq_ || seeking_) return seekTarget_;
  const Clock& c = audioIsMasterLocked() ? audioClock_ : externalClock_;
  if (c.serial() == serial_) {
    double v = c.get(now);
    if (std::isfinite(v)) return v;
  }
  return posFallback_;
}

void Engine::syncClocksLocked() {
  const double now = nowSeconds();
  const bool hold = holdLocked();
  // Setting the speed first brings the clock up to `now` at the old rate. A clock set to 10 s at
  // time 100 and changed from rate 1 to 2 at 103 is rebased to 13 and reads 15 at 104.
  externalClock_.setSpeed(rate_, now);
  externalClock_.setPaused(hold, now);
  audioClock_.setSpeed(rate_, now);
  // The audio sink restarts its clock when it plays again.
  if (hold) audioClock_.setPaused(true, now);
  notifyAllLocked();
}

void Engine::notifyAllLocked() {
  stateCv_.notify_all();
  videoSinkCv_.notify_all();
  audioSinkCv_.notify_all();
  for (Stream* s : {video_.get(), audio_.get()})
    if (s) s->decodeCv.notify_all();
}

// The listener is called on the current thread with `mu_` held, and sees `snap_` as it is now, so
// callers update that first. Once `closed_` is set no more events go out.
void Engine::emitLocked(EngineEvent event, int reason) {
  if (closed_ || !listener_) return;
  ++stats_.events;
  listener_(event, snap_, reason);
  testCv_.notify_all();
}

// `wantPlay_` is an input to the choice, so callers set it before calling. An unchanged state
// sends no event.
void Engine::setPlaybackLocked(PlaybackInput input) {
  VLPlaybackState next = nextPlaybackState(snap_.playbackState, input, wantPlay_, snap_.prepared);
  if (next == snap_.playbackState) return;
  snap_.playbackState = next;
  emitLocked(EngineEvent::PlaybackStateChanged);
}

// The first failure wins. From then on play, pause, stop and seek on the prepared input do
// nothing, so an engine does not recover from an error.
void Engine::failLocked(const std::string& why) {
  if (failed_ || closed_) return;
  failed_ = true;
  report("error: " + why);
  wantPlay_ = false;
  setPlaybackLocked(PlaybackInput::Failed);
  emitLocked(EngineEvent::Finished, VLFinishReasonPlaybackError);
  syncClocksLocked();
}

void Engine::underrunLocked() {
  // While held, the clocks are stopped already and running dry means nothing new. At the end of
  // the input it is the normal finish, which `updateLocked` reports.
  if (holdLocked() || eof_) return;
  stalled_ = true;
  buffering_ = true;
  syncClocksLocked();
  if (readError_) {
    // Nothing more will come: announce the stall, then the error.
    snap_.loadState = VLLoadStateStalled;
    emitLocked(EngineEvent::LoadStateChanged);
    failLocked("the input failed while reading");
    return;
  }
  updateLocked();
}

// Called after packets arrive, the input ends or a seek lands, to decide whether buffering, a seek
// or the whole playback is over. Repeated calls are harmless, since events go out on a change or
// behind a flag.
void Engine::updateLocked() {
  if (!snap_.prepared || closed_ || failed_) return;
  const double pos = positionLocked(nowSeconds());
  bool firstFrames = true;
  double buffered = std::numeric_limits<double>::infinity();
  bool allFinished = true;
  for (const Stream* s : {video_.get(), audio_.get()}) {
    if (!s) continue;
    // A picture counts once it is on screen, so a seek ends showing its new position.
    firstFrames = firstFrames && (s->isVideo ? firstPresented_ || s->finished : s->gotFrame);
    allFinished = allFinished && s->finished;
    // The stream with the least data ahead decides: at position 10, video read to 14 and audio to
    // 12 give 2 s. An unfinished stream with nothing read counts as 0. Streams whose end is queued
    // are left out, so they cannot hold buffering up.
    if (!s->finished && !s->endQueued)
      buffered = std::min(buffered, std::isfinite(s->demuxedEnd) ? s->demuxedEnd - pos : 0.0);
  }
  const bool enough = firstFrames && (eof_ || readError_ || buffered >= kHighWaterSeconds);
  if (buffering_ && enough && !seekReq_) {
    buffering_ = false;
    stalled_ = false;
    syncClocksLocked();
  }
  const int load = loadStateFor({true, firstFrames, enough, stalled_});
  // A seek's end is announced even if the load state is the same as before, since listeners wait
  // for it. It needs the new position's first frames as well as enough data.
  if (seeking_) {
    if (!seekReq_ && enough) {
      seeking_ = false;
      snap_.loadState = load;
      emitLocked(EngineEvent::LoadStateChanged);
      setPlaybackLocked(PlaybackInput::SeekDone);
      syncClocksLocked();
    }
  } else if (load != snap_.loadState) {
    snap_.loadState = load;
    emitLocked(EngineEvent::LoadStateChanged);
  }
  if (!seeking_ && !seekReq_ && readError_ && allFinished) {
    // What was read before the input failed has played: the stall, then the error.
    stalled_ = true;
    buffering_ = true;
    snap_.loadState = VLLoadStateStalled;
    emitLocked(EngineEvent::LoadStateChanged);
    failLocked("the input failed while reading");
    return;
  }
  // `completed_` makes this happen once per run; a new seek request clears it.
  if (!seeking_ && !seekReq_ && !completed_ && !stopped_ && eof_ && allFinished) {
    completed_ = true;
    wantPlay_ = false;
    posFallback_ = pos;
    setPlaybackLocked(PlaybackInput::Ended);
    emitLocked(EngineEvent::Finished, VLFinishReasonPlaybackEnded);
    syncClocksLocked();
  }
}

void Engine::requestSeekLocked(double target, bool announce) {
  if (snap_.duration > 0) target = std::min(target, snap_.duration);
  // Read before `seekReq_` is set, as afterwards the position is the target itself. With a seek to
  // 50 under way, a new one to 40 therefore counts as backward, even if the picture still shows
  // 30.
  const double from = positionLocked(nowSeconds());
  seekReq_ = true;
  // The count lets `performSeek` notice a request made while it had the lock released, even one
  // for the same target.
  ++seekRequests_;
  seekTarget_ = target;
  completed_ = false;
  stopped_ = false;
  if (announce) {
    seeking_ = true;
    setPlaybackLocked(target >= from ? PlaybackInput::SeekForward : PlaybackInput::SeekBackward);
  }
  syncClocksLocked();
}

// Clears what belongs to the old position, including the end and error marks, so reading starts
// again after a seek back from the end. The caller raises `serial_` first, so data still in a
// thread's hands can be told apart.
void Engine::flushQueuesLocked() {
  for (Stream* s : {video_.get(), audio_.get()}) {
    if (!s) continue;
    s->packets.clear();
    s->endQueued = false;
    s->finished = false;
    s->gotFrame = false;
    s->demuxedEnd = kNaN;
  }
  for (DecodedPicture& p : pictures_) av_frame_free(&p.frame);
  pictures_.clear();
  chunks_.clear();
  eof_ = false;
  readError_ = false;
  firstPresented_ = false;
}

// --- read thread ----------------------------------------------------------------------

namespace {

// Returns null when the stream cannot be decoded, with a note in most cases; the other stream may
// still play. It runs before the lock is taken, as opening a decoder can be slow.
std::unique_ptr<Engine::Stream> openDecoder(AVFormatContext* ctx, int index, bool isVideo,
                                            const OptionList& codecOptions,
                                            std::vector<std::string>& notes) {
  AVStream* st = ctx->streams[index];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) {
    notes.push_back(std::string("no decoder for ") + avcodec_get_name(st->codecpar->codec_id));
    return nullptr;
  }
  AVCodecContext* cc = avcodec_alloc_context3(codec);
  if (!cc || avcodec_parameters_to_context(cc, st->codecpar) < 0) {
    avcodec_free_context(&cc);
    return nullptr;
  }
  cc->pkt_timebase = st->time_base;
  AVDictionary* opts = nullptr;
  for (auto& [k, v] : codecOptions) av_dict_set(&opts, k.c_str(), v.c_str(), 0);
  if (!av_dict_get(opts, "threads", nullptr, 0)) av_dict_set(&opts, "threads", "auto", 0);
  int ret = avcodec_open2(cc, codec, &opts);
  const AVDictionaryEntry* e = nullptr;
  // `avcodec_open2` leaves the options it did not recognise in the dictionary, so they are
  // reported before it is freed.
  while ((e = av_dict_get(opts, "", e, AV_DICT_IGNORE_SUFFIX)))
    notes.push_back(std::string("codec option ") + e->key + " not used");
  av_dict_free(&opts);
  if (ret < 0) {
    notes.push_back("cannot open decoder " + std::string(codec->name) + ": " + media::avErrorText(ret));
    avcodec_free_context(&cc);
    return nullptr;
  }
  auto s = std::make_unique<Engine::Stream>();
  s->isVideo = isVideo;
  s->index = index;
  s->codec = cc;
  s->timeBase = av_q2d(st->time_base);
  // The average rate is preferred and the stream's base rate is the substitute. 30000/1001 gives
  // about 0.0334 s a frame; without a usable rate the field keeps its default.
  AVRational fr = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
  if (fr.num > 0 && fr.den > 0) s->frameDuration = 1.0 / av_q2d(fr);
  return s;
}

}  // namespace

// Opening happens without `mu_`, so control calls are not blocked by a slow source. The results
// are published under the lock only afterwards.
void Engine::readMain() {
  media::InputOptions options;
  options.format = withSourceCookies(config_);
  options.interrupted = [this] { return interrupt_.load(); };
  auto opened = media::MediaInput::open(config_.source, std::move(options));

  std::unique_ptr<Stream> video, audio;
  std::vector<std::string> notes;
  if (opened) {
    const media::MediaInput& in = **opened;
    for (auto& k : in.refusedOptions()) notes.push_back("format option " + k + " refused");
    for (auto& k : in.unusedOptions()) notes.push_back("format option " + k + " not used");
    AVFormatContext* ctx = in.context();
    int v = in.bestStream(AVMEDIA_TYPE_VIDEO);
    // Cover art in audio files is a still picture, not a video to play.
    if (v >= 0 && (ctx->streams[v]->disposition & AV_DISPOSITION_ATTACHED_PIC)) v = -1;
    int a = in.bestStream(AVMEDIA_TYPE_AUDIO, v);
    if (v >= 0) video = openDecoder(ctx, v, true, config_.codec, notes);
    if (a >= 0) audio = openDecoder(ctx, a, false, config_.codec, notes);
    // The demuxer drops packets of streams nobody plays, including one whose decoder failed to
    // open.
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
      if ((!video || video->index != static_cast<int>(i)) && (!audio || audio->index != static_cast<int>(i)))
        ctx->streams[i]->discard = AVDISCARD_ALL;
  }
  for (const std::string& n : notes) report(n);

  Lock lk(mu_);
  // Each way out must pass here with `mu_` held, because shutdown waits for `readDone_`.
  auto finish = [&] {
    readDone_ = true;
    stateCv_.notify_all();
  };
  if (abort_) return finish();
  if (!opened) {
    failLocked(opened.error().message);
    return finish();
  }
  if (!video && !audio) {
    failLocked("no stream that can be played");
    return finish();
  }
  const media::MediaInput& in = **opened;
  video_ = std::move(video);
  audio_ = std::move(audio);
  startTime_ = in.startTime();
  snap_.duration = in.duration();
  snap_.hasVideo = static_cast<bool>(video_);
  snap_.hasAudio = static_cast<bool>(audio_);
  if (video_) {
    snap_.width = video_->codec->width;
    snap_.height = video_->codec->height;
  }
  if (audio_) {
    outRate_ = audio_->codec->sample_rate > 0 ? audio_->codec->sample_rate : 48000;
    // More than two channels are brought down to stereo: 6 becomes 2, while mono stays 1.
    outChannels_ = std::clamp(audio_->codec->ch_layout.nb_channels, 1, 2);
  }
  snap_.prepared = true;
  // Asked before the workers start, so `demuxLoop` seeks before it reads its first packet and
  // nothing from the beginning is queued.
  if (startPosition_ > 0 && snap_.duration > 0) requestSeekLocked(startPosition_, false);
  emitLocked(EngineEvent::PreparedChanged);
  setPlaybackLocked(PlaybackInput::Prepared);
  startWorkersLocked();
  syncClocksLocked();
  demuxLoop(lk, **opened);
  finish();
  lk.unlock();
  opened->reset();
}

// The workers hold a plain `this`, unlike the read thread, so shutdown must join them before the
// engine can be destroyed. The streams and output format must be set before this call.
void Engine::startWorkersLocked() {
  if (video_) {
    workers_.emplace_back([this] { decodeMain(*video_); });
    workers_.emplace_back([this] { videoSinkMain(); });
  }
  if (audio_) {
    workers_.emplace_back([this] { decodeMain(*audio_); });
    workers_.emplace_back([this] { audioSinkMain(); });
  }
}

// Enters and leaves with the lock held, and gives it up while reading, seeking or waiting. Only
// `abort_` ends the loop: after the end or an error it idles, ready for a seek.
void Engine::demuxLoop(Lock& lk, media::MediaInput& in) {
  AVFormatContext* ctx = in.context();
  AVPacket* pkt = av_packet_alloc();
  while (!abort_) {
    if (seekReq_) {
      performSeek(lk, in);
      continue;
    }
    int64_t bytes = 0;
    bool allEnough = true;
    for (Stream* s : {video_.get(), audio_.get()}) {
      if (!s) continue;
      bytes += s->packets.bytes();
      allEnough = allEnough && s->enoughPackets();
    }
    // The byte limit counts both streams and applies even if one is still short of packets, which
    // bounds memory for badly interleaved input.
    if (bytes > kMaxQueueBytes || allEnough || eof_ || readError_) {
      // Woken by consumption, seeks and shutdown; the time-out only re-checks.
      stateCv_.wait_for(lk, std::chrono::milliseconds(100));
      continue;
    }
    const int serial = serial_;
    lk.unlock();
    int ret = in.read(pkt);
    lk.lock();
    if (abort_) {
      av_packet_unref(pkt);
      break;
    }
    // An error or end found by that read is dropped too, since it says nothing about the new
    // position.
    if (serial != serial_ || seekReq_) {
      av_packet_unref(pkt);  // read before a seek
      continue;
    }
    if (ret == AVERROR(EAGAIN)) {
      stateCv_.wait_for(lk, std::chrono::milliseconds(10));
      continue;
    }
    if (ret < 0) {
      // FFmpeg can return a plain end of file after a failed read and keep the real cause in
      // `pb->error`. Without this check a lost connection would pass for a normal end.
      const bool ioError = ctx->pb && ctx->pb->error < 0 && ctx->pb->error != AVERROR_EOF;
      if (ioError || ret == AVERROR(ETIMEDOUT) || ret == AVERROR(ECONNRESET)) {
        readError_ = true;
        report("read error: " + media::avErrorText(ioError ? ctx->pb->error : ret));
      } else {
        // The end, or data the demuxer cannot read further: play what came before.
        eof_ = true;
      }
      // Nothing more comes either way: the decoders give out the pictures they hold
      // back (without them a cut before the first picture would buffer for ever).
      for (Stream* s : {video_.get(), audio_.get()}) {
        if (!s) continue;
        s->packets.putEnd(serial_);
        s->endQueued = true;
        s->decodeCv.notify_all();
      }
      updateLocked();
      continue;
    }
    Stream* s = nullptr;
    for (Stream* c : {video_.get(), audio_.get()})
      if (c && c->index == pkt->stream_index) s = c;
    if (!s) {
      av_packet_unref(pkt);
      continue;
    }
    double t = seconds(pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts, s->timeBase);
    double len = pkt->duration > 0 ? pkt->duration * s->timeBase : 0;
    if (std::isfinite(t)) {
      // Positions count from the input's start time: a packet at 11.4 s lasting 0.04 s in an input
      // starting at 1.4 ends at 10.04. The maximum is kept because video packets arrive in
      // decoding order, where a later packet may be shown earlier.
      double end = t - startTime_ + len;
      s->demuxedEnd = std::isfinite(s->demuxedEnd) ? std::max(s->demuxedEnd, end) : end;
    }
    AVPacket* queued = av_packet_alloc();
    // The data moves without a copy and leaves `pkt` blank for the next read; the queue receives
    // the new packet.
    av_packet_move_ref(queued, pkt);
    s->packets.put(queued, serial_, len);
    s->decodeCv.notify_all();
    updateLocked();
  }
  av_packet_free(&pkt);
}

void Engine::performSeek(Lock& lk, media::MediaInput& in) {
  // The request stays pending until its result is in, so nothing takes the data of
  // the old position for the new one meanwhile.
  const double target = seekTarget_;
  const uint64_t request = seekRequests_;
  const bool accurate = config_.accurateSeek;
  // FFmpeg wants microseconds on the input's own timeline: target 10 with start time 1.4 gives
  // 11400000.
  const int64_t ts = static_cast<int64_t>(std::llround((target + startTime_) * AV_TIME_BASE));
  lk.unlock();
  // Accurate seeks start from the keyframe before the target and decode up to it;
  // the others take the nearest keyframe.
  int ret = in.seek(INT64_MIN, ts, accurate ? ts : INT64_MAX, 0);
  // Some inputs have no keyframe they can reach after the target, so the second try accepts only
  // places at or before it.
  if (ret < 0 && !accurate) ret = in.seek(INT64_MIN, ts, ts, 0);
  lk.lock();
  // `seekReq_` stays set here, so `demuxLoop` comes straight back for the newer target.
  if (abort_ || request != seekRequests_) return;  // a newer seek takes over
  seekReq_ = false;
  // The serial, queues and clocks are untouched, so playback carries on from the old position. An
  // announced seek still has to be ended for the listener.
  if (ret < 0) {
    report("seek to " + std::to_string(target) + " failed: " + media::avErrorText(ret));
    if (seeking_) {
      seeking_ = false;
      emitLocked(EngineEvent::LoadStateChanged);
      setPlaybackLocked(PlaybackInput::SeekDone);
    }
    syncClocksLocked();
    return;
  }
  // The new serial comes before the rest, since `accurateSerial_` takes its value. With both
  // clocks invalid, `posFallback_` keeps the position at the target until a clock is set for this
  // serial.
  ++serial_;
  flushQueuesLocked();
  accurateSerial_ = accurate ? serial_ : -1;
  accurateTarget_ = target;
  posFallback_ = target;
  buffering_ = true;
  stalled_ = false;
  audioClock_.invalidate();
  externalClock_.invalidate();
  stats_.firstPresentedPtsOfSerial = -1;
  syncClocksLocked();
  updateLocked();
}

}  // namespace vor::playback
