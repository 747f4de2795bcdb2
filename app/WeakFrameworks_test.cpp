#include "app/WeakFrameworks.h"

#include <gtest/gtest.h>

#include "core/modules/LMRNativeModule.h"
#include "runtime/Class.h"
#include "VorBuildPaths.h"

namespace {

// The module library is the only way its class comes in: the program names neither.
TEST(WeakFrameworks, AnAbsentOneIsSkippedAndAPresentOneRegistersItsModule) {
  EXPECT_EQ(vor::loadWeakFrameworks({"libVorlandNoSuchFramework.so"}), 0u);
#ifdef VOR_ZK_LIBRARY
  EXPECT_EQ(rt::getClass("ZkBackgroundLocation"), nullptr);
  EXPECT_FALSE(LMRModuleRegistry::isRegistered("ZkBackgroundLocation"));
  EXPECT_EQ(vor::loadWeakFrameworks({VOR_ZK_LIBRARY}), 1u);
  ASSERT_NE(rt::getClass("ZkBackgroundLocation"), nullptr);
  EXPECT_TRUE(rt::getClass("ZkBackgroundLocation")->isSubclassOf(LMRNativeModule::rtClass()));
  EXPECT_EQ(LMRModuleRegistry::exportedSelectors("ZkBackgroundLocation"),
            (std::vector<std::string>{"start::", "stop"}));
  // A second load is the same library, registered once.
  EXPECT_EQ(vor::loadWeakFrameworks({VOR_ZK_LIBRARY}), 1u);
#endif
}

}  // namespace
