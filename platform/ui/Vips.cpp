#include "platform/ui/Vips.h"

#include <malloc.h>
#include <vips/vips8>

#include <cstdlib>
#include <mutex>

#include "platform/foundation/LibraryStart.h"

namespace vor {

namespace {
constexpr int kWorkers = 2;
}

bool ensureVips() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // libvips loads its modules as it starts: never once the process is exiting.
    if (!startLibrary([] { ok = VIPS_INIT("vorland") == 0; }) || !ok) return;
    vips_cache_set_max(0);
    // Loaders that libvips itself marks untrusted (ImageMagick, PDF, ...) are never run
    // on data that may come from a page or the network.
    vips_block_untrusted_set(TRUE);
    // Our pipelines are led by a serial decoder (a JPEG is read front to back), so more
    // than two workers only add buffers and wake-ups: with eight, a photo took about 40%
    // longer in wall and CPU time. VIPS_CONCURRENCY still wins when set.
    if (!std::getenv("VIPS_CONCURRENCY")) vips_concurrency_set(kWorkers);
    // Every image allocates and frees strips of a few hundred KiB to a few MiB on each
    // worker. glibc's defaults hand such blocks back to the kernel on free, so the next
    // image faults in and zeroes fresh pages again (a fifth of a photo's time). Blocks
    // under 4 MiB come from the heap instead, and up to 16 MiB freed stays for reuse.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
  });
  return ok;
}

}  // namespace vor
