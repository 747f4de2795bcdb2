#include "runtime/Ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Ascii, LowersOnlyAsciiLetters) {
  struct Case {
    std::string in, out;
  } const cases[] = {
      {"Content-Type", "content-type"},
      {"HTTPS://Host:8080/A", "https://host:8080/a"},
      {".JPEG", ".jpeg"},
      {"", ""},
      {"@[`{", "@[`{"},                               // the neighbours of A-Z and a-z
      {"\xC3\x84RGER \xC4\xB0", "\xC3\x84rger \xC4\xB0"},  // UTF-8 bytes are not letters here
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(vor::asciiLower(c.in), c.out) << c.in;
}

}  // namespace
