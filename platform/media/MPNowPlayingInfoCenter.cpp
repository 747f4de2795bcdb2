/*
 * Keeps one optional record behind a mutex: a reader gets a copy, and a writer swaps in a whole
 * new value and adds one to the change count.
 */
#include "platform/media/MPNowPlayingInfoCenter.h"

RT_DEFINE(MPMediaItemArtwork, rt::Object)

MPNowPlayingInfoCenter& MPNowPlayingInfoCenter::defaultCenter() {
  static MPNowPlayingInfoCenter* center = new MPNowPlayingInfoCenter();
  return *center;
}

std::optional<MPNowPlayingInfo> MPNowPlayingInfoCenter::nowPlayingInfo() const {
  std::lock_guard g(mutex_);
  return info_;
}

void MPNowPlayingInfoCenter::setNowPlayingInfo(std::optional<MPNowPlayingInfo> info) {
  std::optional<MPNowPlayingInfo> old;
  {
    std::lock_guard g(mutex_);
    old = std::exchange(info_, std::move(info));
    ++changes_;
  }
  // The old artwork goes outside the lock.
}

uint64_t MPNowPlayingInfoCenter::changeCountForTesting() const {
  std::lock_guard g(mutex_);
  return changes_;
}

void MPNowPlayingInfoCenter::resetForTesting() {
  // Takes the mutex itself, so it must finish before the guard below; std::mutex is not recursive.
  setNowPlayingInfo(std::nullopt);
  std::lock_guard g(mutex_);
  changes_ = 0;
}
