/*
 * Hands each simulated sample to whichever delegate is set at that moment, through one object
 * shared by the whole process.
 */
#include "platform/sensors/UIAccelerometer.h"

#include <chrono>

RT_DEFINE(UIAcceleration, rt::Object)
RT_DEFINE(UIAccelerometer, rt::Object)

rt::Ref<UIAccelerometer> UIAccelerometer::sharedAccelerometer() {
  static UIAccelerometer* shared = [] {
    auto a = rt::make<UIAccelerometer>();
    // The bare pointer stays for the life of the process.
    return a.detach();
  }();
  return rt::Ref<UIAccelerometer>(shared);
}

void UIAccelerometer::emit(double x, double y, double z) {
  if (!delegate_) return;
  double uptime = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  auto sample = rt::make<UIAcceleration>(x, y, z, uptime);
  // Keeps this object alive if the callback drops the last other reference.
  rt::Ref<UIAccelerometer> keep(this);
  delegate_->accelerometerDidAccelerate(this, sample.get());
}

void UIAccelerometer::resetForTesting() {
  updateInterval_ = 0;
  delegate_ = nullptr;
}
