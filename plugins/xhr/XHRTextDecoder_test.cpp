/*
 * Feeds the decoder bodies cut at chosen places and checks, after each chunk, whether everything
 * so far decodes and to what text. One table holds the cases and a single loop runs them. It
 * covers UTF-8, checked in place, and GB 18030 and Latin-1, which go through iconv.
 */
#include "plugins/xhr/XHRTextDecoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// `texts` needs an entry for each chunk, since the loop indexes both with the same `i` and no
// bounds check. Each entry is the whole text so far, not what its chunk added.
struct Case {
  const char* what;
  vor::TextEncoding encoding;
  std::vector<std::string> chunks;
  // The text after each chunk; nullopt where it does not decode (yet).
  std::vector<std::optional<std::string>> texts;
};

TEST(XHRTextDecoderTest, DecodesABodyInPiecesAsAWhole) {
  const std::string gb = "\xd6\xd0\xce\xc4";  // "中文" in GB 18030
  const Case cases[] = {
      {"ascii", vor::TextEncoding::UTF8, {"ab", "cd"}, {"ab", "abcd"}},
      {"cut in a character", vor::TextEncoding::UTF8, {"a\xc3", "\xa9", "\xe4\xb8", "\xad"},
       {std::nullopt, "a\xc3\xa9", std::nullopt, "a\xc3\xa9\xe4\xb8\xad"}},
      {"invalid for good", vor::TextEncoding::UTF8, {"a\xff", "b"}, {std::nullopt, std::nullopt}},
      {"overlong", vor::TextEncoding::UTF8, {"\xc0\xaf"}, {std::nullopt}},
      {"surrogate", vor::TextEncoding::UTF8, {"\xed\xa0\x80"}, {std::nullopt}},
      {"above U+10FFFF", vor::TextEncoding::UTF8, {"\xf4\x90\x80\x80"}, {std::nullopt}},
      {"four bytes, cut twice", vor::TextEncoding::UTF8, {"\xf0\x9f", "\x98", "\x80!"},
       {std::nullopt, std::nullopt, "\xf0\x9f\x98\x80!"}},
      {"bad continuation after a cut", vor::TextEncoding::UTF8, {"\xe4", "\xb8", "A"},
       {std::nullopt, std::nullopt, std::nullopt}},
      {"GB 18030", vor::TextEncoding::GB18030, {gb.substr(0, 3), gb.substr(3)},
       {std::nullopt, "\xe4\xb8\xad\xe6\x96\x87"}},
      {"GB 18030 invalid", vor::TextEncoding::GB18030, {"\xd6\xd0\xff\x20"}, {std::nullopt}},
      {"GB 18030 cut a byte at a time", vor::TextEncoding::GB18030, {gb.substr(0, 1), gb.substr(1, 1), gb.substr(2, 1), gb.substr(3)},
       {std::nullopt, "\xe4\xb8\xad", std::nullopt, "\xe4\xb8\xad\xe6\x96\x87"}},
      {"Latin-1", vor::TextEncoding::ISOLatin1, {"caf\xe9"}, {"caf\xc3\xa9"}},
      // Long ASCII runs are read a word at a time: what follows them still counts.
      {"invalid after a long run", vor::TextEncoding::UTF8, {"abcdefghijklmnopq\xff"}, {std::nullopt}},
      {"cut after a long run", vor::TextEncoding::UTF8, {"abcdefghijklmnop\xc3", "\xa9" "abcdefgh"},
       {std::nullopt, "abcdefghijklmnop\xc3\xa9" "abcdefgh"}},
      {"overlong inside a long run", vor::TextEncoding::UTF8, {"abcdefgh\xc0\xaf" "abcdefgh"}, {std::nullopt}},
  };
  for (const Case& c : cases) {
    // A new decoder for each case: waiting bytes and the broken state carry over between `decode`
    // calls, and nothing resets the latter.
    XHRTextDecoder decoder(c.encoding);
    std::string decoded;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      // One call may hand over several pieces or none. In "four bytes, cut twice", the first two
      // chunks only wait; the third completes the character, handed over first, then "!" on its
      // own.
      decoder.decode(c.chunks[i], [&](std::string_view piece) { decoded.append(piece); });
      // `whole()` decides, not `decoded`, which may already hold text: after "a\xc3" it is "a",
      // yet the expected value is nullopt because \xc3 still waits.
      EXPECT_EQ(decoder.whole() ? std::optional<std::string>(decoded) : std::nullopt, c.texts[i])
          << c.what << ", chunk " << i;
    }
  }
}

}  // namespace
