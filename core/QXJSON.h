// JSON text helpers shared by the core and the plugins.
//
// `qx_JSONFragment` never throws: text that is not valid UTF-8 is written with U+FFFD in
// place of the bad bytes (page answers must never fail because a plugin handed over
// raw bytes). `qx_JSONValue` parses any JSON value (fragments too) and gives nothing for
// text that is not JSON, or whose arrays and objects nest deeper than `kQXJSONMaxDepth`
// (work on a value recurses per level; deeper text from a page would exhaust the stack).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/Json.h"

inline constexpr size_t kQXJSONMaxDepth = 512;

std::string qx_JSONFragment(const vor::Json& value);
std::optional<vor::Json> qx_JSONValue(std::string_view text);
