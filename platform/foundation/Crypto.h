// Digests (MD5, SHA-1) of bytes and of files, and AES-128 with PKCS#7 padding, over
// OpenSSL.
//
// AES follows the platform's own crypto call with PKCS#7 padding: CBC unless ECB is
// asked for; an absent IV in CBC is sixteen zero bytes. The key must be exactly 16
// bytes and a given IV exactly 16 (ECB ignores it); anything else fails with
// kCCParamError. Decrypting text whose length is not a multiple of 16 fails with
// kCCAlignmentError, and a wrong key or damaged text (bad padding) with kCCDecodeError.
//
// File digests stream the file (64 KiB at a time) and fail with the file manager's
// reading codes.
//
// Threads: pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/Result.h"

namespace vor {

// The platform's status values.
enum : int {
  kCCParamError = -4300,
  kCCAlignmentError = -4303,
  kCCDecodeError = -4304,
};

enum class AesMode { CBC, ECB };

// Raw digests (16 and 20 bytes); hexEncode (Data.h) for text.
std::string md5(std::string_view bytes);
std::string sha1(std::string_view bytes);
Result<std::string> md5OfFile(const std::string& path);
Result<std::string> sha1OfFile(const std::string& path);

Result<std::string> aes128Encrypt(std::string_view plain, std::string_view key,
                                  std::optional<std::string_view> iv = std::nullopt,
                                  AesMode mode = AesMode::CBC);
Result<std::string> aes128Decrypt(std::string_view cipher, std::string_view key,
                                  std::optional<std::string_view> iv = std::nullopt,
                                  AesMode mode = AesMode::CBC);

}  // namespace vor
