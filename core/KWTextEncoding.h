// Text in IANA character sets (through iconv): lossless conversion or none.
#pragma once

#include <optional>
#include <string>

namespace KWTextEncoding {

// `text` converted from character set `from` to `to`; nothing for a name iconv does not
// know, a name with conversion suffixes ("//TRANSLIT"), or text that does not convert
// exactly.
std::optional<std::string> convert(const std::string& text, const std::string& from, const std::string& to);

}  // namespace KWTextEncoding
