// What the engine asks of its delegate (the shell), by selector. Each method is
// optional: the engine asks `respondsTo` first and treats a missing one as absent. A
// delegate registers these with exactly these C++ types:
//
//   "getStatusBarHidden"           bool ()
//   "setStatusBarHidden:"          void (bool hidden)
//   "getStatusBarStyle"            int64_t ()            the platform's status-bar style
//   "setStatusBarStyle:"           void (int64_t style)
//   "setHomeIndicatorAutoHidden:"  void (bool hidden)
//   "wantsFullScreen:"             void (bool fullScreen)
//
// Calls come on the main thread.
#pragma once

inline constexpr const char kLMRDelegateGetStatusBarHidden[] = "getStatusBarHidden";
inline constexpr const char kLMRDelegateSetStatusBarHidden[] = "setStatusBarHidden:";
inline constexpr const char kLMRDelegateGetStatusBarStyle[] = "getStatusBarStyle";
inline constexpr const char kLMRDelegateSetStatusBarStyle[] = "setStatusBarStyle:";
inline constexpr const char kLMRDelegateSetHomeIndicatorAutoHidden[] = "setHomeIndicatorAutoHidden:";
inline constexpr const char kLMRDelegateWantsFullScreen[] = "wantsFullScreen:";
