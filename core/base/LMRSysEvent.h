// The numbered system events the shell and the plugins hand to the core
// (`LMRCore::handleSysEvent`).
#pragma once

enum LMRSysEvent : int {
  LMRSysEventEnterBackground = 2,
  LMRSysEventEnterForeground = 3,
  LMRSysEventOpenURL = 5,             // object: [url, options]
  LMRSysEventLocalNotification = 6,   // object: the local notification
  LMRSysEventRemoteNotification = 7,  // object: the user-info dictionary
  LMRSysEventDeviceToken = 8,         // object: the token bytes
  LMRSysEventRegisterFailed = 9,      // object: the error
  LMRSysEventMemoryWarning = 10,
  LMRSysEventOrientationChange = 11,  // object: the orientation (or 0 for full screen)
  LMRSysEventFullScreen = 13,
  LMRSysEventShortcutItem = 14,
  LMRSysEventResignActive = 15,
  LMRSysEventBecomeActive = 16,
  LMRSysEventUserActivity = 21,
};
