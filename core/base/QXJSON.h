// JSON text helpers shared by the core and the plugins.
//
// `qx_JSONFragment` never throws: text that is not valid UTF-8 is written with U+FFFD in
// place of the bad bytes (page answers must never fail because a plugin handed over
// raw bytes).
//
// `qx_parseJSON` parses any JSON value (fragments too) in one pass and linear time, or
// says why the text is not one: "not JSON at byte N: <reason>", "invalid UTF-8 at byte
// N", "nesting deeper than 512 levels" (work on a value recurses per level; deeper text
// from a page would exhaust the stack), "number out of range at byte N" (beyond a
// double), or "more than M values" when `maxValues` is given (a value costs a node of
// its own, many times the one or two bytes of text a small number or `null` takes).
// Page text is never echoed in a reason. An object's repeated key keeps its first
// place and its last value. `qx_JSONValue` is the same without the reason.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/Json.h"
#include "runtime/Result.h"

inline constexpr size_t kQXJSONMaxDepth = 512;
inline constexpr size_t kQXJSONNoValueLimit = static_cast<size_t>(-1);

std::string qx_JSONFragment(const vor::Json& value);
vor::Result<vor::Json> qx_parseJSON(std::string_view text, size_t maxValues = kQXJSONNoValueLimit);
std::optional<vor::Json> qx_JSONValue(std::string_view text);
