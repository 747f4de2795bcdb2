/*
 * Reads the save folder that media calls share, and offers number readings that clamp to the
 * 32-bit range instead of wrapping.
 */
#include "packages/photopicker/KXBaseOption.h"

#include <cmath>
#include <limits>

#include "core/base/LMRKeys.h"
#include "platform/foundation/NSValueReaders.h"

RT_DEFINE(KXBaseOption, rt::Object)

namespace kx_option {

int32_t int32Value(const vor::Json& v) {
  int64_t n = vor::ns::integerValue(v);
  if (n > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (n < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(n);
}

int32_t int32FromFloat(double v) {
  // Converting NaN or an out-of-range double to an integer is undefined in C++, so these cases are
  // settled before the cast. In range, -2.7 gives -2.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(std::trunc(v));
}

}  // namespace kx_option

void KXBaseOption::parse(const vor::Json& options, CGRect) {
  const vor::Json* name = nullptr;
  if (options.is_object()) {
    if (auto it = options.find(g_lmr_string_filename); it != options.end()) name = &*it;
  }
  // A missing, empty or non-string name selects the default folder.
  if (name && name->is_string() && !name->get_ref<const std::string&>().empty()) {
    savePath = name->get<std::string>();
  } else {
    savePath = kDefaultSavePath;
  }
}
