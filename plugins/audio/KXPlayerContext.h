// One page audio player: its platform player, the page's wishes and flags, and its
// listeners. Made and owned by KXAudio's player table (and, while a background AMR
// conversion or a delayed rate runs, by that work too: it checks `isDiscard`).
//
// With `backgroundControl` the context publishes the process's one now-playing record
// (text rows, cover, duration, elapsed time, the rate as a whole number) and is a
// target of the five remote commands; a refresh updates the timings of the record as
// it stands, a rebuild makes it afresh from `itemInfo` (waiting for a remote cover).
// The targets are withdrawn with the record (`clearPlayingCenterInfo`, also at the
// context's end), so a closed player is never called and a context is never a target
// twice.
//
// An ".amr" source plays from a WAV decoded into the runtime's temporary folder: the
// context holds it while its item plays it, and the file is removed when the item goes
// (a new source, a close, a replaced player, the context's end).
//
// Threads: main thread, except `m_listenerList`, `loadError` and `heldError`, which the
// plugin reads under its player lock from the AMR conversion's failure path.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "core/base/KXObject.h"
#include "plugins/audio/KXPlayerItemInfo.h"
#include "platform/media/AVPlayer.h"
#include "platform/media/SandboxFileName.h"
#include "platform/media/MPRemoteCommandCenter.h"
#include "runtime/Ref.h"

class KXAudio;

// A sandbox file removed when its last holder lets it go (any thread); nothing when the
// path is not in a real sandbox folder.
using KXTemporaryFile = std::shared_ptr<const vor::SandboxFileName>;
KXTemporaryFile KXMakeTemporaryFile(const std::string& path);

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
  // An AMR conversion's failure that came before the page's "error" listener: the
  // listener hears it once when added. Not a load error: a play still tries.
  int32_t heldError = 0;
  std::string playPath;
  std::string jsCallbackId;
  rt::Ref<AVPlayer> player;
  rt::WeakRef<KXAudio> delegate;
  long startTime = 0;
  double buffered = 0;
  std::map<std::string, std::string> m_listenerList;
  // The name of the last event this player sent (a repeat of it is dropped); guarded
  // with the listener table.
  std::string lastEvent;
  rt::Ref<KXPlayerItemInfo> itemInfo;
  double playbackRate = 1;
  // The application's place for this player (LMRAppContext::reservePlayer), given back
  // with the context. Main thread.
  std::shared_ptr<void> playerSlot;
  // The decoded WAV the current item plays, and one a conversion just handed over with
  // the URL it resolved (taken by the item made of that URL, dropped otherwise).
  KXTemporaryFile decodedSource;
  KXTemporaryFile resolvedSource;

  // Starts the player; applies the start offset once; the rate 0.1 s later.
  void play();
  void setPlaybackRate(double rate);
  // Buffered up to at least 3 s before the current position.
  bool isCacheFinish() const;
  void addPlayerObservers();
  void removePlayerObservers();
  void removePlayerObservers(KXAudio* observer);

  // --- now playing and remote commands ---------------------------------------------
  // The refresh: fresh timings into the record as it stands.
  void setPlayingCenterInfo() { setPlayingCenterInfoDelay(false, false); }
  // With `newInfo` the rebuild, else the refresh. Nothing without `backgroundControl`.
  void setPlayingCenterInfoDelay(bool delay, bool newInfo);
  // Becomes a target of the five commands (on a later turn of the main loop), then
  // rebuilds the record.
  void configRemoteCommandCenterWithPlayerContext();
  // Withdraws the targets and the record (for every player).
  void clearPlayingCenterInfo();
  MPRemoteCommandHandlerStatus remoteCommandPlay();
  MPRemoteCommandHandlerStatus remoteCommandPause();
  MPRemoteCommandHandlerStatus remoteCommandNextTrack();
  MPRemoteCommandHandlerStatus remoteCommandPreviousTrack();
  MPRemoteCommandHandlerStatus remoteCommandTogglePlayPause();

 private:
  void publish(MPNowPlayingInfo info);
  void removeTargets();
  // Counts rebuilds and withdrawals: a rebuild whose cover arrives after a later one
  // (or after the withdrawal) is stale.
  uint64_t rebuilds_ = 0;
};
