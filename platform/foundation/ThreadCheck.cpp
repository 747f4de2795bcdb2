#include "platform/foundation/ThreadCheck.h"

#include <cstdio>
#include <cstdlib>

namespace vor {

void threadRuleBroken(const char* rule, const char* function, const char* file, int line) {
  // stdio, not the system log: this must get out even when the log is what broke.
  std::fprintf(stderr, "main-thread rule \"%s\" broken: %s (%s:%d) ran on another thread\n", rule, function, file,
               line);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vor
