/*
 * Checks name lookup, UTF-8 validation and repair, and strict, lossy and exact conversions, mostly
 * through tables of cases. An empty optional in a table means that the call must refuse the input.
 * The expected bytes are written out, so the tests depend on the character sets the C library's
 * iconv provides.
 */
#include "platform/foundation/TextEncoding.h"

#include <gtest/gtest.h>

namespace vor {
namespace {

using Opt = std::optional<std::string>;
using E = TextEncoding;

TEST(TextEncodingTest, LooksUpIANANamesIgnoringCase) {
  struct {
    const char* name;
    std::optional<E> want;
  } cases[] = {
      {"utf-8", E::UTF8},       {"UTF8", E::UTF8},           {"us-ascii", E::ASCII},
      {"ISO-8859-1", E::ISOLatin1}, {"latin1", E::ISOLatin1}, {"windows-1252", E::WindowsCP1252},
      {"GB18030", E::GB18030},  {"gbk", E::GBK},             {"GBK", E::GBK},
      {"gb2312", E::GB2312},    {"Shift_JIS", E::ShiftJIS},  {"utf-16le", E::UTF16LE},
      {"klingon", {}},          {"", {}},                    {" utf-8", {}},
      {"char", {}},  // an iconv-only name is not an IANA name
  };
  for (const auto& c : cases) EXPECT_EQ(encodingForIANAName(c.name), c.want) << c.name;
}

// Puts each row through validation, decoding, repair and both modes of encoding, which must agree
// on what is valid. The number of U+FFFD in a row pins where sequenceAt ends an invalid prefix: E0
// 80 80 gives three, because 80 is out of range right after E0 and each later 80 is invalid alone.
TEST(TextEncodingTest, StrictUTF8) {
  struct {
    std::string bytes;
    bool valid;
    const char* lossy;
  } cases[] = {
      {"", true, ""},
      {"abc", true, "abc"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf"},          // U+10FFFF
      {"a\xff" "b", false, "a\uFFFD" "b"},
      {"\xc0\x80", false, "\uFFFD\uFFFD"},                      // overlong NUL
      {"\xe0\x80\x80", false, "\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xf4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xe2\x82x", false, "\uFFFDx"},                          // truncated: one replacement
      {"\x80", false, "\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(isValidUTF8(c.bytes), c.valid);
    EXPECT_EQ(decodeText(c.bytes, E::UTF8).has_value(), c.valid);
    EXPECT_EQ(lossyUTF8(c.bytes), c.lossy);
    EXPECT_EQ(encodeText(c.bytes, E::UTF8, true), c.lossy);
    EXPECT_EQ(encodeText(c.bytes, E::UTF8).has_value(), c.valid);
  }
}

TEST(TextEncodingTest, ChineseEncodings) {
  const std::string text = "\xe4\xb8\xad\xe6\x96\x87 ok \xe2\x82\xac\xf0\x9f\x98\x80";  // 中文 ok €😀
  // The emoji lies outside the Basic Multilingual Plane, so it takes GB18030's four-byte form.
  auto gb = encodeText(text, E::GB18030);
  ASSERT_TRUE(gb.has_value());
  // Two bytes for each of the two Chinese characters.
  EXPECT_EQ(gb->substr(0, 4), "\xd6\xd0\xce\xc4");
  EXPECT_EQ(decodeText(*gb, E::GB18030), text);  // every character round-trips

  EXPECT_EQ(encodeText("\xe4\xb8\xad", E::GBK), "\xd6\xd0");
  EXPECT_EQ(encodeText("\xe4\xb8\xad", E::GB2312), "\xd6\xd0");
  EXPECT_EQ(encodeText("\xf0\x9f\x98\x80", E::GBK), std::nullopt);  // beyond GBK
  // One "?" stands for the whole four-byte UTF-8 character, not one for each byte.
  EXPECT_EQ(encodeText("a\xf0\x9f\x98\x80" "b", E::GBK, true), "a?b");
  // D6 leads a two-byte character whose second byte is absent, so iconv reports incomplete input.
  EXPECT_EQ(decodeText("\xd6", E::GB18030), std::nullopt);  // truncated
  EXPECT_EQ(decodeText("\xd6\xd0", E::GBK), "\xe4\xb8\xad");
}

TEST(TextEncodingTest, SingleByteAndUTF16) {
  struct {
    E encoding;
    std::string text;
    // The strict result, empty where encoding must fail; `lossy` below is the result for the same
    // text with replacements allowed.
    Opt bytes;
    Opt lossy;
  } cases[] = {
      {E::ISOLatin1, "caf\xc3\xa9", "caf\xe9", "caf\xe9"},
      {E::ISOLatin1, "\xe4\xb8\xad!", {}, "?!"},
      {E::ISOLatin1, "a\xff", {}, "a?"},  // invalid input: U+FFFD, which Latin-1 lacks
      {E::ASCII, "abc", "abc", "abc"},
      {E::ASCII, "\xc3\xa9", {}, "?"},
      {E::WindowsCP1252, "\xe2\x82\xac", "\x80", "\x80"},
      {E::UTF16LE, "A\xe2\x82\xac", std::string("A\0\xac\x20", 4), std::string("A\0\xac\x20", 4)},
      {E::UTF16BE, "A", std::string("\0A", 2), std::string("\0A", 2)},
      {E::UTF16BE, "\xe2\x82", {}, std::string("\xff\xfd", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(encodeText(c.text, c.encoding), c.bytes);
    EXPECT_EQ(encodeText(c.text, c.encoding, true), c.lossy);
    // Only rows that encode strictly can decode back to their text; a replacement loses the
    // original character.
    if (c.bytes) {
      EXPECT_EQ(decodeText(*c.bytes, c.encoding), c.text);
    }
  }
  EXPECT_EQ(decodeText("\xe9\xff", E::ISOLatin1), "\xc3\xa9\xc3\xbf");  // Latin-1 decodes every byte
  EXPECT_EQ(decodeText("\x80", E::ASCII), std::nullopt);
  // The third byte is half of a UTF-16 unit. The explicit length keeps the zero byte, which would
  // otherwise end the literal.
  EXPECT_EQ(decodeText(std::string("A\0B", 3), E::UTF16LE), std::nullopt);  // odd length
  // The bytes 00 D8 are the unit D800, a high surrogate with no partner after it.
  EXPECT_EQ(decodeText(std::string("\x00\xd8", 2), E::UTF16LE), std::nullopt);  // lone surrogate
}

// Names come from pages: any set iconv knows, but never a lossy mode.
TEST(TextEncodingTest, ConvertsExactlyBetweenNamedSets) {
  // The rows fail at different points: a name containing "/" is turned away before iconv sees it,
  // an unknown set when the converter opens, and é to ASCII during the conversion itself.
  struct {
    std::string text, from, to;
    Opt out;
  } cases[] = {
      {"caf\xc3\xa9", "UTF-8", "iso-8859-1", "caf\xe9"},
      {"\xc1\xc2", "koi8-r", "UTF-8", "\xd0\xb0\xd0\xb1"},  // sets beyond the enumeration
      {"caf\xc3\xa9", "UTF-8", "us-ascii", {}},                 // not exact
      {"caf\xc3\xa9", "UTF-8", "us-ascii//TRANSLIT", {}},       // a lossy mode
      {"abc", "UTF-8", "no-such-set", {}},
      {"abc", "", "UTF-8", {}},
      {"a\xff", "UTF-8", "UTF-16LE", {}},                        // invalid input
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    EXPECT_EQ(convertText(c.text, c.from, c.to), c.out);
  }
}

}  // namespace
}  // namespace vor
