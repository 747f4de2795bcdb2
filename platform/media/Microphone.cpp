/*
 * Generates a sine tone as 16-bit samples from settings that can change at any time. The settings
 * live in one process-wide object behind one mutex, not in Microphone itself; setters change it
 * under the lock and readers work on a copy.
 */
#include "platform/media/Microphone.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace vor {
namespace {

struct Settings {
  double frequency = 440.0;
  double amplitude = 0.5;
  bool available = true;
  std::string transcript = "hello from vorland";
};

std::mutex& lock() {
  static std::mutex m;
  return m;
}
Settings& settings() {
  static Settings s;
  return s;
}
// Copies all fields under one lock, so render sees a frequency and amplitude from the same
// setTone. The mutex is not recursive: calling this with it held would deadlock.
Settings copy() {
  std::lock_guard g(lock());
  return settings();
}

}  // namespace

Microphone& Microphone::shared() {
  static Microphone m;
  return m;
}

void Microphone::setTone(double frequency, double amplitude) {
  std::lock_guard g(lock());
  settings().frequency = frequency;
  settings().amplitude = amplitude;
}
double Microphone::frequency() const { return copy().frequency; }
double Microphone::amplitude() const { return copy().amplitude; }

void Microphone::setTranscript(std::string text) {
  std::lock_guard g(lock());
  settings().transcript = std::move(text);
}
std::string Microphone::transcript() const { return copy().transcript; }

void Microphone::setAvailable(bool available) {
  std::lock_guard g(lock());
  settings().available = available;
}
bool Microphone::available() const { return copy().available; }

void Microphone::render(uint64_t first, size_t count, int rate, int channels, int16_t* out) const {
  Settings s = copy();
  const double step = 2.0 * M_PI * s.frequency / rate;
  // The clamp keeps samples within ±32767, so the cast to int16_t cannot overflow.
  const double scale = std::clamp(s.amplitude, 0.0, 1.0) * 32767.0;
  for (size_t i = 0; i < count; ++i) {
    // The phase from the frame's position modulo one period keeps long recordings exact.
    double period = s.frequency > 0 ? rate / s.frequency : 0;
    double n = static_cast<double>(first + i);
    // At 440 Hz and 44100 frames per second a period is about 100.23 frames, so sin gets an angle
    // below one turn. Zero frequency skips this and gives silence.
    if (period > 0) n = std::fmod(n, period);
    auto v = static_cast<int16_t>(std::lround(scale * std::sin(step * n)));
    for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
}

void Microphone::resetForTesting() {
  std::lock_guard g(lock());
  settings() = Settings{};
}

}  // namespace vor
