// The core's settings of the running application, from the "settings" object of its
// manifest.json:
//
//   "settings": {"statusBarStyle": 0, "fullScreen": false, "syncDebug": false,
//                "orientations": ["portrait", "portrait-upside-down",
//                                 "landscape-left", "landscape-right"],
//                "delayRegisterPush": false}
//
// Orientations default to portrait only (mask 2). A temporary orientation mask (full
// screen video) narrows the configured ones while set: the orientations in force are
// those both allow, or the configured ones when they share none. It never widens
// them, so a player that turns itself for an orientation the settings refuse is not
// turned a second time by the interface.
//
// Threads: written on the main thread; the values are atomic, so any thread may read.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/ui/UITypes.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Result.h"

class LMRCoreSettings : public rt::Object {
  RT_DECLARE(LMRCoreSettings)

  LMRCoreSettings() = default;

  static vor::Result<rt::Ref<LMRCoreSettings>> fromManifest(const vor::Json& manifest);

  int64_t statusBarStyle() const { return statusBarStyle_; }
  void setStatusBarStyle(int64_t style) { statusBarStyle_ = style; }
  bool fullScreen() const { return fullScreen_; }
  void setFullScreen(bool on) { fullScreen_ = on; }
  bool syncDebug() const { return syncDebug_; }
  void setSyncDebug(bool on) { syncDebug_ = on; }
  bool isDelayRegisterPush() const { return delayRegisterPush_; }
  void setIsDelayRegisterPush(bool on) { delayRegisterPush_ = on; }

  UIInterfaceOrientationMask supportedInterfaceOrientations() const;
  // Whether the mask in force allows the interface orientation (1 to 4).
  bool supportsOrientation(int64_t orientation) const;
  void configSupportOrientation(UIInterfaceOrientationMask mask) { configured_ = mask; }
  // Zero clears the temporary mask.
  void setTempOrientation(UIInterfaceOrientationMask mask) { temporary_ = mask; }

 private:
  std::atomic<int64_t> statusBarStyle_{0};
  std::atomic<bool> fullScreen_{false};
  std::atomic<bool> syncDebug_{false};
  std::atomic<bool> delayRegisterPush_{false};
  std::atomic<UIInterfaceOrientationMask> configured_{UIInterfaceOrientationMaskPortrait};
  std::atomic<UIInterfaceOrientationMask> temporary_{0};
};
