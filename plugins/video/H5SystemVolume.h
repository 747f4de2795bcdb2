// The shared audio output as the player sees it: activation, the system output volume
// (0 to 1) and observation of its changes. A small stand-in of the platform's audio
// session, kept here until the audio features bring the session itself; the simulated
// hardware button is `setOutputVolume`.
//
// Threads: main thread only; observers run synchronously inside `setOutputVolume`, in
// registration order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class H5SystemVolume {
 public:
  using Observer = std::function<void(float volume)>;
  using Token = uint64_t;

  static H5SystemVolume& shared();

  // Always succeeds here; the player ignores a failure anyway.
  bool setActive(bool active);
  bool isActive() const { return active_; }
  float outputVolume() const { return volume_; }
  // The user pressed a volume button: clamped to 0–1; observers hear the new value.
  void setOutputVolume(float volume);

  Token addObserver(Observer observer);
  void removeObserver(Token token);
  size_t observerCountForTesting() const { return observers_.size(); }
  void resetForTesting();

 private:
  bool active_ = false;
  float volume_ = 0.5f;
  Token next_ = 1;
  std::vector<std::pair<Token, Observer>> observers_;
};
