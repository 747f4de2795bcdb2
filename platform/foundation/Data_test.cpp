/*
 * Checks the Base64 and hexadecimal conversions in both directions, and the length and variety of
 * random bytes. One Base64 table holds well-formed text on which both decoding modes agree, the
 * other malformed text on which strict decoding always fails and tolerant decoding may succeed.
 */
#include "platform/foundation/Data.h"

#include <gtest/gtest.h>

namespace vor {
namespace {

TEST(Base64, KnownAnswersBothWays) {
  struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
    EXPECT_EQ(base64Decode(c.text, Base64Decoding::IgnoreUnknownCharacters), c.bytes) << c.text;
  }
  std::string big(5'000'000, '\0');
  // Multiplying by 7, which is odd, runs through all 256 byte values before repeating. The size
  // leaves 2 bytes over a multiple of 3, so the last slice is also padded.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  EXPECT_EQ(base64Decode(base64Encode(big)), big);  // crosses the internal slices
}

TEST(Base64, StrictAndTolerantDecoding) {
  struct {
    const char* text;
    std::optional<std::string> strict, tolerant;
  } cases[] = {
      {"Zm9v\nYmFy", std::nullopt, "foobar"},  // line breaks only when tolerated
      {" Zm9v ", std::nullopt, "foo"},
      {"Zg", std::nullopt, "f"},               // missing padding
      {"Zg=", std::nullopt, "f"},
      {"Zm=v", std::nullopt, "fk"},            // "=" inside: skipped when tolerated
      {"Zg===", std::nullopt, "f"},
      {"Z===", std::nullopt, std::nullopt},    // one character cannot make a byte
      {"Z", std::nullopt, std::nullopt},
      {"Zm9v*", std::nullopt, "foo"},
      {"Zm9-", std::nullopt, "fo"},            // the URL alphabet is not this one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64Decode(c.text), c.strict);
    // "Zm=v" is read as "Zmv", whose 18 bits make the two bytes "fk" with 2 bits left over.
    EXPECT_EQ(base64Decode(c.text, Base64Decoding::IgnoreUnknownCharacters), c.tolerant);
  }
}

TEST(Hex, EncodeDecode) {
  // The literal is split because "\xffA" would read as one longer escape, and the length is given
  // because the first byte is zero.
  EXPECT_EQ(hexEncode(std::string("\x00\xff" "A", 3)), "00ff41");
  EXPECT_EQ(hexDecode("00FF41"), std::string("\x00\xff" "A", 3));
  EXPECT_EQ(hexDecode("0"), std::nullopt);
  EXPECT_EQ(hexDecode("0g"), std::nullopt);
  EXPECT_EQ(hexDecode(""), "");
}

TEST(RandomBytes, LengthAndVariety) {
  auto a = randomBytes(32), b = randomBytes(32);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 32u);
  // Two equal draws of 32 random bytes are too unlikely to make this check flaky.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(randomBytes(0).value(), "");
}

}  // namespace
}  // namespace vor
