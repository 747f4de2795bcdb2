// The core's turn of the interface: `setDeviceInterfaceOrientation` turns the
// application to an interface orientation (1 portrait, 2 upside down, 3 landscape
// right, 4 landscape left) as if the device had been turned there. The turn takes
// effect inside the call: the status bar, the screen's bounds and the windows that
// fill the screen are in the new orientation when it returns.
//
// Only to an orientation that the core's settings allow now (with a full-screen
// player's temporary mask, see LMRCoreSettings); any other request, an orientation
// outside 1–4 (0 included) and a request without an engine change nothing. The screen
// lock does not stop it: the lock holds the interface against the device's own turns,
// and this is the application's request.
//
// Threads: main thread.
#pragma once

#include <cstdint>

class KWDevice {
 public:
  // True when the interface is in `orientation` afterwards.
  static bool setDeviceInterfaceOrientation(int64_t orientation);
};
