// Main-thread rules checked in code, not only stated in comments:
//
//   void LMRAppWindow::showFrame(LMRCoreAppFrame* frame) {
//     VOR_CHECK_MAIN_THREAD("window manager changes");
//
// On in Debug builds and in the sanitizer and fuzz builds (CMake defines
// VOR_THREAD_CHECKS there); compiled out otherwise. A call from a thread other than the
// main loop's prints the rule's name and where it was broken to standard error, then
// aborts, so a test stops on the rule rather than on a race found later, if ever. The
// check is one comparison of thread ids.
#pragma once

#include "platform/foundation/RunLoop.h"

#if !defined(NDEBUG) || defined(VOR_THREAD_CHECKS)
#define VOR_THREAD_CHECKS_ON 1
#else
#define VOR_THREAD_CHECKS_ON 0
#endif

namespace vor {

inline constexpr bool kThreadChecksOn = VOR_THREAD_CHECKS_ON;

// Reports the broken rule and aborts.
[[noreturn]] void threadRuleBroken(const char* rule, const char* function, const char* file, int line);

}  // namespace vor

#if VOR_THREAD_CHECKS_ON
#define VOR_CHECK_MAIN_THREAD(rule)                                                           \
  do {                                                                                        \
    if (!::vor::isMainThread()) ::vor::threadRuleBroken(rule, __func__, __FILE__, __LINE__); \
  } while (0)
#else
#define VOR_CHECK_MAIN_THREAD(rule) \
  do {                              \
  } while (0)
#endif
