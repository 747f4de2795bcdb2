// The proximity plugin: whether something is near the screen (0) or not (-1).
//
// `getCurrentProximity:` [callback] answers once; `start:` [callback] answers (kept) on
// every change until `stop:`, until any frame of the application closes, or until the
// plugin goes; a second `start:` only moves the answers to the new callback. Without a
// sensor both answer error -3 (callback not kept) and `start:` leaves the plugin idle.
// Monitoring is the device's: it is turned off only when no plugin watches, so a
// one-off reading or one web view's `stop:` never ends another watch.
//
// Threads: main thread (actions and notifications).
#pragma once

#include <string>

#include "core/engine/KXPlugin.h"
#include "platform/foundation/NotificationCenter.h"

class KXProximity : public KXPlugin {
  RT_DECLARE(KXProximity)

  KXProximity() = default;
  ~KXProximity() override;

  void getCurrentProximity(KXMethod* method);
  void start(KXMethod* method);
  void stop(KXMethod* method);
  void onAppFrameWillClose(LMRCoreAppFrame* frame) override;

  bool started() const { return started_; }
  const std::string& callBackID() const { return callBackID_; }

 private:
  void __start();
  void __stop();
  void proximityChanged();
  int proximityValue() const;
  void answerNoSensor(const std::string& callbackId);

  bool started_ = false;
  std::string callBackID_;
  vor::NotificationCenter::Token observer_ = 0;
};
