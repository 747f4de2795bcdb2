// The keyed-archive reader. Whatever the bytes, reading refuses them or gives a value;
// that value archives (binary and XML; unless text in it holds a NUL) and the binary
// archive reads back as the same value (a date to within the rounding of changing its
// epoch between 2001 and 1970).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/foundation/KeyedArchive.h"

using vorfuzz::show;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto value = vor::keyedarchive::decode(bytes);
  if (!value.ok()) return 0;
  const vor::Json& v = value.value();
  for (auto format : {vor::plist::Format::Binary, vor::plist::Format::XML}) {
    auto archive = vor::keyedarchive::encode(v, format);
    if (!archive.ok() && vorfuzz::holdsNul(v)) return 0;  // refused, as documented
    VORFUZZ_CHECK(archive.ok(), "a value read does not archive: " + show(v));
    auto back = vor::keyedarchive::decode(archive.value());
    VORFUZZ_CHECK(back.ok(), "an archive written does not read back: " + show(v));
    if (format == vor::plist::Format::Binary) {
      VORFUZZ_CHECK(vorfuzz::sameValue(back.value(), v, /*nearDates=*/true), "an archive reads back as another value: " + show(v) + " / " + show(back.value()));
    }
  }
  return 0;
}
