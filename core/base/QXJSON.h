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
// The inside of a JSON string for `utf8` (valid UTF-8), appended to `out` escaped exactly
// as `qx_JSONFragment` escapes a string: for a writer that makes a large answer's text
// itself, in one pass (runs that need no escape, most text, are copied whole). Adds at
// most six bytes per byte of `utf8`.
void qx_appendJSONEscaped(std::string& out, std::string_view utf8);
// The bytes `qx_appendJSONEscaped` adds for `utf8`, counted without writing them.
size_t qx_JSONEscapedSize(std::string_view utf8);
vor::Result<vor::Json> qx_parseJSON(std::string_view text, size_t maxValues = kQXJSONNoValueLimit);
std::optional<vor::Json> qx_JSONValue(std::string_view text);
