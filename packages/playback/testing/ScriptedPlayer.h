// A player with a script in place of the engine, for tests of code that drives a
// player: control calls are recorded and start nothing; the test publishes states,
// and the notifications go out at once, on the calling (main) thread, as the real
// player's do in the main-loop turn that publishes them. Readings the real engine
// takes live (current time, playable duration) are the script's fields.
//
// Once shut down it records the call and posts nothing more, like the real one.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "packages/playback/VLPlayer.h"

namespace vor::playback::testing {

class ScriptedPlayer : public VLPlayer {
 public:
  ScriptedPlayer(std::string url, const VLPlayerOptions& options) : VLPlayer(std::move(url), options) {}

  // "prepare", "play", "pause", "stop", "seek <t>", "shutdown", in order.
  std::vector<std::string> calls;
  double time = 0;
  double playable = 0;

  double currentPlaybackTime() const override { return time; }
  void setCurrentPlaybackTime(double seconds) override {
    char line[48];
    std::snprintf(line, sizeof line, "seek %g", seconds);
    calls.emplace_back(line);
    if (!isPreparedToPlay()) time = seconds;
  }
  double playableDuration() const override { return playable; }
  void prepareToPlay() override { calls.emplace_back("prepare"); }
  void play() override { calls.emplace_back("play"); }
  void pause() override { calls.emplace_back("pause"); }
  void stop() override { calls.emplace_back("stop"); }
  void shutdown() override {
    calls.emplace_back("shutdown");
    VLPlayer::shutdown();
  }

  // Calls recorded since the last `takeCalls`.
  std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

  void publishPrepared(double duration) {
    state_.prepared = true;
    state_.duration = duration;
    deliver(EngineEvent::PreparedChanged, state_, 0);
  }
  void publishState(VLPlaybackState state) {
    state_.playbackState = state;
    deliver(EngineEvent::PlaybackStateChanged, state_, 0);
  }
  void publishLoad(int load) {
    state_.loadState = load;
    deliver(EngineEvent::LoadStateChanged, state_, 0);
  }
  // The end: the state falls to stopped, then the finish is posted.
  void publishFinish(VLFinishReason reason) {
    state_.playbackState = VLPlaybackStateStopped;
    deliver(EngineEvent::Finished, state_, reason);
  }

 private:
  EngineSnapshot state_;
};

}  // namespace vor::playback::testing
