// The simulated microphone: what a recorder hears. By default a sine tone (440 Hz at
// half of full scale); the device profile changes the tone or makes the microphone
// unavailable (a recorder then cannot start). What the user says ("transcript", by
// default "hello from vorland") is what speech recognition hears.
//
// A recording asks for its samples by position, so the sound is the same however a
// recording's writes are cut up: frame n of a recording at rate r is the tone at time
// n / r. Every channel carries the same sound.
//
// Threads: any; settings are locked, rendering reads a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vor {

class Microphone {
 public:
  static Microphone& shared();

  void setTone(double frequency, double amplitude);
  double frequency() const;
  double amplitude() const;
  // What the simulated user says, for speech recognition.
  void setTranscript(std::string text);
  std::string transcript() const;
  void setAvailable(bool available);
  bool available() const;

  // Interleaved 16-bit frames [first, first + count) of a recording at `rate` Hz with
  // `channels` channels.
  void render(uint64_t first, size_t count, int rate, int channels, int16_t* out) const;

  void resetForTesting();

 private:
  Microphone() = default;
};

}  // namespace vor
