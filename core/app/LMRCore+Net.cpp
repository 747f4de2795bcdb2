/*
 * Keeps one process-wide integer, starting at 0, for any thread.
 */
#include <atomic>

#include "core/app/LMRCore.h"

namespace {
std::atomic<int64_t> gNetType{0};
}

int64_t LMRCore::netType() { return gNetType.load(); }

void LMRCore::setNetType(int64_t type) { gNetType = type; }
