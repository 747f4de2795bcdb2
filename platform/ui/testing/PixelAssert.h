// Pixel comparison for rendering and image tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/RGBABitmap.h"

namespace vor::testing {

// Each channel within `tolerance` of the wanted value.
inline ::testing::AssertionResult pixelNear(RGBA8 got, RGBA8 want, int tolerance) {
  auto off = [&](int a, int b) { return std::abs(a - b) > tolerance; };
  if (off(got.r, want.r) || off(got.g, want.g) || off(got.b, want.b) || off(got.a, want.a)) {
    return ::testing::AssertionFailure() << "got " << int(got.r) << "," << int(got.g) << "," << int(got.b)
                                         << "," << int(got.a) << " want " << int(want.r) << ","
                                         << int(want.g) << "," << int(want.b) << "," << int(want.a);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vor::testing
