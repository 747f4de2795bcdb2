// The program's own source files, for tests that read the sources (which files write by
// hand, which call testing hooks). Build tools, tests, fuzzers, benchmarks and test
// helpers (`_test.cpp` files, `testing/` folders) are not the program.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include "VorBuildPaths.h"

namespace vor::testing {

inline constexpr const char* kProgramFolders[] = {"app",      "core",    "packages",
                                                  "platform", "plugins", "runtime",
                                                  "zkbackgroundlocation"};

inline bool isProgramSource(const std::filesystem::path& p) {
  std::string name = p.filename().string();
  std::string ext = p.extension().string();
  if (ext != ".cpp" && ext != ".h") return false;
  if (name.ends_with("_test.cpp")) return false;
  for (const auto& part : p) {
    if (part == "testing") return false;
  }
  return true;
}

// Calls `visit(rel, path)` for each program source: its path under the source tree
// ("core/base/KWParse.cpp") and its full path. Returns how many there were.
template <class Visit>
size_t forEachProgramSource(Visit&& visit) {
  namespace fs = std::filesystem;
  const fs::path root(VOR_SOURCE_DIR);
  size_t files = 0;
  for (const char* folder : kProgramFolders) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file() || !isProgramSource(entry.path())) continue;
      ++files;
      visit(fs::relative(entry.path(), root).generic_string(), entry.path());
    }
  }
  return files;
}

}  // namespace vor::testing
