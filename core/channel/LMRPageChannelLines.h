// Internal to the page channel (core/channel/LMRPageChannel*.cpp): what its files share about
// reading a line. Nothing else includes this.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "runtime/Json.h"

namespace pagechannel {

inline const vor::Json* field(const vor::Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

inline bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The line's top-level "id", read from its start as far as it is JSON: for a refusal of
// a line that is not JSON as a whole, or too long to be read.
std::optional<vor::Json> findId(std::string_view text);

// The fixed part a queued line costs beyond its text (the call, the closure).
inline constexpr size_t kLineOverhead = 512;

}  // namespace pagechannel
