/*
 * Runs one platform player: starting it with its offset and delayed rate, changing the rate,
 * judging the buffer, and tying its current item to the KXAudio behind `delegate`. Without a
 * player a start does nothing, while a new rate is still stored for a later one. Detaching also
 * tears the item down: it pauses, unobserves, empties the player and lets the decoded file go.
 */
#include "plugins/audio/KXPlayerContext.h"

#include "plugins/audio/KXAudio.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/SandboxFileName.h"

RT_DEFINE(KXPlayerContext, KXObject)

KXTemporaryFile KXMakeTemporaryFile(const std::string& path) {
  auto name = vor::SandboxFileName::of(path);
  if (!name) return nullptr;
  return KXTemporaryFile(new vor::SandboxFileName(std::move(*name)), [](const vor::SandboxFileName* n) {
    (void)n->remove();
    delete n;
  });
}

KXPlayerContext::~KXPlayerContext() {
  if (player) {
    player->pause();
    removePlayerObservers();
  }
  clearPlayingCenterInfo();
}

void KXPlayerContext::play() {
  if (!player) return;
  player->play();
  if (startTime > 0) {
    player->seekToTime(static_cast<double>(startTime));
    // Cleared so that a play after a pause goes on from where it stopped instead of jumping to the
    // offset again.
    startTime = 0;
  }
  // The rate is applied once the platform has started (it sets 1 on play), unless a pause
  // came first: setting a rate would start the player again.
  vor::RunLoop::main().after(vor::seconds(0.1), [weak = rt::WeakRef<KXPlayerContext>(this)] {
    rt::Ref<KXPlayerContext> self = weak.lock();
    if (self && self->player && !self->isDiscard && self->player->rate() > 0) {
      self->player->setRate(self->playbackRate);
    }
  });
}

void KXPlayerContext::setPlaybackRate(double rate) {
  if (rate == playbackRate) return;
  playbackRate = rate;
  if (player && player->rate() > 0) player->setRate(rate);
  setPlayingCenterInfo();
}

bool KXPlayerContext::isCacheFinish() const {
  if (!player || !player->currentItem()) return false;
  // At position 10, a buffer up to 7 is enough and one up to 6.9 is not.
  return buffered >= player->currentItem()->currentTime() - 3;
}

void KXPlayerContext::addPlayerObservers() {
  rt::Ref<KXAudio> audio = delegate.lock();
  if (audio && player && player->currentItem()) audio->observeItem(this, player->currentItem());
}

void KXPlayerContext::removePlayerObservers() {
  rt::Ref<KXAudio> audio = delegate.lock();
  removePlayerObservers(audio.get());
}

void KXPlayerContext::removePlayerObservers(KXAudio* observer) {
  if (player && player->currentItem() && observer) {
    player->pause();
    // Comes before the replacement, since the observed item is found through `currentItem()`,
    // which is emptied next.
    observer->unobserveItem(player->currentItem());
    player->replaceCurrentItemWithPlayerItem(nullptr);
  }
  // The item that played it is gone.
  decodedSource.reset();
}
