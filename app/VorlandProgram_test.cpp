/*
 * Checks the program's text-facing logic without running the application: how size texts and the
 * disk budget argument are read, and how a finished run's tally becomes an exit status and a
 * closing line. Both tests walk a table of cases through static functions of VorlandProgram, so no
 * engine, channel or main loop is needed. The outcomes are filled in by hand, and the expected
 * lines are matched in full, so a change of wording in statusOf must be made here too.
 */
#include "app/VorlandProgram.h"

#include <gtest/gtest.h>

namespace {

TEST(VorlandProgramTest, DiskBudgetSizesReadAsBytesOrWith1024BasedUnits) {
  // The limit is inclusive: 1024G is exactly 1 TiB and passes, 1025G does not. The twenty-digit
  // number exceeds what 64 bits hold, so it must be refused rather than wrap to a small size.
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

// The last line names the first cause of every status that happened, a page error's
// first, whatever status the run exits with.
TEST(VorlandProgramTest, TheLastLineNamesTheFirstCauseOfEveryStatus) {
  using O = VorlandProgram::Outcome;
  const std::string page = "the application's pages went wrong (1 page error; the first: [app] page error: boom)";
  const std::string refused =
      "the start script had 2 lines refused (each answered {\"error\"} on standard output; the first: line 3: bad)";
  // The 10 s here comes from the rows' awaitLimit, not from the default of 60.
  const std::string waits = "1 wait ran out at the await limit (10 s); the first: line 4 (a \"dialog\" line) waited";
  // Rows fill Outcome by position, so they depend on the order of its fields.
  struct Case {
    O outcome;
    int status;
    std::string line;  // empty: none
  } cases[] = {
      {O{}, 0, ""},
      {O{0, "", 1, "[app] page error: boom", 0, "", 0, std::chrono::seconds(10)}, 4, "vorland: exit status 4: " + page},
      {O{0, "", 0, "", 1, "line 4 (a \"dialog\" line) waited", 0, std::chrono::seconds(10)}, 3,
       "vorland: exit status 3: " + waits},
      {O{0, "", 0, "", 1, "line 4 (a \"dialog\" line) waited", 5, std::chrono::seconds(10)}, 3,
       "vorland: exit status 3: " + waits + "; 5 later lines that would wait were not run"},
      {O{2, "line 3: bad", 0, "", 0, "", 0, std::chrono::seconds(10)}, 5, "vorland: exit status 5: " + refused},
      {O{0, "", 1, "[app] page error: boom", 1, "line 4 (a \"dialog\" line) waited", 1, std::chrono::seconds(10)}, 4,
       "vorland: exit status 4 (and 3): " + page + "; and " + waits + "; 1 later line that would wait was not run"},
      {O{2, "line 3: bad", 1, "[app] page error: boom", 1, "line 4 (a \"dialog\" line) waited", 0,
         std::chrono::seconds(10)},
       5, "vorland: exit status 5 (and 4 and 3): " + page + "; and " + refused + "; and " + waits},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so no earlier text can reach the row that expects none.
    std::string line;
    EXPECT_EQ(VorlandProgram::statusOf(c.outcome, &line), c.status) << c.line;
    EXPECT_EQ(line, c.line);
  }
}

}  // namespace
