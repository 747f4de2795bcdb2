/*
 * Converts bytes to and from Base64 and hexadecimal, and draws random bytes. Both Base64 decoding
 * modes first reduce the text to bare alphabet characters, one by refusing others and one by
 * skipping them, then share decodeUnpadded, which puts the padding back for OpenSSL. Large Base64
 * input goes through in slices whose sizes keep every character group whole.
 */
#include "platform/foundation/Data.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace vor {
namespace {

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Decodes alphabet characters only, without padding; the count must not leave 1 over.
std::optional<std::string> decodeUnpadded(std::string text) {
  if (text.size() % 4 == 1) return std::nullopt;
  // Six characters need 2 more, seven need 1 and eight need none.
  size_t padding = (4 - text.size() % 4) % 4;
  text.append(padding, '=');
  std::string out(text.size() / 4 * 3, '\0');
  // In slices, since the OpenSSL call counts in int.
  constexpr size_t kSlice = 4 << 20;
  size_t written = 0;
  // The slice is a multiple of 4, so no group is split and the padding falls in the last slice.
  // "Zg" becomes "Zg==", decodes to 3 bytes and is cut to 1 below.
  for (size_t at = 0; at < text.size(); at += kSlice) {
    size_t len = std::min(kSlice, text.size() - at);
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                            reinterpret_cast<const unsigned char*>(text.data() + at), static_cast<int>(len));
    if (n < 0) return std::nullopt;
    written += static_cast<size_t>(n);
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  out.resize(written - padding);
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  // A multiple of 3, so only the last slice can produce "="; any other size would put padding in
  // the middle of the text.
  constexpr size_t kSlice = 3 << 20;
  size_t written = 0;
  for (size_t at = 0; at < bytes.size(); at += kSlice) {
    size_t len = std::min(kSlice, bytes.size() - at);
    // EVP_EncodeBlock also writes a zero byte after its output. The next slice overwrites it, and
    // the last one lands on the string's own terminator.
    written += static_cast<size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                        reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(len)));
  }
  out.resize(written);
  return out;
}

std::optional<std::string> base64Decode(std::string_view text, Base64Decoding mode) {
  std::string alphabet;
  alphabet.reserve(text.size());
  if (mode == Base64Decoding::IgnoreUnknownCharacters) {
    for (char c : text) {
      if (isBase64Char(c)) alphabet += c;
    }
    return decodeUnpadded(std::move(alphabet));
  }
  if (text.size() % 4 != 0) return std::nullopt;
  // Stops at two, so a third "=" stays in the body and is refused there: "Z===" leaves "Z=".
  size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  for (size_t i = 0; i < text.size() - padding; ++i) {
    if (!isBase64Char(text[i])) return std::nullopt;
  }
  return decodeUnpadded(std::string(text.substr(0, text.size() - padding)));
}

std::string hexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, because a negative char shifted right would index before the digit table.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> hexDecode(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (text.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = digit(text[i]), lo = digit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "4a" gives 4 and 10, hence 4 * 16 + 10 = 74.
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

Result<std::string> randomBytes(size_t count) {
  std::string out(count, '\0');
  // A count of zero skips the generator and returns an empty string.
  if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return Result<std::string>::failure(-1, "The random generator failed.");
  }
  return out;
}

}  // namespace vor
