// File-system measurements. Symbolic links are counted as links (never followed), so a
// link cannot make a folder look larger or lead the walk out of it. Unreadable parts
// are skipped. Safe from any thread; blocks on the disk.
#pragma once

#include <cstdint>
#include <string>

class KWFSUtil {
 public:
  // Total bytes of the regular files below `path` (the file's own size for a file; 0
  // when nothing is there).
  static uint64_t folderSizeAtPath(const std::string& path);
  // With `deep` false only the folder's direct entries are looked at. The counts are
  // written when the pointers are given.
  static uint64_t folderSizeAtPath(const std::string& path, bool deep, uint64_t* dirCount, uint64_t* fileCount);
};
