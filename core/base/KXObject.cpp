/*
 * Builds random identifiers from two 64-bit draws, with the version and variant bits forced before
 * printing.
 */
#include "core/base/KXObject.h"

#include <cstdio>
#include <random>

RT_DEFINE(KXObject, rt::Object)

std::string KXObject::genUUID(const std::string& prefix) {
  // One generator per thread, seeded once, so no lock is needed.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  uint64_t a = rng(), b = rng();
  a = (a & ~0xF000ULL) | 0x4000ULL;                       // version 4
  // The top two bits become 10, so the fourth group starts with 8, 9, A or B.
  b = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 1
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return prefix + buf;
}
