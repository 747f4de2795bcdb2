// Pieces the file plugin's sources share: reading the page's arguments and its error
// codes. Internal to plugins/file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/base/KXMethod.h"
#include "runtime/Json.h"
#include "runtime/Result.h"

namespace kxfile {

enum Code {
  kNotFound = 1,
  kSecurity = 2,
  kAbort = 3,
  kNotReadable = 4,
  kEncoding = 5,
  kNoModification = 6,
  kInvalidState = 7,
  kSyntax = 8,
  kInvalidModification = 9,
  kQuotaExceeded = 10,
  kTypeMismatch = 11,
  kPathExists = 12,
  kNotEmpty = 13,
};

// The longest file a write or truncation may leave: its length must fit the 32-bit
// integer answer.
inline constexpr int64_t kMaxFileLength = INT32_MAX;

// Position `i` of params (the array at position 1); nullptr when absent.
const vor::Json* param(const KXMethod* method, size_t i);
// The text at position `i` of params, nothing when it is no string.
std::optional<std::string> textParam(const KXMethod* method, size_t i);
// A number as the platform reads one (JSON booleans count).
bool isNumber(const vor::Json* value);

// Codes of the platform's file errors.
// Copy and move: 256, 263 -> 4; 640 -> 10; 513 -> 6; others 9.
int copyMoveCode(const vor::Error& error);
// Removal: 4 -> 1; 513 -> 6; others 3.
int removeCode(const vor::Error& error);
// Writing into an existing file: 640 -> 10; 513 -> 6; others 9.
int writeCode(const vor::Error& error);

}  // namespace kxfile
