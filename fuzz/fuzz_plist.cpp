// The property-list reader (XML and binary). Whatever the bytes, reading refuses them or
// gives a value; that value writes in both formats (unless text in it holds a NUL), and
// the binary form reads back as the same value (XML keeps dates to the second and reals
// as text, so only its writing and reading are checked).
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/foundation/PropertyList.h"

using vorfuzz::show;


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
  VORFUZZ_CHECK(vorfuzz::sameValue(back.value(), v), "a binary list reads back as another value: " + show(v) + " / " + show(back.value()));

  auto xml = vor::plist::serialize(v, vor::plist::Format::XML);
  VORFUZZ_CHECK(xml.ok(), "a value read does not write as an XML list: " + show(v));
  VORFUZZ_CHECK(vor::plist::parse(xml.value()).ok(), "an XML list written does not read back: " + xml.value());
  return 0;
}
