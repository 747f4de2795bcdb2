/*
 * Exercises blocks from packing to delivery. One route passes a block to a fixture's registered
 * method, through both send and Invocation; the others use callBlock directly, so conversion is
 * seen without method lookup. Several lambdas write to captured locals, which the assertions then
 * read.
 */
#include "runtime/Block.h"

#include <gtest/gtest.h>

#include <limits>

#include "runtime/testing/RuntimeFixtures.h"

namespace {

using rt::sel;

TEST(Blocks, AMethodCallsItsBlockArgumentTwice) {
  std::vector<std::pair<std::string, bool>> calls;
  auto block = rt::makeBlock([&](NSString* s, bool flag) { calls.emplace_back(s->utf8(), flag); });
  EXPECT_EQ(block->argumentTypes(), "@B");
  // The lambda's block type declares no runtime class of its own, so isa() is inherited and gives
  // the base block's name.
  EXPECT_EQ(rt::className(block.get()), "NSBlock");
  auto echo = rt::make<rtfix::Echo>();
  const rt::Method* m = rt::findMethod(echo->isa(), sel("callBlockTwice:with:"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->types, "v32@0:8@?16@24");

  rt::send(echo, sel("callBlockTwice:with:"), block, rt::str("a"));
  rt::Invocation inv(rt::signatureOf(m));
  inv.setTarget(echo.get());
  inv.setSelector(sel("callBlockTwice:with:"));
  // Indices 0 and 1 are the receiver and the selector, so the method's own arguments start at 2.
  inv.setObjectArgument(2, block.get());
  inv.setObjectArgument(3, rt::str("b").get());
  inv.invoke();
  EXPECT_EQ(calls, (std::vector<std::pair<std::string, bool>>{
                       {"a", true}, {"a", false}, {"b", true}, {"b", false}}));
  // An Echo is an object but not a Block, so the thunk's checked argument conversion raises before
  // the method runs.
  EXPECT_THROW(rt::send(echo, sel("callBlockTwice:with:"), echo, rt::str("c")), rt::Exception);
}

TEST(Blocks, ArgumentsConvertByKindAndMissingOnesAreZero) {
  int i = -1;
  double d = -1;
  uint8_t u = 0;
  bool b = false;
  rt::Ref<NSString> s;
  auto block = rt::makeBlock([&](int a, double c, uint8_t e, bool f, rt::Ref<NSString> g) {
    i = a;
    d = c;
    u = e;
    b = f;
    s = g;
  });
  // 2.9 truncates to 2, 7 widens to 7.0, 1e9 stops at 255, the top of uint8_t, and the nonzero 2
  // becomes true.
  rt::callBlock(block, 2.9, int64_t(7), 1e9, uint64_t(2), rt::str("x"));
  EXPECT_EQ(i, 2);
  EXPECT_EQ(d, 7.0);
  EXPECT_EQ(u, 255);  // floating to integer saturates
  EXPECT_TRUE(b);
  EXPECT_EQ(s->utf8(), "x");
  rt::callBlock(block, true);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(d, 0.0);
  EXPECT_FALSE(b);
  EXPECT_EQ(s, nullptr);
  EXPECT_THROW(rt::callBlock(block, rt::str("not a number")), rt::Exception);
  // The last argument passes the encoding check, since it is an object, and fails only at the
  // downcast to NSString.
  EXPECT_THROW(rt::callBlock(block, 1, 2.0, 3, false, rt::make<rtfix::Echo>()), rt::Exception);
  rt::callBlock(static_cast<rt::Block*>(nullptr), 1);  // nothing for a null block
}

// Another kind of block sees each argument's encoding, as the bridge's blocks do.
class RecordingBlock : public rt::Block {
 public:
  void invoke(std::span<const rt::BlockArg> args) override {
    for (const auto& a : args) types += std::string(a.type) + ",";
  }
  std::string types;
};

TEST(Blocks, PackedArgumentsCarryTheirEncodings) {
  auto rec = rt::make<RecordingBlock>();
  rt::callBlock(rec.get(), rt::str("s"), false, 1UL, 2, 3.0f, CGRectMake(0, 0, 1, 1), "t",
                sel("a:"), nullptr);
  EXPECT_EQ(rec->types, "@,B,Q,i,f,{CGRect={CGPoint=dd}{CGSize=dd}},*,:,@,");
}

TEST(Blocks, ExceptionsReachTheCaller) {
  auto block = rt::makeBlock([](int n) {
    if (n) throw std::runtime_error("no");
  });
  EXPECT_NO_THROW(rt::callBlock(block, 0));
  EXPECT_THROW(rt::callBlock(block, 1), std::runtime_error);
}

}  // namespace
