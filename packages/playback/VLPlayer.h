// A player of one media URL, built from a VLPlayerOptions (see there for the keys the
// engine takes), shown in its render view.
//
// Threads: main thread. Notifications are posted on the default notification center
// on the main thread with the player as sender:
//   VLPlayerIsPreparedToPlayDidChangeNotification   preparation has finished
//   VLPlayerPlaybackStateDidChangeNotification     `playbackState` changed
//   VLPlayerLoadStateDidChangeNotification         `loadState` changed, and at the
//                                                  end of each seek (with bit 2)
//   VLPlayerPlaybackDidFinishNotification          the end, user info
//                                                  {VLPlayerFinishReasonKey: 0 ended,
//                                                   1 error, 2 stopped by the user}
// The announced state is published in the same main-loop turn that posts, so a
// handler (and everything later in that turn) reads exactly the state it was told of:
// `isPreparedToPlay`, `playbackState`, `isPlaying`, `loadState` and `duration` change
// only there. `currentPlaybackTime` and `playableDuration` are live readings.
//
// States: preparing runs in the background; `play` before it ends starts playback
// once it does. After the end (finished, reason 0) or `stop`, `play` starts again from
// the beginning. Seeking shows states 4/5 until the new position is buffered, then the
// state before it (playing or paused). A stall shows load state 4; when enough is
// buffered again, 3. Errors end with reason 1; the player then stays stopped (build
// a new one to retry).
//
// `shutdown` is synchronous and bounded, also on a dead network source; after it
// returns no notification is delivered and the operations do nothing. Releasing the
// last reference shuts the player down.
//
// Code that drives a player is tested against a scripted one
// (packages/playback/testing/ScriptedPlayer.h): the control and reading calls are
// virtual for it.
#pragma once

#include <memory>
#include <string>

#include "packages/playback/Engine.h"
#include "packages/playback/VLPlayerOptions.h"
#include "packages/playback/VLPlayerTypes.h"
#include "packages/playback/VLRenderView.h"
#include "runtime/Class.h"

class VLPlayer : public rt::Object {
  RT_DECLARE(VLPlayer)

  // Null when `url` is empty or there are no options.
  static rt::Ref<VLPlayer> playerWithContentURL(const std::string& url, const VLPlayerOptions* options);
  VLPlayer(std::string url, const VLPlayerOptions& options);
  ~VLPlayer() override;

  const std::string& contentURL() const { return url_; }
  const rt::Ref<VLRenderView>& view() const { return view_; }

  VLScalingMode scalingMode() const { return view_->scalingMode(); }
  void setScalingMode(VLScalingMode mode) { view_->setScalingMode(mode); }
  // 0 to 1; kept when set before preparation.
  float playbackVolume() const { return volume_; }
  void setPlaybackVolume(float volume);
  // Clock speed; kept when set before preparation.
  float playbackRate() const { return rate_; }
  void setPlaybackRate(float rate);
  // Seconds, clamped to [0, duration]; never NaN. Setting it before preparation sets
  // where playback starts; after, it seeks.
  virtual double currentPlaybackTime() const;
  virtual void setCurrentPlaybackTime(double seconds);
  // Seconds; 0 until prepared and for live sources.
  double duration() const { return published_.duration; }
  // Seconds of media buffered from the start (the highest timestamp read); 0 until data.
  virtual double playableDuration() const;
  bool isPreparedToPlay() const { return published_.prepared; }
  bool isPlaying() const { return published_.playbackState == VLPlaybackStatePlaying; }
  VLPlaybackState playbackState() const { return published_.playbackState; }
  int loadState() const { return published_.loadState; }

  virtual void prepareToPlay();
  virtual void play();
  virtual void pause();
  virtual void stop();
  virtual void shutdown();

  // FFmpeg's log level (its numbering: 8 is AV_LOG_FATAL, 16 errors, 32 info, -8 quiet).
  static void setLogLevel(int level);
  // The engine's own diagnostic lines (options it did not use, errors) on standard error.
  static void setLogReport(bool on);

  vor::playback::EngineStats statsForTesting() const;
  bool waitForTesting(const std::function<bool(const vor::playback::EngineStats&)>& done,
                      std::chrono::milliseconds limit) {
    return engine_->waitForTesting(done, limit);
  }
  // Benchmarks only: the engine runs as fast as it can decode, ignoring the clock.
  void setFreeRunningForTesting(bool on);

 protected:
  // Publishes `state` and posts the event's notification (nothing once shut down).
  void deliver(vor::playback::EngineEvent event, const vor::playback::EngineSnapshot& state,
               int reason);

 private:
  std::string url_;
  rt::Ref<VLRenderView> view_;
  std::shared_ptr<vor::playback::Engine> engine_;
  vor::playback::EngineSnapshot published_;
  float volume_ = 1;
  float rate_ = 1;
  bool closed_ = false;
};
