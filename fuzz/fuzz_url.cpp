// URL parsing and resolution. The input is a base and a reference, split at the first
// newline; each is parsed on its own, the reference is resolved against the base, and
// the whole input goes through percent encoding and file URLs.
//
// Properties: a parsed URL composes into text that parses back as the same URL; a
// resolved URL has a scheme, no dot segments (unless the reference's path is empty, which
// keeps the base's), and composes into text that parses back
// as itself; encoding twice changes nothing and decoding undoes an encoding; a file URL
// made from an absolute path gives that path back.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "platform/foundation/URL.h"

namespace {

using vorfuzz::fail;
using vorfuzz::validUTF8;

bool hasDotSegment(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view seg(path.data() + start, end - start);
    if (seg == "." || seg == "..") return true;
    start = end + 1;
  }
  return false;
}

void roundTrips(const vor::URL& url, const char* what) {
  std::string text = url.toString();
  auto again = vor::URL::parse(text);
  if (!again) fail(std::string(what) + " composes into text that does not parse: " + text);
  if (!(*again == url)) fail(std::string(what) + " composes into text that parses as another URL: " + text);
  if (again->toString() != text) fail(std::string(what) + " composes unstably: " + text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string_view baseText = input.substr(0, nl);
  std::string_view refText = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

  auto base = vor::URL::parse(baseText);
  if (base) roundTrips(*base, "the base");
  auto ref = vor::URL::parse(refText);
  if (ref) roundTrips(*ref, "the reference");
  if (base && ref && !base->isRelative()) {
    vor::URL resolved = ref->resolvedAgainst(*base);
    if (resolved.isRelative()) fail("a resolved URL has no scheme");
    // An empty reference keeps the base's path as it stands (RFC 3986 5.2.2).
    if (!ref->path.empty() && hasDotSegment(resolved.path)) {
      fail("a resolved path keeps a dot segment: " + resolved.path);
    }
    roundTrips(resolved, "the resolved URL");
  }

  for (auto set : {vor::PercentEncodeSet::Query, vor::PercentEncodeSet::Fragment, vor::PercentEncodeSet::Path,
                   vor::PercentEncodeSet::Unreserved}) {
    std::string once = vor::percentEncode(input, set);
    if (vor::percentEncode(once, set) != once) fail("encoding twice changes the text");
    if (input.find('%') == std::string_view::npos && validUTF8(input)) {
      auto back = vor::percentDecode(once);
      if (!back || *back != input) fail("decoding does not undo encoding");
    }
  }

  if (!input.empty() && input[0] == '/' && input.find('\0') == std::string_view::npos && validUTF8(input)) {
    vor::URL file = vor::URL::fileURLWithPath(input);
    if (!file.isFileURL()) fail("a file URL is not one");
    roundTrips(file, "a file URL");
    std::string expected(input);
    while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
    auto path = file.filePath();
    if (!path || *path != expected) fail("a file URL does not give its path back: " + file.toString());
  }
  return 0;
}
