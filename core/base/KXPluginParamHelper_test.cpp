#include "core/base/KXPluginParamHelper.h"

#include <gtest/gtest.h>

namespace {

using H = KXPluginParamHelper;

TEST(KXPluginParamHelper, WrongTypesGiveTheDefault) {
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
  for (const Case& c : cases) {
    std::string shown = c.v ? c.v->dump() : "absent";
    EXPECT_EQ(H::getStringValue(c.v), c.str) << shown;
    EXPECT_EQ(H::getStringValue(c.v, "def"), c.str.value_or("def")) << shown;
    EXPECT_EQ(H::getIntValue(c.v, -1), c.i) << shown;
    EXPECT_DOUBLE_EQ(H::getFloatValue(c.v, -1.5), c.f) << shown;
    EXPECT_EQ(H::getBoolValue(c.v, true), c.b) << shown;
  }
  EXPECT_TRUE(H::isEmptyString(at(9)));
  EXPECT_FALSE(H::isEmptyString(at(10)));
  EXPECT_TRUE(H::isBlankString(at(10)));
  EXPECT_TRUE(H::isEmptyString(at(3)));
  EXPECT_TRUE(H::isEmptyString(nullptr));
}

TEST(KXPluginParamHelper, DictionaryReads) {
  const vor::Json d = {{"name", "a"}, {"n", "5"}, {"on", "true"}, {"list", {1, 2}}, {"obj", {{"k", 1}}}, {"big", 5000000000LL}};
  const vor::Json notADict = {1, 2};
  EXPECT_EQ(H::getStringValueInDict(&d, "name", "x"), "a");
  EXPECT_EQ(H::getStringValueInDict(&d, "n", "x"), "5");
  EXPECT_EQ(H::getStringValueInDict(&d, "missing", "x"), "x");
  EXPECT_EQ(H::getIntValueInDict(&d, "n", 0), 5);
  EXPECT_EQ(H::getUIntValueInDict(&d, "big", 0), 5000000000ULL);
  EXPECT_TRUE(H::getBoolValueInDict(&d, "on", false));
  EXPECT_EQ(H::getArrayValueInDict(&d, "list", vor::Json::array()), vor::Json({1, 2}));
  EXPECT_EQ(H::getArrayValueInDict(&d, "obj", vor::Json::array()), vor::Json::array());
  ASSERT_NE(H::getJSONValueInDict(&d, "obj"), nullptr);
  EXPECT_EQ(H::getJSONValueInDict(&d, "name"), nullptr);
  EXPECT_EQ(H::getStringValueInDict(&notADict, "name", "x"), "x");
  EXPECT_EQ(H::getStringValueInDict(nullptr, "name", "x"), "x");
  const vor::Json mode = "fast", other = "slow", number = 1;
  std::map<std::string, int64_t> modes{{"fast", 2}};
  EXPECT_EQ(H::getEnumValue(&mode, modes, 0), 2);
  EXPECT_EQ(H::getEnumValue(&other, modes, 0), 0);
  EXPECT_EQ(H::getEnumValue(&number, modes, 0), 0);
}

}  // namespace
