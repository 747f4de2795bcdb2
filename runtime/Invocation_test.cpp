/*
 * Exercises rt::Invocation against the Echo fixture, from scalar round trips to faults. Most tests
 * obtain a signature for a selector, fill the argument slots, invoke, and compare the result bytes
 * or object. Retain counts are checked as exact numbers, so an extra Ref held in a test changes
 * what it must expect.
 */
#include "runtime/Invocation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>

#include "runtime/testing/RuntimeFixtures.h"

namespace {

using rt::sel;
using rtfix::Echo;

// The returned invocation holds its own reference to the target, which counts towards the target's
// retain count while it lives.
rt::Invocation invocationFor(rt::Object* target, const char* selector) {
  auto sig = rt::signatureFor(target, sel(selector));
  EXPECT_TRUE(sig) << selector;
  rt::Invocation inv(sig);
  inv.setTarget(target);
  inv.setSelector(sel(selector));
  return inv;
}

// Argument 2 goes in as bytes, the result comes back as bytes: every scalar type.
template <class T>
void expectInvokedEcho(rt::Object* target, const char* selector, T value) {
  SCOPED_TRACE(selector);
  rt::Invocation inv = invocationFor(target, selector);
  ASSERT_TRUE(inv.setArgument(2, &value, sizeof value));
  inv.invoke();
  // Checked separately because getReturnValue zero-fills or cuts on a size mismatch instead of
  // failing.
  ASSERT_EQ(inv.signature().returnLength(), sizeof(T));
  T got{};
  ASSERT_TRUE(inv.getReturnValue(&got, sizeof got));
  // Compares raw bytes, so one check serves scalars, selectors and structs alike.
  EXPECT_EQ(std::memcmp(&got, &value, sizeof(T)), 0);
}

TEST(Invocation, EveryScalarAndStructTypeByBytes) {
  auto e = rt::make<Echo>();
  expectInvokedEcho<bool>(e.get(), "echoBool:", true);
  expectInvokedEcho<char>(e.get(), "echoChar:", -7);
  expectInvokedEcho<uint8_t>(e.get(), "echoUInt8:", 0xFE);
  expectInvokedEcho<int16_t>(e.get(), "echoInt16:", -12345);
  expectInvokedEcho<uint16_t>(e.get(), "echoUInt16:", 0xFFFE);
  expectInvokedEcho<int32_t>(e.get(), "echoInt32:", -123456789);
  expectInvokedEcho<uint32_t>(e.get(), "echoUInt32:", 0xFFFFFFF0u);
  // Only the top bit of this value is set, so cutting it to 32 bits would give 0.
  expectInvokedEcho<int64_t>(e.get(), "echoInt64:", std::numeric_limits<int64_t>::min());
  expectInvokedEcho<uint64_t>(e.get(), "echoUInt64:", 0xFEDCBA9876543210ull);
  expectInvokedEcho<float>(e.get(), "echoFloat:", 3.25f);
  expectInvokedEcho<double>(e.get(), "echoDouble:", -0.1);
  expectInvokedEcho<rt::SEL>(e.get(), "echoSelector:", sel("x:y:"));
  // At 32 bytes this result is larger than an ffi_arg, so the return buffer takes its size from
  // the signature.
  expectInvokedEcho<CGRect>(e.get(), "echoRect:", CGRectMake(0.5, -2, 300, 1e-3));
  expectInvokedEcho<NSRange>(e.get(), "echoRange:", NSRange{1, 2});
}

TEST(Invocation, MixedArgumentsAndStructByValue) {
  auto e = rt::make<Echo>();
  // Six arguments plus target and selector make eight values, the most that invoke keeps in its
  // stack array.
  rt::Invocation sum = invocationFor(e.get(), "sumInt8:uint16:int32:int64:float:double:");
  EXPECT_TRUE(sum.set(2, int8_t(-1)));
  EXPECT_TRUE(sum.set(3, uint16_t(2)));
  EXPECT_TRUE(sum.set(4, 3));
  EXPECT_TRUE(sum.set(5, int64_t(4)));
  EXPECT_TRUE(sum.set(6, 5.0f));
  EXPECT_TRUE(sum.set(7, 6.0));
  // The refused write leaves 6.0 in the slot, which the total below depends on.
  EXPECT_FALSE(sum.set(7, 6));  // an int is not a double slot
  sum.invoke();
  int64_t total = 0;
  ASSERT_TRUE(sum.getReturnValue(&total, sizeof total));
  // -1 + 2 + 3 + 4 + 5 + 6 is 19; an int8 read as unsigned 255 would give 275 instead.
  EXPECT_EQ(total, 19);

  rt::Invocation inset = invocationFor(e.get(), "insetRect:by:");
  EXPECT_TRUE(inset.set(2, CGRectMake(0, 0, 10, 10)));
  EXPECT_TRUE(inset.set(3, 2.0));
  inset.invoke();
  CGRect r;
  ASSERT_TRUE(inset.getReturnValue(&r, sizeof r));
  // Insetting by 2 moves the origin to (2, 2) and takes 2 off both sides of each dimension: 10 - 4
  // = 6.
  EXPECT_EQ(r, CGRectMake(2, 2, 6, 6));
}

TEST(Invocation, ObjectsNilAndVoid) {
  auto e = rt::make<Echo>();
  auto title = rt::str("kept");
  {
    rt::Invocation set = invocationFor(e.get(), "setTitle:");
    EXPECT_FALSE(set.signature().returnLength());
    ASSERT_TRUE(set.setObjectArgument(2, title.get()));
    EXPECT_EQ(title->retainCountForTesting(), 2u);  // the invocation holds it
    set.invoke();
    int dummy = 5;
    EXPECT_FALSE(set.getReturnValue(&dummy, sizeof dummy));
    EXPECT_FALSE(set.returnObject());
  }
  // Leaving the block destroyed the invocation and dropped its slot's reference, while the one the
  // setter took remains.
  EXPECT_EQ(title->retainCountForTesting(), 2u);  // ours and the echo's

  rt::Invocation get = invocationFor(e.get(), "title");
  get.invoke();
  EXPECT_EQ(get.returnObject().get(), title.get());
  rt::Object* raw = nullptr;
  ASSERT_TRUE(get.getReturnValue(&raw, sizeof raw));
  EXPECT_EQ(raw, title.get());
  get.invoke();  // a second result replaces the first without leaking it
  // The three are `title`, the echo's own and the invocation's current result; `raw` is a plain
  // pointer and counts for nothing.
  EXPECT_EQ(title->retainCountForTesting(), 3u);

  rt::Invocation nothing = invocationFor(e.get(), "nothing");
  nothing.invoke();
  EXPECT_FALSE(nothing.returnObject());

  rt::Invocation touch = invocationFor(e.get(), "touch");
  touch.invoke();
  touch.invoke();
  EXPECT_EQ(e->touches, 2);
}

TEST(Invocation, ClassMethodThroughTheMetaclass) {
  rt::ClassInfo* cls = rt::getClass("Echo");
  // Class methods are kept on the metaclass, so the signature is looked up there, while the target
  // is the class object, whose isa invoke searches.
  auto sig = rt::instanceSignatureFor(cls->metaclass(), sel("echoWithTitle:"));
  ASSERT_TRUE(sig);
  rt::Invocation inv(sig);
  inv.setTarget(cls);
  inv.setSelector(sel("echoWithTitle:"));
  // The temporary string reference ends with this statement; the slot's own retain keeps the
  // string alive for the call.
  inv.setObjectArgument(2, rt::str("made").get());
  inv.invoke();
  auto made = rt::cast<Echo>(inv.returnObject());
  ASSERT_TRUE(made);
  EXPECT_EQ(made->title()->utf8(), "made");
  EXPECT_EQ(made->retainCountForTesting(), 2u);  // `made` and the invocation's result
}

TEST(Invocation, BoundedWritesAndReads) {
  auto e = rt::make<Echo>();
  rt::Invocation inv = invocationFor(e.get(), "echoInt64:");
  // Longer input is cut to the slot, shorter input is zero-filled.
  const unsigned char wide[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_TRUE(inv.setArgument(2, wide, sizeof wide));
  int64_t v = 0;
  inv.getArgument(2, &v, sizeof v);
  // The first byte is the lowest on a little-endian machine, and the nines past byte 8 were cut.
  EXPECT_EQ(v, 0x0807060504030201);
  const int8_t small = -1;
  ASSERT_TRUE(inv.setArgument(2, &small, 1));
  inv.getArgument(2, &v, sizeof v);
  // Bytes are copied without sign extension: -1 in one byte becomes FF followed by seven zeros,
  // which is 255.
  EXPECT_EQ(v, 0xFF);
  inv.invoke();
  int32_t low = 0;
  inv.getReturnValue(&low, sizeof low);  // shorter out: the first bytes
  EXPECT_EQ(low, 0xFF);
  unsigned char big[12];
  // The 0xAA fill makes sure the zeros found at bytes 8 and 11 were written by getReturnValue.
  std::memset(big, 0xAA, sizeof big);
  inv.getReturnValue(big, sizeof big);  // longer out: zero-filled past the result
  EXPECT_EQ(big[0], 0xFF);
  EXPECT_EQ(big[8], 0);
  EXPECT_EQ(big[11], 0);

  // This method's only argument after target and selector is index 2, so 3 is the first index past
  // the end.
  EXPECT_FALSE(inv.setArgument(3, &v, sizeof v));  // out of range
  rt::Invocation obj = invocationFor(e.get(), "setTitle:");
  EXPECT_FALSE(obj.setArgument(2, &small, 1));  // not a whole pointer
  EXPECT_FALSE(inv.setObjectArgument(2, e.get()));  // not an object slot
}

TEST(Invocation, RetainedArgumentsCopyCStrings) {
  auto e = rt::make<Echo>();
  rt::Invocation inv = invocationFor(e.get(), "echoCString:");
  std::string text = "original";
  const char* p = text.c_str();
  inv.setArgument(2, &p, sizeof p);
  // Called after the slot is set, so this covers copying a string that is already stored.
  inv.retainArguments();
  // Alters the caller's string after the copy, so a pointer still borrowed from it could not be
  // relied on to read "original".
  text.assign("overwritten");
  inv.invoke();
  const char* got = nullptr;
  inv.getReturnValue(&got, sizeof got);
  EXPECT_STREQ(got, "original");
  // The result points into the invocation's copy, so it is valid only while `inv` lives.
  EXPECT_NE(got, text.c_str());
}

TEST(Invocation, FaultsAndExceptionsReachTheInvoker) {
  auto e = rt::make<Echo>();
  rt::Invocation fail = invocationFor(e.get(), "fail:");
  fail.set(2, 9);
  EXPECT_THROW(fail.invoke(), std::runtime_error);
  fail.set(2, 0);
  // Reusing the same invocation also shows that the first exception was cleared from the thread's
  // slot; otherwise it would be thrown again here.
  EXPECT_NO_THROW(fail.invoke());

  // A signature that does not describe the target's method is refused before calling.
  rt::Invocation wrong(rt::MethodSignature::parse("v@:q"));
  wrong.setTarget(e.get());
  wrong.setSelector(sel("echoInt32:"));
  // The method exists, but its int32 argument does not match the signature's "q".
  EXPECT_THROW(wrong.invoke(), rt::Exception);
  wrong.setSelector(sel("noSuchMethod:"));
  // With no method found, invoke throws before it compares signatures.
  EXPECT_THROW(wrong.invoke(), rt::Exception);

  // A nil target does nothing.
  rt::Invocation nil(rt::MethodSignature::parse("i@:"));
  nil.setSelector(sel("touches"));
  EXPECT_NO_THROW(nil.invoke());
  // Starts nonzero so that the 0 below must come from the cleared return buffer.
  int n = 7;
  nil.getReturnValue(&n, sizeof n);
  EXPECT_EQ(n, 0);
}

}  // namespace
