/*
 * Turns samples of the shared accelerometer into repeated answers on one callback. No separate
 * running flag is kept: being the accelerometer's delegate is the state, and starting, stopping
 * and sample handling all test it. A sample is first stored in the fields and then sent from
 * there.
 */
#include "plugins/sensors/KXAccelerometer.h"

#include <chrono>

RT_DEFINE(KXAccelerometer, KXPlugin, [](auto& b) {
  b.template method<&KXAccelerometer::start>("start:").template method<&KXAccelerometer::stop>("stop:");
})

KXAccelerometer::~KXAccelerometer() {
  callbackId_.clear();
  stop(nullptr);
}

bool KXAccelerometer::isRunning() const {
  // The comparison uses the delegate base, whose address can differ from the object's own under
  // multiple inheritance.
  return UIAccelerometer::sharedAccelerometer()->delegate() == static_cast<const UIAccelerometerDelegate*>(this);
}

void KXAccelerometer::start(KXMethod* method) {
  if (!method || !method->arguments()) return;
  rt::Ref<UIAccelerometer> a = UIAccelerometer::sharedAccelerometer();
  a->setUpdateInterval(0.04);
  // Stored before the delegate is set, so the first sample already has its callback, and stored
  // even while running, which redirects the stream.
  callbackId_ = callbackIdOf(method->getArgumentAtIndex(0));
  if (!isRunning()) a->setDelegate(this);
}

void KXAccelerometer::stop(KXMethod* method) {
  (void)method;
  // Only our own stream: another plugin may have taken the accelerometer over.
  if (isRunning()) UIAccelerometer::sharedAccelerometer()->setDelegate(nullptr);
}

void KXAccelerometer::onReset() { stop(nullptr); }

void KXAccelerometer::accelerometerDidAccelerate(UIAccelerometer* accelerometer, UIAcceleration* acceleration) {
  (void)accelerometer;
  if (!isRunning() || !acceleration) return;
  x_ = acceleration->x();
  y_ = acceleration->y();
  z_ = acceleration->z();
  timestamp_ = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  returnAccelInfo();
}

void KXAccelerometer::returnAccelInfo() {
  vor::Json sample = {{"x", x_ * -9.81}, {"y", y_ * -9.81}, {"z", z_ * -9.81}, {"timestamp", timestamp_}};
  auto r = LMRPluginResult::resultWithStatusMessageAsDictionary(LMRCommandStatusOK, std::move(sample));
  // Samples keep coming, so the callback must outlive this answer.
  r->setKeepCallback(true);
  toCallback(callbackId_, r.get());
}
