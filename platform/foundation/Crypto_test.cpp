/*
 * Checks the digests and AES-128 against published answers, then the defaults and the error codes.
 * Each digest input is hashed both from memory and from a temporary file, so the two routes must
 * agree. The AES vectors are enciphered, compared and deciphered again, while the last test covers
 * padding, the absent IV and refused arguments.
 */
#include "platform/foundation/Crypto.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/foundation/Data.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/testing/TempDir.h"

namespace vor {
namespace {

// value() throws on malformed hex, so a mistyped vector fails its test at once instead of passing
// as other bytes.
std::string unhex(std::string_view text) { return hexDecode(text).value(); }

TEST(Digest, KnownAnswers) {
  struct {
    std::string in;
    const char* md5;
    const char* sha1;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
       "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {std::string(1'000'000, 'a'), "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // Cut to 20 characters, so a failure does not print the million-byte input.
    SCOPED_TRACE(c.in.substr(0, 20));
    EXPECT_EQ(hexEncode(md5(c.in)), c.md5);
    EXPECT_EQ(hexEncode(sha1(c.in)), c.sha1);
    // Files are streamed in pieces; the million bytes cross many of them.
    ASSERT_TRUE(FileManager::defaultManager().createFile(dir / "in", c.in).ok());
    EXPECT_EQ(hexEncode(md5OfFile(dir / "in").value()), c.md5);
    EXPECT_EQ(hexEncode(sha1OfFile(dir / "in").value()), c.sha1);
  }
  EXPECT_EQ(md5OfFile(dir / "missing").error().code, NSFileReadNoSuchFileError);
  // The last case's file still exists and could be read a moment ago, so the permission error can
  // come only from the injected fault.
  ScopedFileFault fault(FileOp::Read, dir / "in", EACCES);
  EXPECT_EQ(sha1OfFile(dir / "in").error().code, NSFileReadNoPermissionError);
}

TEST(Aes128, KnownAnswerVectors) {
  struct {
    const char* name;
    AesMode mode;
    const char* key;
    std::optional<std::string> iv;
    const char* plain;
    const char* cipherBlocks;  // before the padding block
  } cases[] = {
      {"FIPS-197 ECB", AesMode::ECB, "000102030405060708090a0b0c0d0e0f", std::nullopt,
       "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"SP 800-38A ECB", AesMode::ECB, "2b7e151628aed2a6abf7158809cf4f3c", std::nullopt,
       "6bc1bee22e409f96e93d7e117393172a", "3ad77bb40d7a3660a89ecaf32466ef97"},
      {"SP 800-38A CBC", AesMode::CBC, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
       "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string key = unhex(c.key), plain = unhex(c.plain);
    std::optional<std::string> iv = c.iv ? std::optional(unhex(*c.iv)) : std::nullopt;
    // The view points into iv, which must stay alive through both calls below; ECB cases pass no
    // IV at all.
    std::optional<std::string_view> ivView = iv ? std::optional<std::string_view>(*iv) : std::nullopt;
    auto cipher = aes128Encrypt(plain, key, ivView, c.mode);
    ASSERT_TRUE(cipher.ok());
    ASSERT_EQ(cipher->size(), plain.size() + 16);  // PKCS#7 adds a whole block to whole blocks
    // The published vectors have no padding, so only the leading blocks are compared: the CBC case
    // turns 32 bytes into 48, and the last 16 are left out.
    EXPECT_EQ(hexEncode(cipher->substr(0, plain.size())), c.cipherBlocks);
    EXPECT_EQ(aes128Decrypt(*cipher, key, ivView, c.mode).value(), plain);
  }
}

TEST(Aes128, PaddingDefaultsAndRefusals) {
  std::string key = "0123456789abcdef";
  // CBC without an IV uses zeros: its first block equals ECB's.
  auto cbc = aes128Encrypt("sixteen byte msg and more", key);
  // The temporary string lives until the end of the full expression, so the view made from it is
  // valid throughout the call.
  auto zeroIv = aes128Encrypt("sixteen byte msg and more", key, std::string(16, '\0'));
  auto ecb = aes128Encrypt("sixteen byte msg and more", key, std::nullopt, AesMode::ECB);
  ASSERT_TRUE(cbc.ok() && zeroIv.ok() && ecb.ok());
  EXPECT_EQ(*cbc, *zeroIv);
  // The message has 25 bytes, which 7 bytes of padding bring to two blocks.
  EXPECT_EQ(cbc->size(), 32u);
  EXPECT_EQ(cbc->substr(0, 16), ecb->substr(0, 16));
  // From the second block on the modes part: CBC mixes in the previous cipher block, ECB does not.
  EXPECT_NE(cbc->substr(16), ecb->substr(16));
  EXPECT_EQ(aes128Decrypt(*cbc, key).value(), "sixteen byte msg and more");
  // Empty text still becomes one block, all padding, and comes back empty.
  EXPECT_EQ(aes128Decrypt(aes128Encrypt("", key).value(), key).value(), "");

  EXPECT_EQ(aes128Encrypt("x", "short key").error().code, kCCParamError);
  EXPECT_EQ(aes128Encrypt("x", key, std::string_view("8 bytes!")).error().code, kCCParamError);
  EXPECT_EQ(aes128Decrypt(std::string(17, 'x'), key).error().code, kCCAlignmentError);
  // This key has the right length, so it passes the size check and the failure comes from the
  // padding.
  EXPECT_EQ(aes128Decrypt(*cbc, "fedcba9876543210").error().code, kCCDecodeError);
}

}  // namespace
}  // namespace vor
