// The frameworks the program links weakly: each is loaded at launch when present (its
// classes and modules register themselves as it loads); one that is absent or fails to
// load is logged and the launch goes on. The program names only their files.
//
// Threads: at launch, on the main thread, before the application starts.
#pragma once

#include <string>
#include <vector>

namespace vor {

inline const std::vector<std::string> kWeakFrameworks = {"libZkBackgroundLocation.so"};

// Loads each file: from the first of `folders` that holds it, else by its bare name
// where the system looks (a path is taken as it is). Returns how many loaded; loading
// one twice is harmless.
size_t loadWeakFrameworks(const std::vector<std::string>& files, const std::vector<std::string>& folders = {});

}  // namespace vor
