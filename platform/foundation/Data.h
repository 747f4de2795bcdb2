// Byte encodings: Base64 (the standard alphabet with padding), hexadecimal, and random
// bytes. Bytes travel as std::string.
//
// Base64 decoding, like the platform's data class:
// - Strict (its default): only alphabet characters, the length a multiple of 4, at
//   most two "=" and only at the end. Whitespace and line breaks fail.
// - IgnoreUnknownCharacters: every character outside the alphabet is skipped (line
//   breaks, spaces, "="), and missing padding is accepted; a lone trailing character
//   that cannot make a byte fails.
//
// Threads: pure functions; randomBytes draws from OpenSSL's generator, safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/Result.h"

namespace vor {

enum class Base64Decoding { Strict, IgnoreUnknownCharacters };

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text,
                                        Base64Decoding mode = Base64Decoding::Strict);

// Lower-case digits.
std::string hexEncode(std::string_view bytes);
// Either case; an odd length or a non-digit fails.
std::optional<std::string> hexDecode(std::string_view text);

// Fails only when the system's generator cannot be seeded.
Result<std::string> randomBytes(size_t count);

}  // namespace vor
