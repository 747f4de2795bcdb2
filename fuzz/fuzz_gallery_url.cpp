// The gallery's test of a save target for a URL ("[a-zA-z]+://[^\s]*", whole text),
// written by hand because the regular expression engine recurses per character.
//
// Properties: on inputs short enough for the engine, the hand-written test agrees with
// the regular expression; on any input it returns (no stack exhaustion, no read past
// the text).
#include <cstdint>
#include <regex>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "plugins/gallery/KXGallery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  bool valid = KXGallery::isValidUrl(text);
  if (size <= 256) {
    static const std::regex pattern(R"([a-zA-z]+://[^\s]*)", std::regex::ECMAScript);
    VORFUZZ_CHECK(valid == std::regex_match(text, pattern), "isValidUrl disagrees with the expression on: " + text);
  }
  return 0;
}
