/*
 * Pins down what the readers return and what they say aloud. The first two tests run with no
 * current call, so they see just the returned values. The last one builds calls with a recording
 * sink, makes each current through a scope, and compares the recorded messages word for word.
 * Those reads have to point into the call's own arguments, or the messages could not name their
 * places.
 */
#include "core/base/KXPluginParamHelper.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/KXMethod.h"
#include "core/base/LMRPageSink.h"

namespace {

using H = KXPluginParamHelper;

TEST(KXPluginParamHelper, WrongTypesGiveTheDefault) {
  // The cases and the checks after the loop pick values by position, so a new value belongs at the
  // end.
  const vor::Json values = vor::Json::parse(R"(["text", "12abc", " yes", 7, 2.9, true, null, {"a":1}, [1], "", "  "])");
  auto at = [&](size_t i) { return &values[i]; };
  struct Case {
    const vor::Json* v;
    std::optional<std::string> str;
    int64_t i;
    double f;
    bool b;
  } cases[] = {
      {at(0), "text", 0, 0, false},  // a string reads as the platform reads it
      {at(1), "12abc", 12, 12, true},
      {at(2), " yes", 0, 0, true},
      {at(3), std::nullopt, 7, 7, true},
      {at(4), std::nullopt, 2, 2.9, true},
      {at(5), std::nullopt, 1, 1, true},
      {at(6), std::nullopt, -1, -1.5, true},  // null: the defaults
      {at(7), std::nullopt, -1, -1.5, true},
      {at(8), std::nullopt, -1, -1.5, true},
      {nullptr, std::nullopt, -1, -1.5, true},
  };
  // No conversion in the table yields -1 or -1.5, so a row with these shows that the default was
  // used. The row for "text" has 0 and false instead, because a string is an accepted type even
  // when it holds no number.
  for (const Case& c : cases) {
    // Added to each check so that a failure names the value it was reading.
    std::string shown = c.v ? c.v->dump() : "absent";
    EXPECT_EQ(H::getStringValue(c.v), c.str) << shown;
    // The expected text follows from the asking form: where that gives nothing, this one must give
    // "def".
    EXPECT_EQ(H::getStringValue(c.v, "def"), c.str.value_or("def")) << shown;
    EXPECT_EQ(H::getIntValue(c.v, -1), c.i) << shown;
    EXPECT_DOUBLE_EQ(H::getFloatValue(c.v, -1.5), c.f) << shown;
    EXPECT_EQ(H::getBoolValue(c.v, true), c.b) << shown;
  }
  EXPECT_TRUE(H::isEmptyString(at(9)));
  // Two spaces are blank but not empty, which is what separates the two tests.
  EXPECT_FALSE(H::isEmptyString(at(10)));
  EXPECT_TRUE(H::isBlankString(at(10)));
  EXPECT_TRUE(H::isEmptyString(at(3)));
  EXPECT_TRUE(H::isEmptyString(nullptr));
}

TEST(KXPluginParamHelper, DictionaryReads) {
  // A braced list of pairs that each start with a text becomes a JSON object, so "obj" is an
  // object, while {1, 2} stays a list.
  const vor::Json d = {{"name", "a"}, {"n", "5"}, {"on", "true"}, {"list", {1, 2}}, {"obj", {{"k", 1}}}, {"big", 5000000000LL}};
  const vor::Json notADict = {1, 2};
  EXPECT_EQ(H::getStringValueInDict(&d, "name", "x"), "a");
  EXPECT_EQ(H::getStringValueInDict(&d, "n", "x"), "5");
  EXPECT_EQ(H::getStringValueInDict(&d, "missing", "x"), "x");
  EXPECT_EQ(H::getIntValueInDict(&d, "n", 0), 5);
  // 5000000000 does not fit in 32 bits; a read narrowed on the way would give 705032704.
  EXPECT_EQ(H::getUIntValueInDict(&d, "big", 0), 5000000000ULL);
  EXPECT_TRUE(H::getBoolValueInDict(&d, "on", false));
  EXPECT_EQ(H::getArrayValueInDict(&d, "list", vor::Json::array()), vor::Json({1, 2}));
  // An object is no list, so the empty default comes back.
  EXPECT_EQ(H::getArrayValueInDict(&d, "obj", vor::Json::array()), vor::Json::array());
  ASSERT_NE(H::getJSONValueInDict(&d, "obj"), nullptr);
  // A text is neither an object nor a list.
  EXPECT_EQ(H::getJSONValueInDict(&d, "name"), nullptr);
  // A list has no keys, so the read behaves as if "name" were missing.
  EXPECT_EQ(H::getStringValueInDict(&notADict, "name", "x"), "x");
  EXPECT_EQ(H::getStringValueInDict(nullptr, "name", "x"), "x");
  const vor::Json mode = "fast", other = "slow", number = 1;
  std::map<std::string, int64_t> modes{{"fast", 2}};
  EXPECT_EQ(H::getEnumValue(&mode, modes, 0), 2);
  EXPECT_EQ(H::getEnumValue(&other, modes, 0), 0);
  // The number 1 is no text, so the map is not searched.
  EXPECT_EQ(H::getEnumValue(&number, modes, 0), 0);
}

}  // namespace

// A value of the wrong type read with a default is said once, naming the call, the
// argument (or its key) and what is used instead; absent and null values, the asking
// forms and reads outside a call say nothing.
TEST(KXPluginParamHelper, WrongTypesAreRefusedAloudWithTheirCall) {
  auto sink = std::make_shared<LMRRecordingPageSink>();
  auto call = rt::make<KXMethod>("Video", "VideoPlayer",
                                 vor::Json::parse(R"(["v1", {"x": 1}, {"loop": [1], "title": 7, "rate": null}, "cb"])"),
                                 "web1");
  call->setCaller("line 3, id 7");
  call->setPageErrorSink(sink);
  // A reference is needed here: in a copy the elements would have other addresses, and the
  // messages would say "a value" instead of "argument 2".
  const vor::Json& args = *call->arguments();
  {
    KXMethod::CurrentScope scope(call.get());
    EXPECT_EQ(H::getFloatValue(&args[1], 0), 0);
    // Produces the same text as the line before, which the call's set of refusals already holds.
    EXPECT_EQ(H::getFloatValue(&args[1], 0), 0);  // said once
    EXPECT_FALSE(H::getBoolValueInDict(&args[2], "loop", false));
    EXPECT_EQ(H::getStringValueInDict(&args[2], "title", "none"), "none");
    EXPECT_EQ(H::getIntValueInDict(&args[2], "rate", 1), 1);     // null: as absent
    EXPECT_EQ(H::getStringValue(&args[1]), std::nullopt);         // asking only
    EXPECT_EQ(H::getStringValueInDict(&args[2], "loop"), std::nullopt);
    EXPECT_EQ(H::getStringValue(&args[0], ""), "v1");
  }
  // `args[0]` is a text, so inside the scope this read would have been refused; afterwards it just
  // gives the default.
  EXPECT_EQ(H::getIntValueInDict(&args[0], "k", 0), 0);  // no call runs here
  std::vector<std::string> said;
  for (const LMRPageError& e : sink->pageErrors()) {
    EXPECT_EQ(e.webview, "web1");
    said.push_back(e.text);
  }
  // Three messages for eight reads inside the scope, in the order of the reads. Arguments are
  // counted from 1, so `args[2]` appears as argument 3.
  EXPECT_EQ(said, (std::vector<std::string>{
                      "Video.VideoPlayer (line 3, id 7): argument 2 must be a number, not an object; 0 is used",
                      "Video.VideoPlayer (line 3, id 7): \"loop\" of argument 3 must be true or false, not a list; false is used",
                      "Video.VideoPlayer (line 3, id 7): \"title\" of argument 3 must be text, not a number; \"none\" is used",
                  }));

  // A keyed read in what is no object; and one mistake that shows in many reads is said
  // a bounded number of times.
  sink->clear();
  // No caller is set on this call, so its messages have no parentheses after the action.
  auto many = rt::make<KXMethod>("Zip", "compressImage",
                                 vor::Json::parse(R"(["options", {"a": [1], "b": [1], "c": [1], "d": [1]}])"), "web1");
  many->setPageErrorSink(sink);
  {
    KXMethod::CurrentScope scope(many.get());
    EXPECT_EQ(H::getIntValueInDict(&(*many->arguments())[0], "width", 5), 5);
    // Each key makes a text of its own. With the refusal from the line above that would be five,
    // so the one for "d" falls to the limit of four.
    for (const char* key : {"a", "b", "c", "d"}) (void)H::getIntValueInDict(&(*many->arguments())[1], key, 0);
  }
  auto errors = sink->pageErrors();
  ASSERT_EQ(errors.size(), KXMethod::kMaxRefusalsPerCall);
  // The complaint about the dictionary came first, and the read of "width" added no second one.
  EXPECT_EQ(errors[0].text, "Zip.compressImage: argument 1 must be an object, not text; its defaults are used");
}
