// The now-playing record and the remote commands of a player.
#include <cmath>

#include "plugins/audio/KXAudio.h"
#include "plugins/audio/KXPlayerContext.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIApplication.h"

namespace {

using Handler = MPRemoteCommandHandlerStatus (KXPlayerContext::*)();

// Ties an accessor of the shared command center to the context method that answers it, both as
// member pointers, so one table serves every context.
struct Command {
  MPRemoteCommand& (MPRemoteCommandCenter::*command)();
  Handler handler;
};

// Adding and removing targets both walk this table, so a row added here is also withdrawn.
const Command kCommands[] = {
    {&MPRemoteCommandCenter::playCommand, &KXPlayerContext::remoteCommandPlay},
    {&MPRemoteCommandCenter::pauseCommand, &KXPlayerContext::remoteCommandPause},
    {&MPRemoteCommandCenter::nextTrackCommand, &KXPlayerContext::remoteCommandNextTrack},
    {&MPRemoteCommandCenter::previousTrackCommand, &KXPlayerContext::remoteCommandPreviousTrack},
    {&MPRemoteCommandCenter::togglePlayPauseCommand, &KXPlayerContext::remoteCommandTogglePlayPause},
};

// Single precision, as the platform's record holds it.
double single(double v) { return static_cast<double>(static_cast<float>(v)); }

}  // namespace

// The first argument is ignored. Without newInfo, or with no itemInfo, the current record is
// published again with fresh timings and its other values kept; otherwise itemInfo builds a new
// one and hands it to a callback.
void KXPlayerContext::setPlayingCenterInfoDelay(bool, bool newInfo) {
  if (!backgroundControl) return;
  if (rt::Ref<UIApplication> app = UIApplication::sharedApplication()) app->beginReceivingRemoteControlEvents();
  if (!newInfo || !itemInfo) {
    publish(MPNowPlayingInfoCenter::defaultCenter().nowPlayingInfo().value_or(MPNowPlayingInfo{}));
    return;
  }
  // Numbers this rebuild so that only the latest may publish: if 4 waits for its cover while 5
  // starts, 4's callback finds 5 in rebuilds_ and drops its record. A timing refresh takes no
  // number, so it cancels no pending rebuild.
  uint64_t rebuild = ++rebuilds_;
  itemInfo->getNowPlayingInfo([weak = rt::WeakRef<KXPlayerContext>(this), rebuild](MPNowPlayingInfo info) {
    rt::Ref<KXPlayerContext> self = weak.lock();
    // Overtaken while the cover came: a later rebuild, a withdrawal, the player's end.
    if (!self || self->rebuilds_ != rebuild || !self->backgroundControl) return;
    self->publish(std::move(info));
  });
}

// Overwrites only the three timing values of the record it is given. Without a player or a current
// item they become 0.
void KXPlayerContext::publish(MPNowPlayingInfo info) {
  // The timings of the moment of publishing: a record that waited for its cover shows
  // where the player is now.
  AVPlayerItem* item = player ? player->currentItem() : nullptr;
  double rate = player ? player->rate() : 0;
  info.values[MPMediaItemPropertyPlaybackDuration] = single(item ? item->duration() : 0);
  info.values[MPNowPlayingInfoPropertyElapsedPlaybackTime] = single(item ? item->currentTime() : 0);
  // Converting NaN or infinity to an integer is undefined, hence the check first. The cast drops
  // the fraction: 1.5 is stored as 1.
  info.values[MPNowPlayingInfoPropertyPlaybackRate] = static_cast<int64_t>(std::isfinite(rate) ? rate : 0);
  MPNowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(std::move(info));
}

void KXPlayerContext::configRemoteCommandCenterWithPlayerContext() {
  if (hasRemoteCommandCenter) return;
  // Set now, though the targets come on a later turn of the main loop: a second call returns
  // early, and a withdrawal in between can clear it to call the turn off.
  hasRemoteCommandCenter = true;
  vor::RunLoop::main().post([weak = rt::WeakRef<KXPlayerContext>(this)] {
    rt::Ref<KXPlayerContext> self = weak.lock();
    // Withdrawn before this turn came: no targets to add.
    if (!self || !self->hasRemoteCommandCenter) return;
    auto& center = MPRemoteCommandCenter::sharedCommandCenter();
    for (const Command& c : kCommands) {
      MPRemoteCommand& command = (center.*c.command)();
      command.setEnabled(true);
      // Once per context, however often it was configured and withdrawn meanwhile.
      command.removeTarget(self.get());
      // The context is the key for removal, but the handler holds it only weakly, so a registered
      // target doesn't keep a finished player alive.
      command.addTarget(self.get(), [weak, handler = c.handler] {
        rt::Ref<KXPlayerContext> target = weak.lock();
        return target ? (target.get()->*handler)() : MPRemoteCommandHandlerStatusNoActionableNowPlayingItem;
      });
    }
    self->setPlayingCenterInfoDelay(false, true);
  });
}

void KXPlayerContext::removeTargets() {
  auto& center = MPRemoteCommandCenter::sharedCommandCenter();
  for (const Command& c : kCommands) (center.*c.command)().removeTarget(this);
}

void KXPlayerContext::clearPlayingCenterInfo() {
  // Comes before the early return, so a pending cover is dropped even when no commands were
  // configured.
  ++rebuilds_;
  // A context that holds no commands stops here and leaves the process-wide record alone, which
  // may be another player's.
  if (!hasRemoteCommandCenter) return;
  hasRemoteCommandCenter = false;
  removeTargets();
  if (rt::Ref<UIApplication> app = UIApplication::sharedApplication()) app->endReceivingRemoteControlEvents();
  MPNowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(std::nullopt);
}

MPRemoteCommandHandlerStatus KXPlayerContext::remoteCommandPlay() {
  isNeedPlay = true;
  play();
  setPlayingCenterInfo();
  if (rt::Ref<KXAudio> audio = delegate.lock()) audio->sendEventListener("play", "", this);
  return MPRemoteCommandHandlerStatusSuccess;
}

MPRemoteCommandHandlerStatus KXPlayerContext::remoteCommandPause() {
  isNeedPlay = false;
  playing = false;
  // Paused before the refresh, so the record is not updated from a player still running.
  if (player) player->pause();
  setPlayingCenterInfo();
  if (rt::Ref<KXAudio> audio = delegate.lock()) audio->sendEventListener("pause", "", this);
  return MPRemoteCommandHandlerStatusSuccess;
}

// Changes no track itself: it only sends the event, and reports success even when the plugin is
// gone.
MPRemoteCommandHandlerStatus KXPlayerContext::remoteCommandNextTrack() {
  if (rt::Ref<KXAudio> audio = delegate.lock()) audio->sendEventListener("next", "", this);
  return MPRemoteCommandHandlerStatusSuccess;
}

MPRemoteCommandHandlerStatus KXPlayerContext::remoteCommandPreviousTrack() {
  if (rt::Ref<KXAudio> audio = delegate.lock()) audio->sendEventListener("prev", "", this);
  return MPRemoteCommandHandlerStatusSuccess;
}

// Decides by the wish to play, not by the player's rate: with isNeedPlay true and the rate still
// 0, a toggle pauses.
MPRemoteCommandHandlerStatus KXPlayerContext::remoteCommandTogglePlayPause() {
  return isNeedPlay ? remoteCommandPause() : remoteCommandPlay();
}
