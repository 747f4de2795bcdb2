/*
 * Answers the proximity state once or on every change, sharing one device-wide monitoring switch
 * between plugin objects. Each started plugin holds one notification observer and counts once in
 * gWatchers; the switch goes off when that count is zero. Stopping, a closing frame and
 * destruction all end in __stop, which undoes what __start set up.
 */
#include "plugins/sensors/KXProximity.h"

#include "platform/sensors/UIDeviceProximity.h"

RT_DEFINE(KXProximity, KXPlugin, [](auto& b) {
  b.template method<&KXProximity::getCurrentProximity>("getCurrentProximity:")
      .template method<&KXProximity::start>("start:")
      .template method<&KXProximity::stop>("stop:");
})

namespace {

// Plugins watching now, across web views (main thread).
int gWatchers = 0;

void monitoringOffUnlessWatched() {
  if (gWatchers == 0) UIDeviceProximity::current().setProximityMonitoringEnabled(false);
}

}  // namespace

KXProximity::~KXProximity() { __stop(); }

int KXProximity::proximityValue() const { return UIDeviceProximity::current().proximityState() ? 0 : -1; }

void KXProximity::answerNoSensor(const std::string& callbackId) {
  auto r = LMRPluginResult::resultWithStatusMessageToErrorObjectWithMessage(LMRCommandStatusError, -3,
                                                                             errorMsgWithCode(-3));
  toCallback(callbackId, r.get());
}

void KXProximity::getCurrentProximity(KXMethod* method) {
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(0));
  UIDeviceProximity& device = UIDeviceProximity::current();
  // Switched on and then read back: a device that leaves monitoring off is taken to have no
  // sensor.
  device.setProximityMonitoringEnabled(true);
  if (!device.isProximityMonitoringEnabled()) {
    answerNoSensor(callbackId);
    return;
  }
  auto r = LMRPluginResult::resultWithStatusMessageAsInt(LMRCommandStatusOK, proximityValue());
  toCallback(callbackId, r.get());
  // With one watch running the count is 1 and the sensor stays on; with none it goes off again.
  monitoringOffUnlessWatched();
}

void KXProximity::start(KXMethod* method) {
  // Replaced before __start can return early, so a plugin already watching just answers elsewhere.
  callBackID_ = callbackIdOf(method->getArgumentAtIndex(0));
  __start();
}

void KXProximity::__start() {
  if (started_) return;
  UIDeviceProximity& device = UIDeviceProximity::current();
  device.setProximityMonitoringEnabled(true);
  if (!device.isProximityMonitoringEnabled()) {
    monitoringOffUnlessWatched();
    // The id is needed for this answer, so it is cleared only afterwards.
    answerNoSensor(callBackID_);
    callBackID_.clear();
    return;
  }
  // The block holds a plain this pointer, so the observer must be removed before the object goes;
  // the destructor sees to that through __stop.
  observer_ = vor::NotificationCenter::defaultCenter().addObserver(
      this, UIDeviceProximityStateDidChangeNotification, nullptr,
      [this](const vor::Notification&) { proximityChanged(); });
  started_ = true;
  ++gWatchers;
}

void KXProximity::proximityChanged() {
  auto r = LMRPluginResult::resultWithStatusMessageAsInt(LMRCommandStatusOK, proximityValue());
  r->setKeepCallback(true);
  toCallback(callBackID_, r.get());
}

void KXProximity::stop(KXMethod* method) {
  (void)method;
  __stop();
}

void KXProximity::__stop() {
  // Makes repeated stops harmless: a stop followed by destruction must not lower gWatchers twice.
  if (!started_) return;
  started_ = false;
  callBackID_.clear();
  vor::NotificationCenter::defaultCenter().removeObserver(observer_);
  observer_ = 0;
  // Lowered before the check below: from 2 to 1 monitoring stays on, from 1 to 0 it goes off.
  --gWatchers;
  monitoringOffUnlessWatched();
}

void KXProximity::onAppFrameWillClose(LMRCoreAppFrame* frame) {
  (void)frame;
  __stop();
}
