/*
 * Adds up the byte sizes of regular files at a path and tallies files and directories, reporting
 * errors only through smaller totals.
 */
#include "core/data/KWFSUtil.h"

#include <filesystem>

namespace fs = std::filesystem;

uint64_t KWFSUtil::folderSizeAtPath(const std::string& path) { return folderSizeAtPath(path, true, nullptr, nullptr); }

uint64_t KWFSUtil::folderSizeAtPath(const std::string& path, bool deep, uint64_t* dirCount, uint64_t* fileCount) {
  uint64_t size = 0, dirs = 0, files = 0;
  std::error_code ec;
  // Symbolic links are not resolved here, so a link or a missing path yields zeros.
  fs::file_status st = fs::symlink_status(path, ec);
  if (fs::is_regular_file(st)) {
    size = fs::file_size(path, ec);
    // On failure file_size returns the largest uintmax_t, which would otherwise become the total.
    if (ec) size = 0;
    files = 1;
  } else if (fs::is_directory(st)) {
    auto count = [&](const fs::directory_entry& e) {
      std::error_code eec;
      fs::file_status s = e.symlink_status(eec);
      if (fs::is_directory(s)) {
        ++dirs;
      } else if (fs::is_regular_file(s)) {
        // Counted before the size is read, so a failed read still leaves the file in the tally.
        ++files;
        uint64_t n = e.file_size(eec);
        if (!eec) size += n;
      }
    };
    if (deep) {
      for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
           !ec && it != end; it.increment(ec)) {
        count(*it);
      }
    } else {
      for (fs::directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
           !ec && it != end; it.increment(ec)) {
        count(*it);
      }
    }
  }
  // The starting folder itself is excluded: one empty subfolder gives 1.
  if (dirCount) *dirCount = dirs;
  if (fileCount) *fileCount = files;
  return size;
}
