// The core's device facts. `systemVersion` is an integer class of the operating system:
// 1 or less selects the legacy behaviours, 2 the current status-bar handling, 3 or more
// the current dialogs as well. Default 3. Both values are knobs tests may set; reads
// and writes are safe from any thread.
#pragma once

class KWDeviceOSInfo {
 public:
  static int systemVersion();
  static void setSystemVersion(int version);
  // The model code; 16 to 30 are the phones with a notch. Default 22 (the platform's
  // default phone has a home indicator, so a notch).
  static int deviceType();
  static void setDeviceType(int code);
};
