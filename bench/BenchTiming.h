// Timing a whole command as its own process, for the benchmarks that compare against
// reference tools: wall and CPU time as /usr/bin/time reports them, and medians.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace bench {

struct Usage {
  double user = 0, system = 0, wall = 0;
  double cpu() const { return user + system; }
};

inline std::string quote(const std::string& s) { return "'" + s + "'"; }

// Runs `command` (a shell command line) under /usr/bin/time; false when it fails. Its own
// output is discarded, or kept in `keep`.
inline bool timed(const std::string& command, Usage& out, std::string* keep = nullptr) {
  // One file per benchmark process: benchmarks may run side by side.
  const std::string timing =
      std::filesystem::temp_directory_path() / ("vor-bench-time-" + std::to_string(::getpid()) + ".txt");
  const std::string cmd =
      "/usr/bin/time -f '%U %S %e' -o " + quote(timing) + " " + command + (keep ? "" : " >/dev/null 2>&1");
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) {
    if (keep) keep->append(buf, n);
  }
  if (::pclose(p) != 0) return false;
  FILE* f = std::fopen(timing.c_str(), "r");
  if (!f) return false;
  bool ok = std::fscanf(f, "%lf %lf %lf", &out.user, &out.system, &out.wall) == 3;
  std::fclose(f);
  std::remove(timing.c_str());
  return ok;
}

// The upper median; 0 for no samples.
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace bench
