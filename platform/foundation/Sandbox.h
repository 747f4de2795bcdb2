// The application's sandbox folder and the platform's search paths inside it.
//
//   home       <root>
//   Documents  <root>/Documents
//   Library    <root>/Library
//   Caches     <root>/Library/Caches
//   tmp        <root>/tmp        (NSTemporaryDirectory() adds a trailing "/", like
//                                 the platform)
//
// setRoot creates the root and the four folders, refusing a link at any of them (see
// SandboxFolder.h), then measures what the sandbox holds for its disk budget
// (SandboxBudget.h). There is no root until one is set: root() and the folders are then
// "" (NSTemporaryDirectory() too) and nothing is made anywhere. The core sets the
// program's root at start; a test sets its own (ScopedSandboxRoot), so no run leaves a
// sandbox in a shared place.
//
// Threads: any thread; a reader sees either the old or the new root.
#pragma once

#include <string>

#include "runtime/Result.h"

namespace vor {

class Sandbox {
 public:
  // `dir` must be absolute; it is standardised. A root that cannot be made says why by
  // the place: a file on the way, or a kernel file system such as /proc.
  static Result<void> setRoot(const std::string& dir);
  // "" until a root is set.
  static std::string root();
  // The root with its links resolved (as when it was set); "" until a root is set.
  static std::string canonicalRoot();
  static std::string home() { return root(); }
  static std::string documents();
  static std::string library();
  static std::string caches();
  static std::string tmp();

  // Puts back a root that `root()` gave earlier ("" for none) without making anything:
  // the folder it names may be gone with the test that made it.
  static void restoreRootForTesting(const std::string& root);
};

std::string NSHomeDirectory();
// With a trailing "/"; "" without a root.
std::string NSTemporaryDirectory();

}  // namespace vor
