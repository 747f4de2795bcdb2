// The application a fuzz target drives, kept across inputs (starting one costs far more
// than an input) and made anew once it is no longer usable. `Host` answers `usable()`
// and `folder()` (its temporary folder).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vorfuzz {

template <class Host>
Host& reusableHost() {
  static Host* host = nullptr;
  // libFuzzer ends the process without a last call, so the last host is never
  // destroyed: its folder is removed at exit instead.
  static std::string folder;
  if (host && !host->usable()) {
    delete host;
    host = nullptr;
  }
  if (!host) {
    host = new Host;
    folder = host->folder();
    static const bool removedAtExit = std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }) == 0;
    (void)removedAtExit;
  }
  return *host;
}

}  // namespace vorfuzz
