// The platform's error object: a domain, a code and a user-info dictionary.
//
// localizedDescription is the user info's "NSLocalizedDescription" when that is a
// string, else the platform's generic text
//   "The operation couldn’t be completed. (<domain> error <code>.)"
// (with the typographic apostrophe). description is the platform's debug form
//   Error Domain=<domain> Code=<code> "<localized description or (null)>" UserInfo={k=v, ...}
// where "(null)" stands when the user info gives no description and the UserInfo part
// is left out when the user info is empty.
//
// Threads: immutable after creation; any method may be called from any thread.
#pragma once

#include <string>

#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Result.h"

inline constexpr char NSCocoaErrorDomain[] = "NSCocoaErrorDomain";
inline constexpr char NSPOSIXErrorDomain[] = "NSPOSIXErrorDomain";
inline constexpr char NSURLErrorDomain[] = "NSURLErrorDomain";

inline constexpr char NSLocalizedDescriptionKey[] = "NSLocalizedDescription";
inline constexpr char NSFilePathErrorKey[] = "NSFilePath";
inline constexpr char NSUnderlyingErrorKey[] = "NSUnderlyingError";

// Codes of NSCocoaErrorDomain used by the file layer (the platform's values).
enum : int {
  NSFileNoSuchFileError = 4,
  NSFileReadUnknownError = 256,
  NSFileReadNoPermissionError = 257,
  NSFileReadInvalidFileNameError = 258,
  NSFileReadNoSuchFileError = 260,
  NSFileReadTooLargeError = 263,
  NSFileWriteUnknownError = 512,
  NSFileWriteNoPermissionError = 513,
  NSFileWriteInvalidFileNameError = 514,
  NSFileWriteFileExistsError = 516,
  NSFileWriteOutOfSpaceError = 640,
  NSFileWriteVolumeReadOnlyError = 642,
};

class NSError : public rt::Object {
  RT_DECLARE(NSError)

  // "alloc/init": empty domain, code 0, no user info.
  NSError() = default;
  NSError(std::string domain, long code, vor::Json userInfo = vor::Json::object());

  static rt::Ref<NSError> errorWithDomain(std::string domain, long code,
                                          vor::Json userInfo = vor::Json::object());
  // An error of `domain` from one of our layer's error values; its message becomes the
  // localized description (an empty message leaves the generic text).
  static rt::Ref<NSError> fromError(const vor::Error& error, std::string domain = NSCocoaErrorDomain);

  const std::string& domain() const { return domain_; }
  long code() const { return code_; }
  // Always an object (a non-object given at creation is replaced by an empty one).
  const vor::Json& userInfo() const { return userInfo_; }
  std::string localizedDescription() const;
  std::string description() const;

 private:
  std::string domain_;
  long code_ = 0;
  vor::Json userInfo_ = vor::Json::object();
};
