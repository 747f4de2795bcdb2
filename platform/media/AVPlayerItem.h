// One audio source for `AVPlayer`: loaded, buffered and decoded by FFmpeg through the
// shared input layer (MediaInput), with the platform item's observable state.
//
// Loading starts when the item becomes a player's current item: a loader thread opens
// the input (protocol whitelist of the source's kind, TLS verified), finds the first
// audio stream and opens its decoder, giving status ready or failed. It then reads and
// decodes packets ahead of the playhead (to no sink: a broken stream shows as a
// failure) up to `kBufferCap` seconds ahead; the loaded range is [range start, end of
// the last decoded frame]. A read error after readiness (a cut connection) fails the
// item too.
//
// The playhead moves on the main run loop's clock (virtual in tests) at the rate the
// player sets, and only while the item is ready and its buffer holds data: it stalls
// at the buffered end before the end of the file ("playbackBufferEmpty"), is likely
// to keep up with `kKeepUpAhead` seconds buffered ahead or the file read to its end,
// and its buffer is full at the end of the file or at the cap. At the end of the
// media it stops (rate 0) and posts `AVPlayerItemDidPlayToEndTimeNotification` with
// the item as object on the default notification centre.
//
// Observation: "status", "playbackBufferEmpty", "loadedTimeRanges" and
// "playbackLikelyToKeepUp", new values only, no initial call; delivered on the main
// run loop, in that order when several change at once (status ready always before the
// first loaded range).
//
// Errors (`error()` once failed): HTTP errors, refused, reset or timed-out connections
// and cut transfers of a network source → NSURLErrorDomain; broken data, a format
// outside the input layer's demuxers, no audio
// stream or no decoder → AVFoundationErrorDomain; anything else → NSOSStatusErrorDomain
// with FFmpeg's code.
//
// Threads: every method on the main thread. The loader thread touches only the
// engine's own locked state and posts to the main loop; it is stopped and joined when
// the item goes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/NSError.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

inline constexpr char AVPlayerItemDidPlayToEndTimeNotification[] = "AVPlayerItemDidPlayToEndTimeNotification";
inline constexpr char AVFoundationMediaErrorDomain[] = "AVFoundationErrorDomain";
inline constexpr char NSOSStatusErrorDomain[] = "NSOSStatusErrorDomain";

enum AVPlayerItemStatus { AVPlayerItemStatusUnknown = 0, AVPlayerItemStatusReadyToPlay = 1, AVPlayerItemStatusFailed = 2 };

struct AVTimeRange {
  double start = 0;
  double duration = 0;
};

class AVPlayerItem : public rt::Object {
  RT_DECLARE(AVPlayerItem)

 public:
  static constexpr double kKeepUpAhead = 2.0;
  static constexpr double kBufferCap = 30.0;

  // "initWithURL:": nothing for a URL no media feature may open (an empty or
  // unparseable one, a scheme outside the input layer's kinds).
  static rt::Ref<AVPlayerItem> playerItemWithURL(const std::string& url);
  AVPlayerItem();
  ~AVPlayerItem() override;

  const std::string& url() const { return url_; }
  AVPlayerItemStatus status() const { return status_; }
  NSError* error() const { return error_.get(); }
  // Seconds; NaN while unknown and for a live source (indefinite).
  double duration() const { return duration_; }
  double currentTime() const;
  std::vector<AVTimeRange> loadedTimeRanges() const;
  bool isPlaybackBufferEmpty() const { return bufferEmpty_; }
  bool isPlaybackLikelyToKeepUp() const { return likelyToKeepUp_; }
  bool isPlaybackBufferFull() const { return bufferFull_; }

  using Observer = std::function<void(const std::string& keyPath, const vor::Json& newValue)>;
  void addObserver(const void* observer, const std::string& keyPath, Observer fn);
  void removeObserver(const void* observer, const std::string& keyPath);

  // At timescale 600. `done(finished)` runs on the main loop; a seek replaced by a
  // later one finishes false.
  void seekToTime(double seconds, std::function<void(bool)> done);

  // --- for AVPlayer ------------------------------------------------------------------
  void startLoading();
  double rate() const { return rate_; }
  void setRate(double rate);

  // Whether the loader has read the whole source (or failed): tests wait for it.
  bool loadFinishedForTesting() const;
  // How long a read of a network source may wait for data, for items loaded from now
  // on; zero gives back the input layer's default. For tests whose server holds a
  // response while their steps run.
  static void setNetworkTimeoutForTesting(std::chrono::microseconds timeout);

  struct Engine;

 private:
  void refresh();
  void refreshOnce();
  void fire(const std::string& keyPath, const vor::Json& value);
  void fail(rt::Ref<NSError> error);
  void rebase();
  void tick();

  std::string url_;
  std::shared_ptr<Engine> engine_;
  AVPlayerItemStatus status_ = AVPlayerItemStatusUnknown;
  rt::Ref<NSError> error_;
  double duration_ = 0;
  bool bufferEmpty_ = false, likelyToKeepUp_ = false, bufferFull_ = false;
  AVTimeRange published_;
  bool ended_ = false;
  // The playhead: `basePos_` at `baseTime_` (main-loop seconds), moving at `rate_`
  // while it may.
  double basePos_ = 0, baseTime_ = 0, rate_ = 0;
  bool moving_ = false;
  bool refreshing_ = false, again_ = false;
  uint64_t ticker_ = 0;
  std::function<void(bool)> pendingSeek_;
  struct Watch {
    const void* observer;
    std::string keyPath;
    Observer fn;
  };
  std::vector<Watch> watches_;
};
