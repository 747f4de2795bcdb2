// The core's font loading for pages' font files.
//
// Threads: any thread (fontconfig's configuration is changed under the platform's
// lock). Blocks while the file is read.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "runtime/Json.h"

class H5CoreTool {
 public:
  // `dynamicLoadFont:`: registers the font file (a sandbox path) for every thread's
  // text layout and answers its family name; nothing when it is no font.
  static std::optional<std::string> dynamicLoadFont(const std::string& path);
  // `dynamicLoadFontMeta:`: the file's description, {"name": family}, read from the
  // file; null when it is no font.
  static vor::Json dynamicLoadFontMeta(const std::string& path);

  // How many times dynamicLoadFont ran (tests).
  static int loadCountForTesting() { return loads_.load(); }

 private:
  static inline std::atomic<int> loads_{0};
};
