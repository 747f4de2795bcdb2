// The navigator plugin: the device and the application window as pages see them (safe
// area, status bar, full screen, orientation, notch, interface style, splash screen),
// cookies of the core's shared store, the user agent, a home-screen shortcut, a
// signature of the installed application, and permission states.
//
// Threads: actions that answer nothing or answer a callback run on the main thread.
// Synchronous actions run on the page thread; those that read window, device or core
// state hop synchronously to the main thread (inline when already there), so the main
// thread must never wait for a synchronous page call. Cookie changes run on the cookie
// store's queue (the browser's jar answers there, never on the main thread); a cookie
// read hops to the main thread and then waits on that queue, so it comes after the
// changes the page asked for before it. The user agent and the signature
// are read where they are called (the context is locked; the profile is a file).
//
// Raw answers ("true"/"false", cookies, the user agent) are the text itself; the others
// are the core's typed encodings (LMRPluginResult.h).
#pragma once

#include <optional>
#include <string>

#include "core/engine/KXPlugin.h"

class KXNavigator : public KXPlugin {
  RT_DECLARE(KXNavigator)

  KXNavigator() = default;

  // --- window and device (sync) ------------------------------------------------------
  // {"top", "left", "bottom", "right", "deviceTop", "deviceLeft", "deviceBottom",
  // "deviceRight"} in points, from the orientation, the window's insets, the
  // application's safe-area modes, the idiom and the frame's title bar.
  rt::Ref<rt::Object> getSafeAreaInsets(KXMethod* method);
  rt::Ref<rt::Object> isFullScreen(KXMethod* method);
  rt::Ref<rt::Object> isBackground(KXMethod* method);
  rt::Ref<rt::Object> hasSplashscreen(KXMethod* method);
  rt::Ref<rt::Object> getStatusBarStyle(KXMethod* method);
  rt::Ref<rt::Object> getStatusBarBackground(KXMethod* method);
  rt::Ref<rt::Object> getStatusbarHeight(KXMethod* method);
  rt::Ref<rt::Object> isImmersedStatusbar(KXMethod* method);
  rt::Ref<rt::Object> hasNotchInScreen(KXMethod* method);
  rt::Ref<rt::Object> getUiStyle(KXMethod* method);
  rt::Ref<rt::Object> getOrientation(KXMethod* method);
  rt::Ref<rt::Object> isSimulator(KXMethod* method);
  // [user agent, check]: `setCustumUserArgent:check:` (check defaults to yes); null.
  rt::Ref<rt::Object> setUserAgent(KXMethod* method);
  rt::Ref<rt::Object> getUserAgent(KXMethod* method);
  // MD5 (lower-case hex) of the provisioning profile's application identifier without
  // its team prefix, else of the bundle identifier; "" when neither gives one.
  rt::Ref<rt::Object> getSignature(KXMethod* method);

  // --- window and device (main thread, no answer) ------------------------------------
  void closeSplashscreen(KXMethod* method);
  void setFullscreen(KXMethod* method);
  void setStatusBarStyle(KXMethod* method);
  void setStatusBarBackground(KXMethod* method);

  // --- cookies -----------------------------------------------------------------------
  // [url]: "n=v; n2=v2" of the cookies the URL would be sent, HttpOnly ones left out
  // (page script never sees those); null when there are none or the URL has no host.
  rt::Ref<rt::Object> getCookie(KXMethod* method);
  // [url, "Set-Cookie" text] (queued from the main thread, no answer; QXYonSetCookie.h).
  void setCookie(KXMethod* method);
  // [url]: removes every cookie the URL would be sent, HttpOnly ones included.
  void removeCookie(KXMethod* method);
  void removeSessionCookie(KXMethod* method);
  void removeAllCookie(KXMethod* method);

  // --- shortcut ----------------------------------------------------------------------
  // [options, callback id]: opens the core's shortcut page with the options in its
  // query. Answers status 2 {"result": "unknown", "sure": false} (with "code": -1 when
  // the page cannot be opened) whenever it answers: whether a shortcut was added is
  // never known. A drift application that may not add one now gets no answer.
  void createShortcut(KXMethod* method);

  // --- permissions (KXNavigatorPermission.cpp) ---------------------------------------
  // [name]: "authorized", "denied", "undetermined", "unknown" or "unsupported".
  rt::Ref<rt::Object> checkPermission(KXMethod* method);
  // [name, callback id]: status 1 {"result": "unsupported"}; nothing is requested.
  void requestPermission(KXMethod* method);
  // The statuses: 0 authorized, 1 denied, 2 not determined, 3 unknown.
  static int checkCameraPermission();
  static int checkContactsPermission();
  static int checkGalleryPermission();
  static int checkLocationPermission();
  static int checkNotifitionPermission();
  static int checkRecordPermission();
  static int getStatusWithAuthStr(const std::optional<std::string>& status);

  // Its own frame closing lets the frame and the application go.
  void onAppFrameWillClose(LMRCoreAppFrame* frame) override;

  // The shortcut page's URL for the options (exposed for tests).
  static std::string shortcutURL(const vor::Json& options);
  // The signature's text before hashing, from the profile's text or the bundle id.
  static std::string signatureSource(const std::optional<std::string>& profile, const std::string& bundleID);
};
