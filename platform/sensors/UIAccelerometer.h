// The shared accelerometer: one delegate at a time, samples in units of g.
//
// The delegate is not owned: it must clear itself (`setDelegate(nullptr)` while it is
// the delegate) before it goes away. `emit` is the simulated hardware: it hands one
// sample to the current delegate, at once, on the calling (main) thread; with no
// delegate the sample is lost, as on the phone.
//
// Threads: main thread only.
#pragma once

#include "runtime/Class.h"

class UIAccelerometer;

class UIAcceleration : public rt::Object {
  RT_DECLARE(UIAcceleration)

  UIAcceleration() = default;
  UIAcceleration(double x, double y, double z, double timestamp) : x_(x), y_(y), z_(z), timestamp_(timestamp) {}
  double x() const { return x_; }
  double y() const { return y_; }
  double z() const { return z_; }
  // Seconds since the device started (not used by the plugins).
  double timestamp() const { return timestamp_; }

 private:
  double x_ = 0, y_ = 0, z_ = 0, timestamp_ = 0;
};

class UIAccelerometerDelegate {
 public:
  virtual ~UIAccelerometerDelegate() = default;
  // "accelerometer:didAccelerate:".
  virtual void accelerometerDidAccelerate(UIAccelerometer* accelerometer, UIAcceleration* acceleration) = 0;
};

class UIAccelerometer : public rt::Object {
  RT_DECLARE(UIAccelerometer)

  UIAccelerometer() = default;
  static rt::Ref<UIAccelerometer> sharedAccelerometer();

  double updateInterval() const { return updateInterval_; }
  void setUpdateInterval(double seconds) { updateInterval_ = seconds; }
  UIAccelerometerDelegate* delegate() const { return delegate_; }
  void setDelegate(UIAccelerometerDelegate* delegate) { delegate_ = delegate; }

  // The hardware: one sample to the delegate.
  void emit(double x, double y, double z);

  // Interval 0, no delegate.
  void resetForTesting();

 private:
  double updateInterval_ = 0;
  UIAccelerometerDelegate* delegate_ = nullptr;
};
