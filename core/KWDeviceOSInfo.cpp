/*
 * Holds one process-wide system version number, 3 until it is set, in an atomic.
 */
#include "core/KWDeviceOSInfo.h"

#include <atomic>

namespace {
std::atomic<int> gSystemVersion{3};
}

int KWDeviceOSInfo::systemVersion() { return gSystemVersion.load(); }
void KWDeviceOSInfo::setSystemVersion(int version) { gSystemVersion.store(version); }
