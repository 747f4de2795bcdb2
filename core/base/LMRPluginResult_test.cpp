/*
 * Pins down the exact JSON text that an LMRPluginResult hands to a page, comparing whole strings
 * so that field order, a left-out payload and replaced bytes all count. The first test builds
 * results through the factories and reads each one twice, with the copying call and then the
 * taking one. The second supplies a ready-made text and expects the same answer as serialising the
 * payload.
 */
#include "core/base/LMRPluginResult.h"

#include "core/base/QXJSON.h"

#include <gtest/gtest.h>

namespace {

TEST(LMRPluginResult, AnswerTexts) {
  auto kept = LMRPluginResult::resultWithStatusMessageAsDictionary(1, {{"evt", "loaded"}, {"a", 1}});
  kept->setKeepCallback(true);
  // In the integer case 4294967297 is 2^32 + 1, so the cast keeps the low 32 bits and the message
  // is 1.
  struct Case {
    rt::Ref<LMRPluginResult> result;
    const char* text;
  } cases[] = {
      {LMRPluginResult::resultWithStatus(1), R"({"status":1,"keepCallback":false})"},
      {LMRPluginResult::resultWithStatusMessageAsString(1, "sucess"), R"({"status":1,"message":"sucess","keepCallback":false})"},
      // The 32-bit integer form.
      {LMRPluginResult::resultWithStatusMessageAsInt(1, static_cast<int32_t>(4294967297LL)), R"({"status":1,"message":1,"keepCallback":false})"},
      {LMRPluginResult::resultWithStatusMessageAsArray(1, {1, "x"}), R"({"status":1,"message":[1,"x"],"keepCallback":false})"},
      {kept, R"({"status":1,"message":{"evt":"loaded","a":1},"keepCallback":true})"},
      {LMRPluginResult::resultWithStatusMessageToErrorObject(2, -3), R"({"status":2,"message":{"code":-3},"keepCallback":false})"},
      {LMRPluginResult::resultWithStatusMessageToErrorObjectWithMessage(2, 8, "Grammatical errors"),
       R"({"status":2,"message":{"code":8,"message":"Grammatical errors"},"keepCallback":false})"},
      // Bytes that are not UTF-8 never make the answer fail.
      {LMRPluginResult::resultWithStatusMessageAsString(1, "a\xff"), "{\"status\":1,\"message\":\"a\xef\xbf\xbd\",\"keepCallback\":false}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result->toJSONString(), c.text);
    EXPECT_EQ(c.result->takeJSONString(), c.text);
  }
}

// An answer text made by the caller from the head and tail is the answer's own text.
TEST(LMRPluginResult, GivenAnswerTextIsTheSameAnswer) {
  // The quote, backslash and newline need escaping and the accented letter does not, so a fragment
  // escaped differently would show up.
  const vor::Json payload = {{"readyState", 3}, {"responseText", "a\"b\\\n\u00e9"}, {"revSize", 7}};
  for (bool keep : {true, false}) {
    auto plain = LMRPluginResult::resultWithStatusMessageAsDictionary(1, payload);
    plain->setKeepCallback(keep);
    auto given = LMRPluginResult::resultWithStatusMessageAsDictionary(1, payload);
    given->setKeepCallback(keep);
    // The head stops before the comma, so the caller writes the separator and the "message" key
    // itself.
    given->setJSONText(LMRPluginResult::answerHead(1) + ",\"message\":" + qx_JSONFragment(payload) +
                       std::string(LMRPluginResult::answerTail(keep)));
    EXPECT_EQ(given->toJSONString(), plain->toJSONString()) << keep;
    EXPECT_EQ(given->takeJSONString(), plain->toJSONString()) << keep;
    EXPECT_EQ(given->takeJSONString(), plain->toJSONString()) << keep;  // taken: made again
  }
}

}  // namespace
