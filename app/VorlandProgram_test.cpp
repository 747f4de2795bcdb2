#include "app/VorlandProgram.h"

#include <gtest/gtest.h>

namespace {

TEST(VorlandProgramTest, DiskBudgetSizesReadAsBytesOrWith1024BasedUnits) {
  const struct {
    const char* text;
    std::optional<uint64_t> bytes;
  } cases[] = {
      {"8M", 8u << 20},         {"8MiB", 8u << 20},      {"512k", 512u << 10}, {"1G", 1u << 30},
      {"3000", 3000},           {"100B", 100},           {"1024G", uint64_t{1} << 40},
      {"1025G", std::nullopt},  {"0", std::nullopt},     {"", std::nullopt},   {"M", std::nullopt},
      {"-1M", std::nullopt},    {"8 M", std::nullopt},   {"8T", std::nullopt}, {"8MB!", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(VorlandProgram::parseSize(c.text), c.bytes) << c.text;
  std::string error;
  auto options = VorlandProgram::parseArguments({"--disk-budget", "8M"}, error);
  ASSERT_TRUE(options.has_value()) << error;
  EXPECT_EQ(options->diskBudget, 8u << 20);
  EXPECT_FALSE(VorlandProgram::parseArguments({"--disk-budget"}, error).has_value());
  EXPECT_NE(error.find("--disk-budget needs a size"), std::string::npos) << error;
}

}  // namespace
