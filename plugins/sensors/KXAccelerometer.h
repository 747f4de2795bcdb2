// The accelerometer plugin: streams the device's acceleration to one kept callback.
//
// `start:` [callback]: 25 samples a second, each answered (kept) with {"x", "y", "z"} in
// m/s² with the platform's sign turned round (g × -9.81) and "timestamp", the arrival
// time in ms since 1970. A second `start:` sends later samples to the new callback.
// `stop:` ends the stream; a sample after it is not answered. The shared accelerometer
// has one delegate: a `start:` of another web view's plugin takes the stream over, and
// this plugin's `stop:` then leaves that stream alone.
//
// Threads: main thread (actions and samples).
#pragma once

#include <string>

#include "core/engine/KXPlugin.h"
#include "platform/sensors/UIAccelerometer.h"

class KXAccelerometer : public KXPlugin, public UIAccelerometerDelegate {
  RT_DECLARE(KXAccelerometer)

  KXAccelerometer() = default;
  ~KXAccelerometer() override;

  void start(KXMethod* method);
  void stop(KXMethod* method);
  void onReset() override;

  // The plugin is the accelerometer's delegate.
  bool isRunning() const;
  const std::string& callbackId() const { return callbackId_; }

  void accelerometerDidAccelerate(UIAccelerometer* accelerometer, UIAcceleration* acceleration) override;

 private:
  void returnAccelInfo();

  double x_ = 0, y_ = 0, z_ = 0, timestamp_ = 0;
  std::string callbackId_;
};
