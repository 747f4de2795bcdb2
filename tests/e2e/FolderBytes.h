// What a folder holds on disk: its regular files, links not followed (so a test sees
// what a run wrote, never what a link points at).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

inline uint64_t folderBytes(const std::string& dir) {
  namespace fs = std::filesystem;
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
  }
  return total;
}
