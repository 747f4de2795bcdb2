/*
 * Checks how method encodings become callable signatures. Table cases pin the parsed types, C
 * sizes and refusals, then lookups by target and selector must lead to the same shared objects.
 * The last test shrinks the process-wide cache and key table, overfills both, and sends a real
 * call through an Invocation to show that signatures still work at the bound.
 */
#include "runtime/Signature.h"

#include <gtest/gtest.h>

#include "runtime/testing/RuntimeFixtures.h"
#include "runtime/Invocation.h"
#include "runtime/Encoding.h"

namespace {

TEST(MethodSignature, ParsesTypesSizesAndLayouts) {
  struct Case {
    const char* types;
    std::vector<std::string_view> args;  // from index 0 (self)
    // In `{Mixed=c{Inner=d}i}` the char sits at 0, the double is aligned to 8 and the int lands at
    // 16; the end at 20 is padded to 24. A bare `[4i]` counts as an 8-byte pointer, while `[3s]`
    // inside a struct takes its full 6 bytes.
    std::vector<size_t> sizes;
    std::string_view ret;
    size_t retLength;
  } cases[] = {
      {"v24@0:8@16", {"@", ":", "@"}, {8, 8, 8}, "v", 0},
      {"B28@0:8i16d20", {"@", ":", "i", "d"}, {8, 8, 4, 8}, "B", 1},
      {"{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8", {"@", ":"}, {8, 8},
       "{CGRect={CGPoint=dd}{CGSize=dd}}", 32},
      {"v@:cCsSlLqQf", {"@", ":", "c", "C", "s", "S", "l", "L", "q", "Q", "f"},
       {8, 8, 1, 1, 2, 2, 4, 4, 8, 8, 4}, "v", 0},
      {"r*@:^v@?#[4i]", {"@", ":", "^v", "@?", "#", "[4i]"}, {8, 8, 8, 8, 8, 8}, "r*", 8},
      // C layout: padding inside and at the end, arrays inline in structs.
      {"v@:{Mixed=c{Inner=d}i}{Arr=[3s]}", {"@", ":", "{Mixed=c{Inner=d}i}", "{Arr=[3s]}"},
       {8, 8, 24, 6}, "v", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types);
    auto sig = rt::MethodSignature::parse(c.types);
    ASSERT_TRUE(sig);
    ASSERT_EQ(sig->numberOfArguments(), c.args.size());
    for (size_t i = 0; i < c.args.size(); ++i) {
      EXPECT_EQ(sig->argumentType(i), c.args[i]);
      EXPECT_EQ(sig->argumentSize(i), c.sizes[i]) << i;
    }
    // One past the last index must answer an empty view instead of reading beyond the arguments.
    EXPECT_EQ(sig->argumentType(c.args.size()), "");
    EXPECT_EQ(sig->returnType(), c.ret);
    EXPECT_EQ(sig->returnLength(), c.retLength);
  }
}

TEST(MethodSignature, RefusesWhatNoCallCanPass) {
  // Besides unsupported types, the list holds a void argument, an unclosed struct, structs without
  // any bytes, and `v@`, which lacks the selector that each method call passes.
  for (const char* types : {"v@:(U=id)", "v@:b3", "v@:{Opaque}", "v@:?", "v@:v", "v@:{",
                            "v@:{Empty=}", "v@", "v@:{Z=[0i]}"}) {
    EXPECT_FALSE(rt::MethodSignature::parse(types)) << types;
  }
  EXPECT_TRUE(rt::MethodSignature::parse("v@:^{Opaque}^?"));  // behind a pointer is fine
}

TEST(MethodSignature, SharedPerEncodingAndFoundForTargets) {
  // Compares the pointers, so equal content in two separate signatures would not pass.
  EXPECT_EQ(rt::MethodSignature::parse("v@:@"), rt::MethodSignature::parse("v@:@"));
  auto echo = rt::make<rtfix::Echo>();
  auto sig = rt::signatureFor(echo.get(), rt::sel("insetRect:by:"));
  ASSERT_TRUE(sig);
  // Receiver, selector, rectangle and double make four, which puts the double at index 3.
  EXPECT_EQ(sig->numberOfArguments(), 4u);
  EXPECT_EQ(sig->argumentType(3), "d");
  EXPECT_EQ(sig, rt::signatureFor(echo.get(), rt::sel("insetRect:by:")));

  // A class target gives its class method; the metaclass's instance method is the same.
  rt::ClassInfo* cls = rtfix::Echo::rtClass();
  auto classSig = rt::signatureFor(cls, rt::sel("half:"));
  ASSERT_TRUE(classSig);
  EXPECT_EQ(classSig, rt::instanceSignatureFor(cls->metaclass(), rt::sel("half:")));
  // Class methods live on the metaclass, so an instance lookup on the class itself must not find
  // `half:`.
  EXPECT_FALSE(rt::instanceSignatureFor(cls, rt::sel("half:")));
  EXPECT_FALSE(rt::signatureFor(echo.get(), rt::sel("noSuchMethod")));
  EXPECT_FALSE(rt::signatureFor(nullptr, rt::sel("init")));
}

}  // namespace

namespace {

// Encodings a caller names are not kept without end: past the bounds a signature is
// made for its caller alone and still calls like a shared one.
TEST(MethodSignature, CacheAndKeyTableStayBounded) {
  // Both tables already hold whatever ran earlier in the process, so the bounds are set relative
  // to the present counts: room for 8 more, against 100 new encodings.
  const size_t cacheBefore = rt::MethodSignature::cacheSizeForTesting();
  const size_t keysBefore = rt::typeKeyCount();
  rt::MethodSignature::setCacheLimitForTesting(cacheBefore + 8);
  rt::setTypeKeyLimitForTesting(keysBefore + 8);
  std::shared_ptr<const rt::MethodSignature> last;
  for (int i = 0; i < 100; ++i) {
    std::string types = "v@:{BoundedProbe" + std::to_string(i) + "=id}";
    auto sig = rt::MethodSignature::parse(types);
    ASSERT_TRUE(sig) << types;
    ASSERT_NE(sig->key(), nullptr) << types;
    EXPECT_EQ(std::string(sig->key()), types);
    // Index 2 is the probe struct: an int at 0 and a double aligned to 8 make 16 bytes.
    EXPECT_EQ(sig->argumentSize(2), 16u);
    last = sig;
  }
  EXPECT_LE(rt::MethodSignature::cacheSizeForTesting(), cacheBefore + 8);
  EXPECT_LE(rt::typeKeyCount(), keysBefore + 8);
  // A new encoding finds no room in the full key table and gets null, whereas a parsed signature
  // falls back on a key it owns.
  EXPECT_EQ(rt::typeKey("v@:{BoundedProbeX=i}"), nullptr);
  // `last` came from probe 99, so both sides have the same encoding but may hold keys at different
  // addresses; compatibility cannot rest on pointer equality alone. Holding `last` keeps its own
  // key alive.
  EXPECT_TRUE(rt::callCompatible(last->key(), rt::MethodSignature::parse("v@:{BoundedProbe99=id}")->key()));

  // An uncached signature of a known encoding still invokes its method.
  auto echo = rt::make<rtfix::Echo>();
  auto sig = rt::MethodSignature::parse("i16@0:8i12");
  ASSERT_TRUE(sig);
  rt::Invocation inv(sig);
  inv.setTarget(echo.get());
  inv.setSelector(rt::sel("echoInt32:"));
  int32_t v = 41;
  inv.setArgument(2, &v, sizeof v);
  inv.invoke();
  int32_t out = 0;
  inv.getReturnValue(&out, sizeof out);
  EXPECT_EQ(out, 41);

  // The bound outlives this test, so it is put back with 0 for tests that rely on sharing.
  rt::MethodSignature::setCacheLimitForTesting(0);
  rt::setTypeKeyLimitForTesting(0);
}

}  // namespace
