#include "app/WeakFrameworks.h"

#include <dlfcn.h>

#include <filesystem>

#include "core/base/LMRLOG.h"

namespace vor {

size_t loadWeakFrameworks(const std::vector<std::string>& files, const std::vector<std::string>& folders) {
  size_t loaded = 0;
  for (const auto& file : files) {
    // Looked for here rather than through the run path, which a sanitizer's dlopen
    // (called from its own library) does not see.
    std::string path = file;
    for (const auto& folder : folders) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(std::filesystem::path(folder) / file, ec)) {
        path = (std::filesystem::path(folder) / file).string();
        break;
      }
    }
    // Kept loaded for the process's life: what it registered points into it.
    if (::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL)) {
      ++loaded;
    } else {
      const char* why = ::dlerror();
      LMRLOG::NSLog("vorland: " + file + " is not loaded (" + (why ? why : "unknown") + "); going on without it");
    }
  }
  return loaded;
}

}  // namespace vor
