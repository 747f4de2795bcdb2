// One page audio player: its platform player, the page's wishes and flags, and its
// listeners. Made and owned by KXAudio's player table (and, while a background AMR
// conversion or a delayed rate runs, by that work too: it checks `isDiscard`).
//
// Threads: main thread, except `m_listenerList` and `loadError`, which the plugin
// reads under its player lock from the AMR conversion's failure path.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "core/base/KXObject.h"
#include "platform/media/AVPlayer.h"
#include "runtime/Ref.h"

class KXAudio;

class KXPlayerContext : public KXObject {
  RT_DECLARE(KXPlayerContext)

 public:
  KXPlayerContext() = default;
  ~KXPlayerContext() override;

  bool ready = false;
  // Read by the AMR conversion's thread.
  std::atomic<bool> isDiscard{false};
  bool isNeedPlay = false;
  bool playing = false;
  bool autoplay = false;
  bool loop = false;
  bool backgroundControl = false;
  bool hasRemoteCommandCenter = false;
  int32_t loadError = 0;
  std::string playPath;
  std::string jsCallbackId;
  rt::Ref<AVPlayer> player;
  rt::WeakRef<KXAudio> delegate;
  long startTime = 0;
  double buffered = 0;
  std::map<std::string, std::string> m_listenerList;
  double playbackRate = 1;

  // Starts the player; applies the start offset once; the rate 0.1 s later.
  void play();
  void setPlaybackRate(double rate);
  // Buffered up to at least 3 s before the current position.
  bool isCacheFinish() const;
  void addPlayerObservers();
  void removePlayerObservers();
  void removePlayerObservers(KXAudio* observer);

  // The now-playing record: nothing is published in this build.
  void setPlayingCenterInfo() {}
  void clearPlayingCenterInfo() {}
};
