// The headless audio player: plays its current `AVPlayerItem` on the main run loop's
// clock (see AVPlayerItem.h for loading, buffering, observation and the end).
//
// `play` sets the rate to 1 at once, before the item is ready too (the playhead then
// waits for readiness); `pause` sets it to 0; an item at its end stops (rate 0). The
// volume is kept only: nothing is heard. `status` is ready (1) once a current item has
// become ready, failed (2) once one failed, else unknown (0).
//
// Threads: main thread only.
#pragma once

#include <functional>

#include "platform/media/AVPlayerItem.h"
#include "runtime/Class.h"
#include "runtime/Ref.h"

enum AVPlayerStatus { AVPlayerStatusUnknown = 0, AVPlayerStatusReadyToPlay = 1, AVPlayerStatusFailed = 2 };

class AVPlayer : public rt::Object {
  RT_DECLARE(AVPlayer)

 public:
  AVPlayer() = default;

  // "replaceCurrentItemWithPlayerItem:": the new item starts loading and takes the
  // player's rate; the old one stops where it is.
  void replaceCurrentItemWithPlayerItem(AVPlayerItem* item);
  AVPlayerItem* currentItem() const { return item_.get(); }

  void play() { setRate(1); }
  void pause() { setRate(0); }
  double rate() const { return item_ ? item_->rate() : rate_; }
  void setRate(double rate);
  float volume() const { return volume_; }
  void setVolume(float volume) { volume_ = volume; }
  bool automaticallyWaitsToMinimizeStalling() const { return waits_; }
  void setAutomaticallyWaitsToMinimizeStalling(bool waits) { waits_ = waits; }
  AVPlayerStatus status() const;

  // Seconds; 0 without an item.
  double currentTime() const { return item_ ? item_->currentTime() : 0; }
  // At timescale 600; `done(finished)` on the main loop (false without an item).
  void seekToTime(double seconds, std::function<void(bool)> done = nullptr);

 private:
  rt::Ref<AVPlayerItem> item_;
  double rate_ = 0;
  float volume_ = 1;
  bool waits_ = true;
};
