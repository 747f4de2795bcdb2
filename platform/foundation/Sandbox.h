// The application's sandbox folder and the platform's search paths inside it.
//
//   home       <root>
//   Documents  <root>/Documents
//   Library    <root>/Library
//   Caches     <root>/Library/Caches
//   tmp        <root>/tmp        (NSTemporaryDirectory() adds a trailing "/", like
//                                 the platform)
//
// setRoot creates the root and the four folders. Until a root is set, the root is
// "vorland-sandbox-<uid>" in the system's temporary folder, created on first use; the
// core decides the program's real root at start.
//
// Threads: any thread; a reader sees either the old or the new root.
#pragma once

#include <string>

#include "runtime/Result.h"

namespace vor {

class Sandbox {
 public:
  // `dir` must be absolute; it is standardised.
  static Result<void> setRoot(const std::string& dir);
  static std::string root();
  static std::string home() { return root(); }
  static std::string documents();
  static std::string library();
  static std::string caches();
  static std::string tmp();
};

std::string NSHomeDirectory();
// With a trailing "/".
std::string NSTemporaryDirectory();

}  // namespace vor
