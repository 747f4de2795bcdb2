/*
 * Checks the steps that carry a large answer to a page. The first test puts the split strings back
 * into the skeleton and compares the result with the unsplit answer. The second parses each piece
 * on its own and joins the values. The third makes a series of calls on one object, where a result
 * depends on the calls before it.
 */
#include "core/web/LMRLargeAnswer.h"

#include <gtest/gtest.h>

#include "runtime/Json.h"

namespace {

using vor::web::kLongStringBytes;

std::string answerText(const vor::Json& message) {
  return vor::Json{{"status", 1}, {"message", message}, {"keepCallback", true}}.dump();
}

// Rebuilds the answer from the skeleton and the strings, as the page does.
vor::Json rebuilt(const std::string& text, const vor::web::SplitAnswer& split) {
  vor::Json answer = vor::Json::parse(split.skeleton);
  for (const auto& s : split.strings) {
    // The offsets count in the full answer's text, not in the skeleton, and leave out the quotes,
    // so these are put back for the parser to undo the escapes.
    vor::Json value = vor::Json::parse("\"" + text.substr(s.begin, s.end - s.begin) + "\"");
    (s.key.empty() ? answer["message"] : answer["message"][s.key]) = value;
  }
  return answer;
}

TEST(LargeAnswer, SplitsTheLongStringsOfTheMessageOut) {
  // The 65536 x's reach the limit by themselves. The tail ends in a backslash, so the escaped text
  // has two of them right before the closing quote, which must not be taken for an escaped quote.
  const std::string longText = std::string(kLongStringBytes, 'x') + "\"\\\n\u00e9\\";
  const std::string shortText(100, 'y');
  struct Case {
    const char* name;
    vor::Json message;
    std::vector<std::string> keys;
  };
  std::vector<Case> cases = {
      {"growing text", {{"readyState", 3}, {"responseText", longText}, {"revSize", 9}}, {"responseText"}},
      {"the message itself", longText, {""}},
      {"two strings, an escaped key", {{"a\"b", longText}, {"s", shortText}, {"c", longText}}, {"a\"b", "c"}},
      {"short strings stay", {{"s", shortText}, {"n", {longText}}}, {}},
      {"no string", vor::Json::array({1, 2}), {}},
  };
  for (const auto& c : cases) {
    std::string text = answerText(c.message);
    auto split = vor::web::splitAnswer(text);
    ASSERT_TRUE(split) << c.name;
    std::vector<std::string> keys;
    for (const auto& s : split->strings) keys.push_back(s.key);
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_EQ(rebuilt(text, *split), vor::Json::parse(text)) << c.name;
    // Rebuilding would also succeed with the long text left in the skeleton; the size shows that
    // it is gone.
    if (!c.keys.empty()) {
      EXPECT_LT(split->skeleton.size(), 200u) << c.name;
    }
  }
  for (const char* notAnAnswer : {"[1,2]", "{\"status\":1}", "{\"message\":\"abc", "{\"message\":1} x", ""}) {
    EXPECT_FALSE(vor::web::splitAnswer(notAnAnswer)) << notAnAnswer;
  }
}

// Pieces of any size read back, each on its own, as the text they were cut from.
TEST(LargeAnswer, PiecesAreCutBetweenCharactersAndEscapes) {
  std::string plain;
  for (int i = 0; i < 40; ++i) plain += "a\"\\\n\u00e9\u20ac\U0001F600\x01/";
  std::string escaped = vor::Json(plain).dump();
  escaped = escaped.substr(1, escaped.size() - 2);
  for (bool isEscaped : {true, false}) {
    const std::string& text = isEscaped ? escaped : plain;
    for (size_t limit = 6; limit <= 24; ++limit) {
      std::string joined;
      for (size_t from = 0; from < text.size();) {
        size_t to = vor::web::pieceEnd(text, from, limit, isEscaped);
        ASSERT_GT(to, from);
        ASSERT_LE(to - from, limit);
        std::string piece = text.substr(from, to - from);
        // With exceptions turned off, a piece cut inside an escape parses to a value that is not a
        // string.
        vor::Json value = vor::Json::parse(isEscaped ? "\"" + piece + "\"" : vor::Json(piece).dump(), nullptr, false);
        ASSERT_TRUE(value.is_string()) << limit << " at " << from << ": " << piece;
        joined += value.get<std::string>();
        from = to;
      }
      EXPECT_EQ(joined, plain) << limit;
    }
  }
}

TEST(LargeAnswer, AGrowingStringIsSentFromWhereThePageStopped) {
  vor::web::GrowingStrings given;
  struct Step {
    const char* id;
    int64_t context;
    const char* key;
    const char* inside;
    size_t held;
  };
  // The fourth step gets 0 because its text starts with abXdef where abcdef was held. Another key,
  // context or callback starts from 0 as well.
  const Step steps[] = {
      {"cb", 1, "text", "abc", 0},      {"cb", 1, "text", "abcdef", 3},  {"cb", 1, "text", "abcdef", 6},
      {"cb", 1, "text", "abXdefg", 0},  {"cb", 1, "other", "abXdefgh", 0}, {"cb", 2, "text", "abXdefgh", 0},
      {"cb", 2, "text", "abXdefghi", 8}, {"cb2", 2, "text", "abXdefghij", 0},
  };
  for (const auto& s : steps) EXPECT_EQ(given.given(s.id, s.context, s.key, s.inside), s.held) << s.inside;
  given.forget("cb");
  // Without the call to forget this would be 9, the length of abXdefghi.
  EXPECT_EQ(given.given("cb", 2, "text", "abXdefghijk"), 0u);
}

}  // namespace
