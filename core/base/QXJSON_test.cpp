#include "core/base/QXJSON.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(QXJSON, ParseErrorsSayWhyWithoutEchoingTheText) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "not JSON at byte 1: unexpected end of input; expected '[', '{', or a literal"},
      {"secret", "not JSON at byte 1: invalid literal"},
      {"[1,]", "not JSON at byte 4: unexpected ']'; expected '[', '{', or a literal"},
      {"{} {}", "not JSON at byte 4: unexpected '{'; expected end of input"},
      {"\"a\xff\"", "invalid UTF-8 at byte 3"},
      {"\"\\ud800\"", "not JSON at byte 8: invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {"[1e400]", "number out of range at byte 6"},
      {"-1e999", "number out of range at byte 6"},
      {std::string(513, '[') + std::string(513, ']'), "nesting deeper than 512 levels"},
  };
  for (const Case& c : cases) {
    auto r = qx_parseJSON(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
    EXPECT_FALSE(qx_JSONValue(c.text).has_value());
  }
  // Big numbers that a double holds are numbers.
  EXPECT_EQ(qx_JSONValue("123456789012345678901234567890")->get<double>(), 1.2345678901234568e29);
  EXPECT_TRUE(qx_JSONValue(std::string(512, '[') + std::string(512, ']')).has_value());
}

TEST(QXJSON, ValuesAreCountedAgainstALimit) {
  // [[1,2],{"a":null}]: the outer array, the inner one, two numbers, the object, null.
  const std::string text = R"([[1,2],{"a":null}])";
  EXPECT_TRUE(qx_parseJSON(text, 6).ok());
  auto r = qx_parseJSON(text, 5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "more than 5 values");
}

// A repeated key keeps its first place and its last value, in small and wide objects.
// (That a wide object is read in linear time is measured in bench/core.)
TEST(QXJSON, RepeatedKeysAndWideObjects) {
  EXPECT_EQ(qx_JSONValue(R"({"a":1,"b":2,"a":3})")->dump(), R"({"a":3,"b":2})");
  std::string wide = "{";
  for (int i = 0; i < 50000; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  wide += "\"k5\":\"again\",\"last\":[{\"x\":1,\"x\":2}]}";
  auto v = qx_JSONValue(wide);
  ASSERT_TRUE(v.has_value());
  ASSERT_EQ(v->size(), 50001u);
  auto it = v->begin();
  std::advance(it, 5);
  EXPECT_EQ(it.key(), "k5");
  EXPECT_EQ(*it, "again");
  EXPECT_EQ((*v)["last"].dump(), R"([{"x":2}])");
  EXPECT_EQ(qx_JSONValue(qx_JSONFragment(*v)), v);
}

}  // namespace

namespace {

// The direct writer escapes as the serialiser does: each byte that needs it, at every
// place in the blocks it scans and gathers at once, between runs that need none, short
// and long; and the size it would add is counted exactly.
TEST(QXJSON, TheDirectStringWriterEscapesAsTheSerialiserDoes) {
  std::string text;
  for (int c = 0; c < 0x80; ++c) {
    for (size_t pad = 0; pad < 34; ++pad) text += std::string(pad, 'x') + static_cast<char>(c);
  }
  text += "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80";
  // Runs longer than the writer gathers at once, between escapes and at the end.
  text += std::string(3000, 'r') + "\"" + std::string(1025, 's') + "\x01" + std::string(5000, 't');
  std::string out = "[";
  qx_appendJSONEscaped(out, text);
  std::string expected = qx_JSONFragment(vor::Json(text));
  EXPECT_EQ("\"" + out.substr(1) + "\"", expected);
  EXPECT_EQ(qx_JSONEscapedSize(text), out.size() - 1);
  // Texts of every length up to past two 16-byte steps, dense with escapes: the last
  // bytes, short of a whole step, are escaped alike.
  const std::string dense = "a\"b\\c\nd\x1f" "\xc3\xa9" "e\tfgh\"\"ijklmnop\rq\"rs\\";
  for (size_t k = 0; k <= dense.size(); ++k) {
    std::string piece = dense.substr(0, k), written;
    if (k == 9) continue;  // would cut the two-byte letter
    qx_appendJSONEscaped(written, piece);
    EXPECT_EQ("\"" + written + "\"", qx_JSONFragment(vor::Json(piece))) << k;
  }
}

}  // namespace
