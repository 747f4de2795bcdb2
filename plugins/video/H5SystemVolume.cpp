/*
 * Keeps one volume value and calls the registered observers with it on each set, even if the value
 * is the same as before. The observers are token and callback pairs, and a token is the only way
 * to take one out again.
 */
#include "plugins/video/H5SystemVolume.h"

#include <algorithm>

#include "platform/foundation/ThreadCheck.h"

H5SystemVolume& H5SystemVolume::shared() {
  static H5SystemVolume v;
  return v;
}

bool H5SystemVolume::setActive(bool active) {
  VOR_CHECK_MAIN_THREAD("H5SystemVolume::setActive");
  active_ = active;
  return true;
}

void H5SystemVolume::setOutputVolume(float volume) {
  VOR_CHECK_MAIN_THREAD("H5SystemVolume::setOutputVolume");
  volume_ = std::clamp(volume, 0.0f, 1.0f);
  // A copy: an observer may remove itself.
  auto observers = observers_;
  for (auto& observer : observers) {
    const Token token = observer.first;
    // An observer called earlier in this round may have removed this one, so each is looked up in
    // the current list first. One added during the round is not in the copy and hears only later
    // sets.
    bool live = std::any_of(observers_.begin(), observers_.end(), [&](auto& o) { return o.first == token; });
    if (live) observer.second(volume_);
  }
}

H5SystemVolume::Token H5SystemVolume::addObserver(Observer observer) {
  VOR_CHECK_MAIN_THREAD("H5SystemVolume::addObserver");
  observers_.emplace_back(next_, std::move(observer));
  return next_++;
}

void H5SystemVolume::removeObserver(Token token) {
  VOR_CHECK_MAIN_THREAD("H5SystemVolume::removeObserver");
  std::erase_if(observers_, [&](auto& o) { return o.first == token; });
}

// `next_` is not reset, so a token handed out earlier cannot remove an observer added afterwards.
void H5SystemVolume::resetForTesting() {
  active_ = false;
  volume_ = 0.5f;
  observers_.clear();
}
