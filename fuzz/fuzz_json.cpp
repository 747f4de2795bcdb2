// Page JSON: whatever text a page sends, `qx_JSONValue` refuses it or gives a value
// that `qx_JSONFragment` writes as text reading back as the same value, and writing
// that again gives the same text.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/QXJSON.h"
#include "fuzz/FuzzCheck.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = qx_JSONValue(text);
  if (!value) return 0;
  std::string written = qx_JSONFragment(*value);
  auto again = qx_JSONValue(written);
  VORFUZZ_CHECK(again.has_value(), "written text does not read back: " + written);
  VORFUZZ_CHECK(*again == *value, "written text reads back as another value: " + written);
  VORFUZZ_CHECK(qx_JSONFragment(*again) == written, "writing is not stable: " + written);
  return 0;
}
