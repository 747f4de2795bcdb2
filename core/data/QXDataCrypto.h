// The core's cipher category on data (`-[NSData qx_AESDecryptWithKey:]`).
//
// AES-128 in CBC mode with a zero IV and PKCS#7 padding (Crypto.h), the form the older
// storage writer enciphered with. Nothing when the key is not 16 bytes, the text is not
// whole blocks, or the padding does not check out (a wrong key, damaged text).
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::optional<std::string> qx_AESDecryptWithKey(std::string_view data, std::string_view key);
std::optional<std::string> qx_AESEncryptWithKey(std::string_view data, std::string_view key);
