/*
 * Computes raw digests of bytes or of a file's contents, and enciphers or deciphers with AES-128,
 * through OpenSSL's EVP calls. The public functions at the end only pick an algorithm or a
 * direction and pass the rest on to the helpers above them. No state outlives a call, since each
 * context belongs to the call that made it. AES checks sizes first, then feeds the input in
 * slices, and a final step settles the padding.
 */
#include "platform/foundation/Crypto.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/foundation/FileManager.h"

namespace vor {
namespace {

// As unique_ptr deleters, these free the OpenSSL context on every way out, early failures
// included.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

std::string digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
  // The digest may contain zero bytes, so the string is built from the length OpenSSL reported,
  // not up to a terminator.
  return std::string(reinterpret_cast<char*>(out), len);
}

Result<std::string> digestOfFile(const EVP_MD* md, const std::string& path) {
  if (int e = detail::injectedFileFault(FileOp::Read, path)) return fileError(e, false, path);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fileError(errno, false, path);
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  EVP_DigestInit_ex(ctx.get(), md, nullptr);
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close may overwrite errno, so the read's error is saved first.
      int e = errno;
      ::close(fd);
      return fileError(e, false, path);
    }
    if (n == 0) break;
    // Short reads do no harm, as only the n bytes just read are hashed; an empty file gives the
    // digest of no bytes.
    EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

Result<std::string> aes(bool encrypt, std::string_view input, std::string_view key,
                        std::optional<std::string_view> iv, AesMode mode) {
  if (key.size() != 16) return Result<std::string>::failure(kCCParamError, "The AES-128 key must be 16 bytes.");
  if (mode == AesMode::CBC && iv && iv->size() != 16) {
    return Result<std::string>::failure(kCCParamError, "The AES IV must be 16 bytes.");
  }
  // Empty cipher text passes this check, 0 being a multiple of 16, and fails in the final step,
  // which needs a padding block.
  if (!encrypt && input.size() % 16 != 0) {
    return Result<std::string>::failure(kCCAlignmentError, "The cipher text is not a whole number of blocks.");
  }
  static constexpr unsigned char kZeroIv[16] = {};
  const unsigned char* ivBytes =
      mode == AesMode::ECB ? nullptr : iv ? reinterpret_cast<const unsigned char*>(iv->data()) : kZeroIv;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  const EVP_CIPHER* cipher = mode == AesMode::ECB ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                ivBytes, encrypt ? 1 : 0) != 1) {
    return Result<std::string>::failure(kCCParamError, "The cipher could not be set up.");
  }
  std::string out;
  // Padding adds 1 to 16 bytes, so one spare block is enough: 25 bytes become 32, and 16 also
  // become 32.
  out.resize(input.size() + 16);
  size_t written = 0;
  constexpr size_t kSlice = 1 << 20;  // the OpenSSL calls count in int
  // The context carries the chaining from slice to slice, so the result is the same as from a
  // single call.
  for (size_t at = 0; at < input.size(); at += kSlice) {
    size_t len = std::min(kSlice, input.size() - at);
    int n = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data() + written), &n,
                         reinterpret_cast<const unsigned char*>(input.data() + at), static_cast<int>(len)) != 1) {
      return Result<std::string>::failure(kCCDecodeError, "The cipher failed.");
    }
    written += static_cast<size_t>(n);
  }
  int n = 0;
  // Enciphering writes the padded last block here. Deciphering holds its last block back until now
  // to check and strip the padding: 32 bytes holding a 25-byte message give 16 from the update and
  // 9 here.
  if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data() + written), &n) != 1) {
    return Result<std::string>::failure(kCCDecodeError, "The data could not be deciphered (wrong key or damaged data).");
  }
  out.resize(written + static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string md5(std::string_view bytes) { return digest(EVP_md5(), bytes); }
std::string sha1(std::string_view bytes) { return digest(EVP_sha1(), bytes); }
Result<std::string> md5OfFile(const std::string& path) { return digestOfFile(EVP_md5(), path); }
Result<std::string> sha1OfFile(const std::string& path) { return digestOfFile(EVP_sha1(), path); }

Result<std::string> aes128Encrypt(std::string_view plain, std::string_view key, std::optional<std::string_view> iv,
                                  AesMode mode) {
  return aes(true, plain, key, iv, mode);
}

Result<std::string> aes128Decrypt(std::string_view cipher, std::string_view key, std::optional<std::string_view> iv,
                                  AesMode mode) {
  return aes(false, cipher, key, iv, mode);
}

}  // namespace vor
