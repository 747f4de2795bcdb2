/*
 * Logs each missing-feature tip and keeps the latest ones in a mutex-guarded list that tests can
 * copy or clear.
 */
#include "core/views/H5VUIUserTip.h"

#include <mutex>

#include "core/base/LMRLOG.h"

namespace {
std::mutex gMutex;
// Call only with gMutex held.
std::vector<std::string>& shown() {
  static std::vector<std::string> s;
  return s;
}
}  // namespace

void H5VUIUserTip::showFeatureNotFound(const std::string& feature) {
  {
    std::lock_guard g(gMutex);
    // A page calling in a loop must not grow this without end.
    if (shown().size() >= 64) shown().erase(shown().begin());
    // The 65th tip pushes out the oldest, leaving 64.
    shown().push_back(feature);
  }
  LMRLOG::NSLog("tip: the application was packaged without the \"" + feature + "\" feature");
}

std::vector<std::string> H5VUIUserTip::featuresNotFoundForTesting() {
  std::lock_guard g(gMutex);
  return shown();
}

void H5VUIUserTip::resetForTesting() {
  std::lock_guard g(gMutex);
  shown().clear();
}
