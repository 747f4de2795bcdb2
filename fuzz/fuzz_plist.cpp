// The property-list reader (XML and binary). Whatever the bytes, reading refuses them or
// gives a value; that value writes in both formats (unless text in it holds a NUL), and
// the binary form reads back as the same value (XML keeps dates to the second and reals
// as text, so only its writing and reading are checked).
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/foundation/PropertyList.h"

using vorfuzz::show;

namespace {

// libplist gives no sign for a date within the second before 2001-01-01: it reads as
// the same fraction after (PropertyList.h). Such dates are compared without the sign.
void unsignDatesNear2001(vor::Json& v) {
  constexpr double k2001 = 978307200;
  if (v.is_object() && v.size() == 1 && v.contains("$date") && v.at("$date").is_number_float()) {
    double d = v.at("$date").get<double>();
    if (d > k2001 - 1 && d < k2001 + 1) v["$date"] = k2001 + std::fabs(d - k2001);
    return;
  }
  if (v.is_object() || v.is_array()) {
    for (auto& child : v) unsignDatesNear2001(child);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto value = vor::plist::parse(bytes);
  if (!value.ok()) return 0;
  const vor::Json& v = value.value();

  auto binary = vor::plist::serialize(v, vor::plist::Format::Binary);
  if (!binary.ok() && vorfuzz::holdsNul(v)) return 0;  // refused, as documented
  VORFUZZ_CHECK(binary.ok(), "a value read does not write as a binary list: " + show(v));
  auto back = vor::plist::parse(binary.value());
  VORFUZZ_CHECK(back.ok(), "a binary list written does not read back: " + show(v));
  vor::Json want = v, got = back.value();
  unsignDatesNear2001(want);
  unsignDatesNear2001(got);
  VORFUZZ_CHECK(vorfuzz::sameValue(got, want), "a binary list reads back as another value: " + show(v) + " / " + show(back.value()));

  auto xml = vor::plist::serialize(v, vor::plist::Format::XML);
  VORFUZZ_CHECK(xml.ok(), "a value read does not write as an XML list: " + show(v));
  VORFUZZ_CHECK(vor::plist::parse(xml.value()).ok(), "an XML list written does not read back: " + xml.value());
  return 0;
}
