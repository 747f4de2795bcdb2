/*
 * Checks which manifests `fromManifest` accepts and what the lookups then give, both for
 * configured features and for names that are not there.
 */
#include "core/engine/LMRFeatureList.h"

#include <gtest/gtest.h>

namespace {

TEST(LMRFeatureList, ReadsFeaturesAndExtensionTables) {
  auto manifest = vor::Json::parse(R"({"id":"A","features":{
      "Cache":"KXCache",
      "UI":{"class":"KXUI","extends":{"NView":"KXNativeView"}},
      "Log":{"class":"KXLog"}}})");
  auto list = LMRFeatureList::fromManifest(manifest);
  ASSERT_TRUE(list.ok()) << list.error().message;
  // Manifest order, not the map's: sorted by name, "Log" would come before "UI".
  EXPECT_EQ((*list)->featureNames(), (std::vector<std::string>{"Cache", "UI", "Log"}));
  ASSERT_NE((*list)->getPuginInfo("UI"), nullptr);
  EXPECT_EQ((*list)->getPuginInfo("UI")->className(), "KXUI");
  EXPECT_EQ((*list)->getPuginExtend("UI"), vor::Json({{"NView", "KXNativeView"}}));
  EXPECT_EQ((*list)->getPuginExtend("Cache"), vor::Json::object());
  EXPECT_EQ((*list)->getPuginInfo("cache"), nullptr);  // names are exact
  EXPECT_EQ((*list)->getPuginExtend("Payment"), vor::Json::object());
}

TEST(LMRFeatureList, RefusesBrokenEntries) {
  // Each text fails at a different point: no class, an empty class, features as an array, extends
  // as an array, and a manifest that is no object.
  for (const char* text : {R"({"features":{"Cache":{}}})", R"({"features":{"Cache":{"class":""}}})",
                           R"({"features":["Cache"]})", R"({"features":{"UI":{"class":"KXUI","extends":[1]}}})",
                           R"([1])"}) {
    EXPECT_FALSE(LMRFeatureList::fromManifest(vor::Json::parse(text)).ok()) << text;
  }
  EXPECT_TRUE(LMRFeatureList::fromManifest(vor::Json::parse("{}")).ok());
}

}  // namespace
