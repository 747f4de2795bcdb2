/*
 * Sends number selectors and checks what comes back. One table runs the same readings over
 * booleans, signed and unsigned integers and doubles, including values that don't fit the type
 * asked for. A second test makes numbers through the registered class methods and compares them by
 * value across kinds.
 */
#include "runtime/NSNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/Runtime.h"

namespace {

using rt::sel;

TEST(NSNumber, ReadingsAcrossKinds) {
  // One row: a number and the answer expected from each reading. In these rows intValue is the low
  // 32 bits of longLongValue, so 1 << 33 reads as 0, and 1e300, held at the int64 maximum, reads
  // as -1.
  struct Case {
    rt::Ref<NSNumber> n;
    bool b;
    int32_t i;
    int64_t q;
    uint64_t Q;
    double d;
    const char* text;
  } cases[] = {
      {rt::make<NSNumber>(true), true, 1, 1, 1, 1, "1"},
      {rt::make<NSNumber>(false), false, 0, 0, 0, 0, "0"},
      {rt::make<NSNumber>(int64_t(-2)), true, -2, -2, 0xFFFFFFFFFFFFFFFEull, -2, "-2"},
      {rt::make<NSNumber>(int64_t(1) << 33), true, 0, int64_t(1) << 33, 1ull << 33, 8589934592.0,
       "8589934592"},
      {rt::make<NSNumber>(std::numeric_limits<uint64_t>::max()), true, -1, -1,
       std::numeric_limits<uint64_t>::max(), 18446744073709551615.0, "18446744073709551615"},
      {rt::make<NSNumber>(-2.75), true, -2, -2, 0xFFFFFFFFFFFFFFFEull, -2.75, "-2.75"},
      {rt::make<NSNumber>(0.1), true, 0, 0, 0, 0.1, "0.1"},
      {rt::make<NSNumber>(1e300), true, -1, std::numeric_limits<int64_t>::max(),
       std::numeric_limits<uint64_t>::max(), 1e300, "1e+300"},
      {rt::make<NSNumber>(std::nan("")), true, 0, 0, 0, std::nan(""), "nan"},
  };
  for (const Case& c : cases) {
    // A failed check names its row by the expected text.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rt::send<bool>(c.n, sel("boolValue")), c.b);
    EXPECT_EQ(rt::send<int32_t>(c.n, sel("intValue")), c.i);
    EXPECT_EQ(rt::send<int64_t>(c.n, sel("longLongValue")), c.q);
    EXPECT_EQ(rt::send<int64_t>(c.n, sel("integerValue")), c.q);
    EXPECT_EQ(rt::send<uint64_t>(c.n, sel("unsignedLongLongValue")), c.Q);
    double d = rt::send<double>(c.n, sel("doubleValue"));
    // NaN compares unequal even to itself, so that row needs its own test.
    if (std::isnan(c.d)) EXPECT_TRUE(std::isnan(d)); else EXPECT_EQ(d, c.d);
    EXPECT_EQ(rt::send<rt::Ref<NSString>>(c.n, sel("stringValue"))->utf8(), c.text);
  }
}

TEST(NSNumber, MadeByNameAndComparedAcrossKinds) {
  rt::ClassInfo* cls = rt::getClass("NSNumber");
  auto yes = rt::send<rt::Ref<NSNumber>>(cls, sel("numberWithBool:"), true);
  auto one = rt::send<rt::Ref<NSNumber>>(cls, sel("numberWithInteger:"), int64_t(1));
  auto oneInt = rt::send<rt::Ref<NSNumber>>(cls, sel("numberWithInt:"), 1);
  auto oneDouble = rt::send<rt::Ref<NSNumber>>(cls, sel("numberWithDouble:"), 1.0);
  auto big = rt::send<rt::Ref<NSNumber>>(cls, sel("numberWithUnsignedLongLong:"),
                                        std::numeric_limits<uint64_t>::max());
  auto minusOne = rt::make<NSNumber>(int64_t(-1));
  EXPECT_EQ(yes->kind(), NSNumber::Kind::Bool);
  EXPECT_EQ(oneDouble->kind(), NSNumber::Kind::Double);
  // Kinds differ here (Bool against an integer) but both hold 1, and equality goes by value.
  EXPECT_TRUE(yes->isEqualToNumber(one.get()));
  EXPECT_TRUE(oneInt->isEqualToNumber(oneDouble.get()));
  EXPECT_FALSE(big->isEqualToNumber(minusOne.get()));  // same bits, different values
  // Asked the other way round too, so the answer can't depend on which number is the receiver.
  EXPECT_FALSE(minusOne->isEqualToNumber(big.get()));
  EXPECT_FALSE(one->isEqualToNumber(nullptr));
  EXPECT_FLOAT_EQ(rt::send<float>(oneDouble, sel("floatValue")), 1.0f);
}

}  // namespace
