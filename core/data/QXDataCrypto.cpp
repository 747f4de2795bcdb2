/*
 * Passes data and key to the platform's AES-128 functions and turns a failed result into an empty
 * optional, so the error's details are dropped here.
 */
#include "core/data/QXDataCrypto.h"

#include "platform/foundation/Crypto.h"

std::optional<std::string> qx_AESDecryptWithKey(std::string_view data, std::string_view key) {
  auto plain = vor::aes128Decrypt(data, key);
  if (!plain) return std::nullopt;
  return std::move(plain.value());
}

std::optional<std::string> qx_AESEncryptWithKey(std::string_view data, std::string_view key) {
  auto cipher = vor::aes128Encrypt(data, key);
  if (!cipher) return std::nullopt;
  return std::move(cipher.value());
}
