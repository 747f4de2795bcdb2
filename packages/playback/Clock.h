// A playback clock: a media time that advances with real time at a speed, and can be
// paused. Times are seconds; `now` is the caller's monotonic time in seconds, so the
// clock is a pure value (the engine guards it with its lock).
#pragma once

#include <cmath>
#include <limits>

namespace vor::playback {

class Clock {
 public:
  // Media time `pts` is current at `now`, for data of `serial`.
  void set(double pts, int serial, double now) {
    pts_ = pts;
    updated_ = now;
    serial_ = serial;
  }
  // NaN until set.
  double get(double now) const {
    if (std::isnan(pts_) || paused_) return pts_;
    return pts_ + (now - updated_) * speed_;
  }
  void setPaused(bool paused, double now) {
    if (paused == paused_) return;
    pts_ = get(now);
    updated_ = now;
    paused_ = paused;
  }
  void setSpeed(double speed, double now) {
    pts_ = get(now);
    updated_ = now;
    speed_ = speed;
  }
  void invalidate() {
    pts_ = std::numeric_limits<double>::quiet_NaN();
    serial_ = -1;
  }
  int serial() const { return serial_; }
  bool paused() const { return paused_; }
  double speed() const { return speed_; }

 private:
  double pts_ = std::numeric_limits<double>::quiet_NaN();
  double updated_ = 0;
  double speed_ = 1;
  bool paused_ = false;
  int serial_ = -1;
};

}  // namespace vor::playback
