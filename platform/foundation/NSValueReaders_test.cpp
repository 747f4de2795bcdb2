/*
 * Runs the string and JSON forms of the readers through tables of inputs, where each row states
 * the integer, unsigned, double and truth readings it must give. The first two tests gather a
 * row's readings into a `Reading` and pass it to `expectReading`, so one row pins several
 * overloads to the same answer. Float readings have a test of their own, since they round and
 * overflow at other points than doubles. The tests share constants and helpers but no state.
 */
#include "platform/foundation/NSValueReaders.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

namespace vor::ns {
namespace {

constexpr long long kLMax = std::numeric_limits<long long>::max();
constexpr long long kLMin = std::numeric_limits<long long>::min();
constexpr unsigned long long kUMax = std::numeric_limits<unsigned long long>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Rows and calls fill this by position, so field order is part of every table: `{-3, 0, -3.5,
// true}` is integer -3, unsigned 0, double -3.5 and true.
struct Reading {
  long long integer;
  unsigned long long unsignedValue;
  double real;
  bool truth;
};

void expectReading(const Reading& got, const Reading& want) {
  EXPECT_EQ(got.integer, want.integer);
  EXPECT_EQ(got.unsignedValue, want.unsignedValue);
  // NaN compares unequal even to itself, so a wanted NaN needs its own check.
  if (std::isnan(want.real)) {
    EXPECT_TRUE(std::isnan(got.real));
  } else {
    // Allows a few units in the last place and treats -0.0 and 0 as equal, so "-0" may read as
    // either.
    EXPECT_DOUBLE_EQ(got.real, want.real);
  }
  EXPECT_EQ(got.truth, want.truth);
}

TEST(NSValueReaders, StringsReadTheirLeadingNumber) {
  struct Case {
    const char* text;
    Reading want;
  };
  // The readings of one text can differ. In "-.5e1x" the integer readings stop at the point and
  // give 0, the double takes point and exponent and gives -5, and the truth is false because the
  // character after the sign is not a digit 1-9.
  const Case cases[] = {
      {"12abc", {12, 12, 12, true}},
      {"abc", {0, 0, 0, false}},
      {" -3.5x", {-3, 0, -3.5, true}},
      {"", {0, 0, 0, false}},
      {" \t\n\v\f\r+42", {42, 42, 42, true}},
      {"12 34", {12, 12, 12, true}},
      {"3,5", {3, 3, 3, true}},  // a comma is never a decimal point
      {"1e3", {1, 1, 1000, true}},
      {"1e", {1, 1, 1, true}},
      {"2E-2x", {2, 2, 0.02, true}},
      {".5", {0, 0, 0.5, false}},
      {"5.", {5, 5, 5, true}},
      {".", {0, 0, 0, false}},
      {"-.5e1x", {0, 0, -5, false}},
      {"0x1A", {0, 0, 0, false}},
      {"inf", {0, 0, 0, false}},
      {"nan", {0, 0, 0, false}},
      {"+-5", {0, 0, 0, false}},
      {"- 5", {0, 0, 0, false}},
      // Truth
      {"0", {0, 0, 0, false}},
      {"-0", {0, 0, 0, false}},
      {"0001", {1, 1, 1, true}},
      {"0.5", {0, 0, 0.5, false}},
      {"-2", {-2, 0, -2, true}},
      {"true", {0, 0, 0, true}},
      {"TRUE", {0, 0, 0, true}},
      {"  Yes please", {0, 0, 0, true}},
      {"false", {0, 0, 0, false}},
      {"no", {0, 0, 0, false}},
      {"tru", {0, 0, 0, false}},
      {"-true", {0, 0, 0, false}},
      // Limits saturate
      {"9223372036854775807", {kLMax, 9223372036854775807ull, 9223372036854775807.0, true}},
      {"9223372036854775808", {kLMax, 9223372036854775808ull, 9223372036854775808.0, true}},
      {"-9223372036854775808", {kLMin, 0, -9223372036854775808.0, true}},
      {"-9223372036854775809", {kLMin, 0, -9223372036854775809.0, true}},
      {"18446744073709551615", {kLMax, kUMax, 18446744073709551615.0, true}},
      {"99999999999999999999999", {kLMax, kUMax, 1e23, true}},
      {"-99999999999999999999999", {kLMin, 0, -1e23, true}},
      {"1e400", {1, 1, kInf, true}},
      {"-1e400", {-1, 0, -kInf, true}},
      {"1e-400", {1, 1, 0, true}},
  };
  for (const Case& c : cases) {
    // The quotes make empty text and leading blanks visible in a failure message.
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    const std::string s = c.text;
    // The signed reading goes through `longLongValue` here and `integerValue` below, so both are
    // held to the same rows.
    expectReading({longLongValue(c.text), unsignedLongLongValue(c.text), doubleValue(c.text),
                   boolValue(c.text)},
                  c.want);
    // The std::string forms and the JSON string form read the same.
    expectReading({integerValue(s), unsignedLongLongValue(s), doubleValue(s), boolValue(s)},
                  c.want);
    const Json j = s;
    // The defaults are chosen to stand out: if "abc" fell through to them it would give -7, 7,
    // -7.5 and true instead of 0, 0, 0 and false.
    expectReading({integerValue(j, -7), unsignedLongLongValue(j, 7), doubleValue(j, -7.5),
                   boolValue(j, true)},
                  c.want);
  }
}

TEST(NSValueReaders, JsonScalarsReadAsNumbersAndOtherValuesGiveTheDefault) {
  struct Case {
    const char* label;
    Json value;
    Reading want;
  };
  // Truth differs from the string rules here: the number 0.5 is true, while the string "0.5" above
  // is false.
  const Case cases[] = {
      {"true", true, {1, 1, 1, true}},
      {"false", false, {0, 0, 0, false}},
      {"42", 42, {42, 42, 42, true}},
      {"-3", -3, {-3, 0, -3, true}},
      {"3.99", 3.99, {3, 3, 3.99, true}},
      {"-3.99", -3.99, {-3, 0, -3.99, true}},
      {"0.5", 0.5, {0, 0, 0.5, true}},
      {"-0.0", -0.0, {0, 0, 0, false}},
      {"1e300", 1e300, {kLMax, kUMax, 1e300, true}},
      {"-1e300", -1e300, {kLMin, 0, -1e300, true}},
      {"2^63 as real",
       9223372036854775808.0,
       {kLMax, 9223372036854775808ull, 9223372036854775808.0, true}},
      {"unsigned max", kUMax, {kLMax, kUMax, 18446744073709551615.0, true}},
      {"nan", std::numeric_limits<double>::quiet_NaN(), {0, 0, NAN, false}},
      {"string", "7 dwarves", {7, 7, 7, true}},
      {"string yes", "yes", {0, 0, 0, true}},
      // Non-scalars: the defaults given below.
      {"null", nullptr, {-7, 7, -7.5, true}},
      {"object", Json::object({{"a", 1}}), {-7, 7, -7.5, true}},
      {"array", Json::array({1}), {-7, 7, -7.5, true}},
      {"binary", Json::binary({1, 2}), {-7, 7, -7.5, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expectReading({integerValue(c.value, -7), unsignedLongLongValue(c.value, 7),
                   doubleValue(c.value, -7.5), boolValue(c.value, true)},
                  c.want);
    EXPECT_EQ(longLongValue(c.value, -7), c.want.integer);
  }
  // The default truth of a non-scalar is whatever the caller asks for.
  EXPECT_FALSE(boolValue(Json::object(), false));
  // With no default passed, null reads as false.
  EXPECT_FALSE(boolValue(Json(nullptr)));
  EXPECT_FALSE(boolValue(Json(0)));
}

TEST(NSValueReaders, FloatsRoundAndOverflowToInfinity) {
  // These compare exactly, since a float reading has to be the nearest float and not just close to
  // it.
  EXPECT_EQ(floatValue("0.1"), 0.1f);
  EXPECT_EQ(floatValue(Json(0.1)), 0.1f);
  EXPECT_EQ(floatValue("  -2.5e1kg"), -25.0f);
  EXPECT_EQ(floatValue("3.4028235e38"), FLT_MAX);
  EXPECT_EQ(floatValue(Json(3.4028235e38)), FLT_MAX);  // just above FLT_MAX: rounds down
  EXPECT_EQ(floatValue("1e39"), HUGE_VALF);
  EXPECT_EQ(floatValue(Json(1e39)), HUGE_VALF);
  EXPECT_EQ(floatValue(Json(-1e39)), -HUGE_VALF);
  EXPECT_EQ(floatValue(Json(true)), 1.0f);
  // A float has 24 significant bits, so 2^64 - 1 has no exact form and rounds up to 2^64.
  EXPECT_EQ(floatValue(Json(kUMax)), 18446744073709551616.0f);
  EXPECT_EQ(floatValue(Json::array(), 2.5f), 2.5f);
  EXPECT_EQ(floatValue("x"), 0.0f);
}

}  // namespace
}  // namespace vor::ns
