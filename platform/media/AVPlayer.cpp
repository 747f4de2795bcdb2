/*
 * Hands rate, seek and status to the current item, and keeps the rate itself so that it outlasts
 * an item.
 */
#include "platform/media/AVPlayer.h"

#include "platform/foundation/RunLoop.h"

RT_DEFINE(AVPlayer, rt::Object)

void AVPlayer::replaceCurrentItemWithPlayerItem(AVPlayerItem* item) {
  if (item_ == item) return;
  if (item_) {
    // Read before the old item is stopped. An item that played to its end has rate 0, so its
    // successor does not start by itself.
    rate_ = item_->rate();
    item_->setRate(0);
  }
  item_ = rt::Ref<AVPlayerItem>(item);
  if (item_) {
    item_->startLoading();
    if (rate_ > 0) item_->setRate(rate_);
  }
}

void AVPlayer::setRate(double rate) {
  rate_ = rate;
  if (item_) item_->setRate(rate);
}

AVPlayerStatus AVPlayer::status() const {
  if (item_ && item_->status() == AVPlayerItemStatusFailed) return AVPlayerStatusFailed;
  if (item_ && item_->status() == AVPlayerItemStatusReadyToPlay) return AVPlayerStatusReadyToPlay;
  return AVPlayerStatusUnknown;
}

void AVPlayer::seekToTime(double seconds, std::function<void(bool)> done) {
  if (item_) return item_->seekToTime(seconds, std::move(done));
  if (done) vor::RunLoop::main().post([done = std::move(done)] { done(false); });
}
