// Text encodings: conversions between UTF-8 (our text form) and the encodings pages and
// servers name, through the C library's iconv; lookup by IANA character-set name.
//
// - Decoding is strict: bytes that are not valid in the encoding give nothing. For
//   UTF-8 that includes overlong forms, surrogates and code points above U+10FFFF.
// - Encoding is strict unless lossy: a character the encoding cannot hold gives
//   nothing, or "?" when lossy (the platform's lossy conversion). Invalid UTF-8 input
//   is replaced by U+FFFD first when lossy.
// - GB18030 is the full GB 18030 encoding (every Unicode character round-trips); GBK and
//   GB2312 (EUC-CN) are its older subsets.
//
// Threads: pure functions; each call opens its own converter.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vor {

enum class TextEncoding {
  UTF8,
  ASCII,
  ISOLatin1,
  WindowsCP1252,
  GB18030,
  GBK,
  GB2312,
  Big5,
  ShiftJIS,
  EUCJP,
  EUCKR,
  UTF16BE,
  UTF16LE,
};

// Case-insensitive IANA names and common aliases: "utf-8", "utf8", "us-ascii",
// "iso-8859-1", "latin1", "windows-1252", "gb18030", "gbk", "cp936", "gb2312",
// "euc-cn", "big5", "shift_jis", "euc-jp", "euc-kr", "utf-16be", "utf-16le", ...
std::optional<TextEncoding> encodingForIANAName(std::string_view name);

// The encoding's name for iconv_open.
const char* iconvNameOf(TextEncoding encoding);

bool isValidUTF8(std::string_view bytes);
// Every invalid sequence replaced by U+FFFD (one per maximal invalid prefix).
std::string lossyUTF8(std::string_view bytes);

// Bytes in `encoding` → UTF-8 text.
std::optional<std::string> decodeText(std::string_view bytes, TextEncoding encoding);
// UTF-8 text → bytes in `encoding`.
std::optional<std::string> encodeText(std::string_view text, TextEncoding encoding, bool lossy = false);
// `text` from character set `from` to `to`, any names iconv knows; nothing for a name
// it does not know, a name with conversion modes ("//TRANSLIT"), or text that does not
// convert exactly.
std::optional<std::string> convertText(std::string_view text, const std::string& from, const std::string& to);

}  // namespace vor
