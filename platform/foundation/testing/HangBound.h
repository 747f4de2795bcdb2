#pragma once

#include <chrono>

namespace vor::testing {

// How long a test waits for work that is meant to end: it bounds a hang and measures
// nothing. A sanitizer build on a machine loaded to several times its cores takes
// minutes for what takes seconds alone.
inline constexpr std::chrono::minutes kHangBound{3};

}  // namespace vor::testing
