/*
 * Puts a main-thread player in front of the engine. Control calls go straight down to the engine;
 * its events come back through a listener that posts them to the main loop, where each is
 * published and then announced as a notification. Volume and rate are also kept here, so they can
 * be read back. Once closed, control calls are ignored and events still queued are dropped, while
 * the live readings still ask the engine.
 */
#include "packages/playback/VLPlayer.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

using vor::playback::Engine;
using vor::playback::EngineEvent;
using vor::playback::EngineSnapshot;

RT_DEFINE(VLPlayer, rt::Object)

rt::Ref<VLPlayer> VLPlayer::playerWithContentURL(const std::string& url, const VLPlayerOptions* options) {
  if (url.empty() || !options) return nullptr;
  return rt::make<VLPlayer>(url, *options);
}

VLPlayer::VLPlayer(std::string url, const VLPlayerOptions& options)
    : url_(std::move(url)), view_(rt::make<VLRenderView>()) {
  // The player owns the engine, which is handed this listener. A strong reference in it could keep
  // the player alive for ever.
  rt::WeakRef<VLPlayer> weak(this);
  auto listener = [weak](EngineEvent event, const EngineSnapshot& state, int reason) {
    vor::RunLoop::main().post([weak, event, state, reason] {
      if (rt::Ref<VLPlayer> self = weak.lock()) self->deliver(event, state, reason);
    });
  };
  rt::WeakRef<VLRenderView> view(view_.get());
  auto presenter = [view](vor::playback::VideoFramePtr frame) {
    // The view lives on the main thread; only its picture slot is touched here.
    if (rt::Ref<VLRenderView> v = view.lock()) v->setCurrentFrame(std::move(frame));
  };
  engine_ = Engine::create(vor::playback::makeEngineConfig(url_, options), std::move(listener),
                           std::move(presenter));
}

VLPlayer::~VLPlayer() { shutdown(); }

void VLPlayer::deliver(EngineEvent event, const EngineSnapshot& state, int reason) {
  // An event posted before the shutdown can still reach its turn of the loop afterwards.
  if (closed_) return;
  published_ = state;
  auto& center = vor::NotificationCenter::defaultCenter();
  switch (event) {
    case EngineEvent::PreparedChanged:
      center.post(VLPlayerIsPreparedToPlayDidChangeNotification, this);
      break;
    case EngineEvent::PlaybackStateChanged:
      center.post(VLPlayerPlaybackStateDidChangeNotification, this);
      break;
    case EngineEvent::LoadStateChanged:
      center.post(VLPlayerLoadStateDidChangeNotification, this);
      break;
    case EngineEvent::Finished:
      center.post(VLPlayerPlaybackDidFinishNotification, this,
                  vor::Json{{VLPlayerFinishReasonKey, reason}});
      break;
  }
}

void VLPlayer::setPlaybackVolume(float volume) {
  // std::clamp would let a NaN through, so a non-finite volume is ignored and the old one stays.
  if (!std::isfinite(volume)) return;
  volume_ = std::clamp(volume, 0.0f, 1.0f);
  if (!closed_) engine_->setVolume(volume_);
}

void VLPlayer::setPlaybackRate(float rate) {
  if (!std::isfinite(rate) || rate < 0) return;
  rate_ = rate;
  if (!closed_) engine_->setRate(rate_);
}

double VLPlayer::currentPlaybackTime() const {
  double t = engine_->currentTime();
  return std::isfinite(t) ? std::max(0.0, t) : 0.0;
}

void VLPlayer::setCurrentPlaybackTime(double seconds) {
  if (!closed_) engine_->seek(seconds);
}

double VLPlayer::playableDuration() const { return engine_->playableDuration(); }

void VLPlayer::prepareToPlay() {
  if (!closed_) engine_->prepare();
}

void VLPlayer::play() {
  if (!closed_) engine_->play();
}

void VLPlayer::pause() {
  if (!closed_) engine_->pause();
}

void VLPlayer::stop() {
  if (!closed_) engine_->stop();
}

void VLPlayer::shutdown() {
  if (closed_) return;
  // Set before the engine is shut down, so a further call, such as the one from the destructor,
  // returns at once.
  closed_ = true;
  engine_->shutdown();
}

// FFmpeg's level is global to the process, so this affects every player.
void VLPlayer::setLogLevel(int level) { av_log_set_level(level); }

void VLPlayer::setLogReport(bool on) { Engine::setReportEnabled(on); }

vor::playback::EngineStats VLPlayer::statsForTesting() const { return engine_->stats(); }

void VLPlayer::setFreeRunningForTesting(bool on) { engine_->setFreeRunningForTesting(on); }
