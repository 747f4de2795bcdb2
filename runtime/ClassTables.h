// Per-class tables kept by the runtime (methods, protocols, caches). Internal.
#pragma once

#include "runtime/Class.h"

namespace rt {

struct ClassInfo::Tables {};

}  // namespace rt
