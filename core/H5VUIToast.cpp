/*
 * Records toasts in a process-wide, mutex-guarded list and logs their text; nothing is drawn here.
 */
#include "core/H5VUIToast.h"

#include <mutex>

#include "core/LMRLOG.h"

namespace {
std::mutex gMutex;
std::vector<H5VUIToast::Shown>& shown() {
  static std::vector<H5VUIToast::Shown> s;
  return s;
}
}  // namespace

void H5VUIToast::show(const std::string& text, int verticalAlignment) {
  {
    std::lock_guard<std::mutex> g(gMutex);
    shown().push_back({text, verticalAlignment});
  }
  // Outside the lock's scope, so logging never holds up other users of the list.
  LMRLOG::shared()->debug("toast: " + text);
}

std::vector<H5VUIToast::Shown> H5VUIToast::shownForTesting() {
  std::lock_guard<std::mutex> g(gMutex);
  // The copy is made before the guard unlocks.
  return shown();
}

void H5VUIToast::resetForTesting() {
  std::lock_guard<std::mutex> g(gMutex);
  shown().clear();
}
