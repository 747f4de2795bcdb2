// The playback engine behind a VLPlayer: FFmpeg demuxing and decoding on its own
// threads, a null audio sink that plays in real time, and a video sink that presents
// frames against the clock.
//
// Threads (all started by `prepare`, all owned by the engine):
//   read    opens the input, then demuxes into one bounded packet queue per stream;
//           handles seeks (a serial number marks what a seek made stale)
//   video   decodes packets into a small picture queue (FFmpeg's own frame threads
//           run beneath it)
//   audio   decodes and converts to interleaved 16-bit PCM
//   sinks   the audio sink consumes samples at sample rate × rate of real time,
//           applying the volume, and drives the audio clock (the master clock when
//           there is audio; otherwise an external clock runs); the video sink
//           presents the picture that is due, drops late ones, converts to BGRA
// One lock guards the engine's state and queues; decoding, conversion and I/O run
// outside it.
//
// Events: every change of the published state (preparation, playback state, load
// state, the end) is handed to the Listener while the lock is held, so events come
// out in the order the state changed, each with a copy of the state it announces. The
// listener must only pass them on (post to the main loop) and never call back in.
//
// Control calls (`play`, `seek`, ...) may come from any thread and never block on
// I/O. `shutdown` is synchronous and bounded: it stops and joins every thread, and
// afterwards no event is handed out. The read thread first gets a short grace to end
// the packet it is reading; only I/O still blocked after it is interrupted (FFmpeg
// polls the interrupt between a file's buffer fills too, and a packet cut short there
// reaches its parser, which reports it as broken data). A read thread stuck in a call
// FFmpeg cannot interrupt (a host-name lookup) is left to finish on its own after the
// bound; it only releases its resources.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "packages/playback/Clock.h"
#include "packages/playback/EngineConfig.h"
#include "packages/playback/PlaybackStates.h"
#include "packages/playback/VideoFrame.h"

struct AVFormatContext;
struct AVFrame;
namespace vor::media {
class MediaInput;
}
struct SwsContext;
struct AVBufferPool;

namespace vor::playback {

// The state the engine announces.
struct EngineSnapshot {
  bool prepared = false;
  VLPlaybackState playbackState = VLPlaybackStateStopped;
  int loadState = VLLoadStateUnknown;
  double duration = 0;  // seconds; 0 when unknown or live
  bool hasVideo = false;
  bool hasAudio = false;
  int width = 0, height = 0;
};

enum class EngineEvent { PreparedChanged, PlaybackStateChanged, LoadStateChanged, Finished };

struct EngineStats {
  int64_t presentedFrames = 0;
  int64_t droppedFrames = 0;
  double lastPresentedPts = -1;
  double firstPresentedPtsOfSerial = -1;  // the first picture shown after the last seek
  int serial = 0;
  double audioPeak = 0;  // largest sample magnitude (0–1) since the volume last changed
  double position = 0;   // currentTime() when taken
  int64_t events = 0;    // events handed to the listener
  bool completed = false;
};

class Engine : public std::enable_shared_from_this<Engine> {
 public:
  using Listener = std::function<void(EngineEvent, const EngineSnapshot&, int finishReason)>;
  // Called on the video sink thread with each presented picture.
  using Presenter = std::function<void(VideoFramePtr)>;

  static std::shared_ptr<Engine> create(EngineConfig config, Listener listener, Presenter presenter);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts preparing (opening the input) in the background; once only.
  void prepare();
  // Before preparation ends, play/pause set what happens when it does.
  void play();
  void pause();
  // Stops playback (finish reason 2); a later play starts again from the beginning.
  void stop();
  // Before preparation: where playback starts. After: a seek (no effect on live sources).
  void seek(double seconds);
  void setRate(double rate);      // clock speed; 0 holds the picture
  void setVolume(double volume);  // 0–1, times the "vol" gain

  // Seconds from the start of the media: the master clock, the seek target while
  // seeking, the start position before preparation; never NaN.
  double currentTime() const;
  // Seconds of media demuxed so far (the highest timestamp read); 0 before data.
  double playableDuration() const;

  void shutdown(std::chrono::milliseconds limit = std::chrono::seconds(2));

  // Benchmarks: sinks take data as fast as it comes instead of in real time.
  void setFreeRunningForTesting(bool on);
  EngineStats stats() const;
  // Waits (bounded) until `done` holds for the engine's stats; re-checked whenever an
  // event is handed out, a picture is presented or audio is played.
  bool waitForTesting(const std::function<bool(const EngineStats&)>& done,
                      std::chrono::milliseconds limit);

  // The engine's diagnostic lines on standard error (the player's "log report").
  static void setReportEnabled(bool on);

  struct Stream;
  struct DecodedPicture;
  struct AudioChunk;

 private:
  Engine(EngineConfig config, Listener listener, Presenter presenter);

  using Lock = std::unique_lock<std::mutex>;

  // read thread (Engine.cpp)
  void readMain();
  void demuxLoop(Lock& lk, media::MediaInput& in);
  void performSeek(Lock& lk, media::MediaInput& in);
  void requestSeekLocked(double target, bool announce);
  void startWorkersLocked();

  // decoding (EngineDecode.cpp)
  void decodeMain(Stream& s);
  // Called unlocked; queue the frame. False when it is no longer wanted (a seek, shutdown).
  bool deliverVideo(Lock& lk, Stream& s, AVFrame* frame, int serial, double target, double pts);
  bool deliverAudio(Lock& lk, Stream& s, AVFrame* frame, int serial, double target, double pts);

  // sinks (EngineSinks.cpp)
  void audioSinkMain();
  void videoSinkMain();
  size_t consumeAudioLocked(double samples);
  VideoFramePtr convert(AVFrame* frame, double pts, int serial);

  // state (Engine.cpp)
  double nowSeconds() const;
  double positionLocked(double now) const;
  bool audioIsMasterLocked() const;
  bool holdLocked() const;  // the clocks stand still
  void syncClocksLocked();
  void updateLocked();
  void underrunLocked();
  void failLocked(const std::string& why);
  void emitLocked(EngineEvent event, int reason = 0);
  void setPlaybackLocked(PlaybackInput input);
  void notifyAllLocked();
  EngineStats statsLocked() const;
  void flushQueuesLocked();
  static void report(const std::string& line);

  EngineConfig config_;
  Listener listener_;
  Presenter presenter_;

  mutable std::mutex mu_;
  std::condition_variable stateCv_;  // read thread: seeks, space in the queues, shutdown
  std::condition_variable videoSinkCv_, audioSinkCv_;
  mutable std::condition_variable testCv_;
  std::atomic<bool> abort_{false};      // every thread stops at its next step
  std::atomic<bool> interrupt_{false};  // FFmpeg's blocking calls give up (shutdown only)

  // Published state.
  EngineSnapshot snap_;
  bool closed_ = false;  // no more events
  bool prepareCalled_ = false;
  bool readDone_ = false;
  bool shutdownCalled_ = false;

  // Intent and progress.
  bool wantPlay_ = false;
  bool completed_ = false;  // played to the end; the next play restarts
  bool stopped_ = false;    // stopped by the user; the next play restarts
  bool failed_ = false;
  bool freeRunning_ = false;
  double rate_ = 1;
  double volume_ = 1;
  double startPosition_ = 0;
  double startTime_ = 0;  // media start in the input's timeline, seconds

  // Seeking. A seek request is taken by the read thread; `seeking_` lasts until the
  // new position is buffered (announced seeks only).
  bool seekReq_ = false;
  uint64_t seekRequests_ = 0;
  bool seekAnnounced_ = false;
  bool seeking_ = false;
  double seekTarget_ = 0;
  double posFallback_ = 0;  // position while no clock runs for the current serial
  int serial_ = 0;
  int accurateSerial_ = -1;
  double accurateTarget_ = 0;

  // Buffering.
  bool eof_ = false;        // the demuxer reached the end for the current serial
  bool readError_ = false;  // the input failed while reading
  bool buffering_ = true;   // waiting for enough data before the clocks run
  bool stalled_ = false;

  std::unique_ptr<Stream> video_, audio_;
  std::deque<DecodedPicture> pictures_;
  std::deque<AudioChunk> chunks_;
  bool firstPresented_ = false;  // of the current serial

  Clock audioClock_, externalClock_;
  int outRate_ = 0, outChannels_ = 0;
  double audioPeak_ = 0;
  EngineStats stats_;

  // Conversion state, used by the video sink thread only.
  SwsContext* sws_ = nullptr;
  int swsWidth_ = 0, swsHeight_ = 0, swsFormat_ = -1;
  AVBufferPool* pool_ = nullptr;
  int poolSize_ = 0;

  std::thread readThread_;
  std::vector<std::thread> workers_;
  std::chrono::steady_clock::time_point epoch_ = std::chrono::steady_clock::now();
};

}  // namespace vor::playback
