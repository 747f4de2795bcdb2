#include "platform/ui/Vips.h"

#include <vips/vips8>

#include <mutex>

namespace vor {

bool ensureVips() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = VIPS_INIT("vorland") == 0;
    if (!ok) return;
    vips_cache_set_max(0);
    // Loaders that libvips itself marks untrusted (ImageMagick, PDF, ...) are never run
    // on data that may come from a page or the network.
    vips_block_untrusted_set(TRUE);
  });
  return ok;
}

}  // namespace vor
