/*
 * Holds two process-wide integers as atomics, so a read never sees a half-written value; each is
 * set independently of the other.
 */
#include "core/engine/KWDeviceOSInfo.h"

#include <atomic>

namespace {
std::atomic<int> gSystemVersion{3};
std::atomic<int> gDeviceType{22};
}

int KWDeviceOSInfo::systemVersion() { return gSystemVersion.load(); }
void KWDeviceOSInfo::setSystemVersion(int version) { gSystemVersion.store(version); }
int KWDeviceOSInfo::deviceType() { return gDeviceType.load(); }
void KWDeviceOSInfo::setDeviceType(int code) { gDeviceType.store(code); }
