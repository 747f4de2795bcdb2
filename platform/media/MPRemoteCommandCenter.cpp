/*
 * Keeps each command's targets as a list of key and handler pairs, and fires them in turn to give
 * one status. No lock guards the lists; adding, removing and firing check for the main thread
 * instead.
 */
#include "platform/media/MPRemoteCommandCenter.h"

#include <algorithm>

#include "platform/foundation/ThreadCheck.h"

void MPRemoteCommand::addTarget(const void* target, Handler handler) {
  VOR_CHECK_MAIN_THREAD("remote commands are used on the main thread");
  // The shared pointer gives each entry its own identity, which `fire` compares, so a target added
  // twice makes two entries.
  targets_.push_back({target, std::make_shared<Handler>(std::move(handler))});
}

void MPRemoteCommand::removeTarget(const void* target) {
  VOR_CHECK_MAIN_THREAD("remote commands are used on the main thread");
  std::erase_if(targets_, [&](const Target& t) { return t.target == target; });
}

MPRemoteCommandHandlerStatus MPRemoteCommand::fire() {
  VOR_CHECK_MAIN_THREAD("remote commands are used on the main thread");
  if (!enabled_ || targets_.empty()) return MPRemoteCommandHandlerStatusNoActionableNowPlayingItem;
  // A handler may add or remove targets: walk a copy, and skip the ones gone since.
  std::vector<std::shared_ptr<Handler>> handlers;
  // Sharing ownership keeps a handler alive while it runs, even if it removes its own target. One
  // added meanwhile waits for the next fire.
  for (const Target& t : targets_) handlers.push_back(t.handler);
  MPRemoteCommandHandlerStatus status = MPRemoteCommandHandlerStatusSuccess;
  for (const auto& h : handlers) {
    bool present = std::any_of(targets_.begin(), targets_.end(), [&](const Target& t) { return t.handler == h; });
    if (!present) continue;
    MPRemoteCommandHandlerStatus s = (*h)();
    // Only success is replaced: results 0, 200, 100 give 200, and the later handlers still run.
    if (status == MPRemoteCommandHandlerStatusSuccess) status = s;
  }
  return status;
}

MPRemoteCommandCenter& MPRemoteCommandCenter::sharedCommandCenter() {
  static MPRemoteCommandCenter* center = new MPRemoteCommandCenter();
  return *center;
}

const std::vector<std::string>& MPRemoteCommandCenter::commandNames() {
  static const std::vector<std::string> names = {"play", "pause", "toggle", "next", "previous"};
  return names;
}

MPRemoteCommand* MPRemoteCommandCenter::commandNamed(const std::string& name) {
  if (name == "play") return &play_;
  if (name == "pause") return &pause_;
  if (name == "toggle") return &toggle_;
  if (name == "next") return &next_;
  if (name == "previous") return &previous_;
  return nullptr;
}

void MPRemoteCommandCenter::resetForTesting() {
  // Assigned in place, so pointers from `commandNamed` stay valid.
  for (MPRemoteCommand* c : {&play_, &pause_, &next_, &previous_, &toggle_}) *c = MPRemoteCommand();
}
