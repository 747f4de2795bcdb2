#pragma once

#include <chrono>

namespace vor {

// How long a test waits for work that is meant to end: it bounds a hang and measures
// nothing. A sanitizer build on a machine loaded to several times its cores takes
// minutes for what takes seconds alone. (Not in vor::testing: code in namespace vor
// names GoogleTest's `testing::` unqualified.)
inline constexpr std::chrono::minutes kTestHangBound{3};

}  // namespace vor
