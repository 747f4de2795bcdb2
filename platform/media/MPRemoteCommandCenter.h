// The system's remote commands (lock screen, headphone buttons, control centre): one
// centre for the process with five commands. A command calls every target it holds,
// in the order they were added, when the user (a test, or the simulated world's
// "remoteCommand" line) fires it.
//
// `fire` gives the handlers' status: success when every target succeeded, the first
// other status otherwise; no actionable item when the command holds no target or is
// disabled. A target removed while a command runs is not called after its removal.
//
// Threads: main thread only; handlers run on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum MPRemoteCommandHandlerStatus : int {
  MPRemoteCommandHandlerStatusSuccess = 0,
  MPRemoteCommandHandlerStatusNoSuchContent = 100,
  MPRemoteCommandHandlerStatusNoActionableNowPlayingItem = 110,
  MPRemoteCommandHandlerStatusCommandFailed = 200,
};

class MPRemoteCommand {
 public:
  using Handler = std::function<MPRemoteCommandHandlerStatus()>;

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // "addTarget:action:": a target may be added more than once (it is then called as
  // often).
  void addTarget(const void* target, Handler handler);
  // "removeTarget:": every entry of the target.
  void removeTarget(const void* target);
  size_t targetCountForTesting() const { return targets_.size(); }

  MPRemoteCommandHandlerStatus fire();

 private:
  struct Target {
    const void* target;
    std::shared_ptr<Handler> handler;
  };
  std::vector<Target> targets_;
  bool enabled_ = true;
};

class MPRemoteCommandCenter {
 public:
  static MPRemoteCommandCenter& sharedCommandCenter();

  MPRemoteCommand& playCommand() { return play_; }
  MPRemoteCommand& pauseCommand() { return pause_; }
  MPRemoteCommand& nextTrackCommand() { return next_; }
  MPRemoteCommand& previousTrackCommand() { return previous_; }
  MPRemoteCommand& togglePlayPauseCommand() { return toggle_; }

  // By the names of the simulated world: "play", "pause", "toggle", "next",
  // "previous"; nothing for another name.
  MPRemoteCommand* commandNamed(const std::string& name);
  static const std::vector<std::string>& commandNames();

  // Every command enabled and without targets.
  void resetForTesting();

 private:
  MPRemoteCommand play_, pause_, next_, previous_, toggle_;
};
