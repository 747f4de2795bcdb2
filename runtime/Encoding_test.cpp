#include "runtime/Encoding.h"

#include <gtest/gtest.h>

#include "runtime/Block.h"
#include "runtime/Runtime.h"

namespace {

enum class Mode : int64_t { A, B };
enum Small : uint8_t { kSmallA };

struct Case {
  std::string got;
  const char* want;
};

TEST(Encoding, EachCppTypeHasItsLetter) {
  const Case cases[] = {
      {rt::encode<void>(), "v"},
      {rt::encode<bool>(), "B"},
      {rt::encode<char>(), "c"},
      {rt::encode<int8_t>(), "c"},
      {rt::encode<uint8_t>(), "C"},
      {rt::encode<int16_t>(), "s"},
      {rt::encode<uint16_t>(), "S"},
      {rt::encode<int32_t>(), "i"},
      {rt::encode<uint32_t>(), "I"},
      {rt::encode<int64_t>(), "q"},
      {rt::encode<long>(), "q"},
      {rt::encode<long long>(), "q"},
      {rt::encode<uint64_t>(), "Q"},
      {rt::encode<unsigned long>(), "Q"},
      {rt::encode<float>(), "f"},
      {rt::encode<double>(), "d"},
      {rt::encode<Mode>(), "q"},
      {rt::encode<Small>(), "C"},
      {rt::encode<const char*>(), "*"},
      {rt::encode<char*>(), "*"},
      {rt::encode<rt::SEL>(), ":"},
      {rt::encode<rt::ClassInfo*>(), "#"},
      {rt::encode<rt::Object*>(), "@"},
      {rt::encode<const NSString*>(), "@"},
      {rt::encode<rt::Ref<NSString>>(), "@"},
      {rt::encode<const rt::Ref<rt::Object>&>(), "@"},
      {rt::encode<rt::Block*>(), "@?"},
      {rt::encode<rt::Ref<rt::Block>>(), "@?"},
      {rt::encode<void*>(), "^v"},
      {rt::encode<const void*>(), "^v"},
      {rt::encode<int*>(), "^i"},
      {rt::encode<rt::Object**>(), "^@"},
      {rt::encode<CGPoint>(), "{CGPoint=dd}"},
      {rt::encode<CGSize>(), "{CGSize=dd}"},
      {rt::encode<CGRect>(), "{CGRect={CGPoint=dd}{CGSize=dd}}"},
      {rt::encode<const CGRect&>(), "{CGRect={CGPoint=dd}{CGSize=dd}}"},
      {rt::encode<CGAffineTransform>(), "{CGAffineTransform=dddddd}"},
      {rt::encode<NSRange>(), "{_NSRange=QQ}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Encoding, MethodEncodingCarriesFrameOffsets) {
  EXPECT_EQ((rt::methodEncoding<void>()), "v16@0:8");
  EXPECT_EQ((rt::methodEncoding<void, NSString*>()), "v24@0:8@16");
  EXPECT_EQ((rt::methodEncoding<bool, int, double>()), "B28@0:8i16d20");
  EXPECT_EQ((rt::methodEncoding<CGRect, CGRect, char>()),
            "{CGRect={CGPoint=dd}{CGSize=dd}}52@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16c48");
}

TEST(Encoding, SplitsMethodTypesAndStripsOffsets) {
  struct Split {
    const char* types;
    std::vector<std::string_view> want;  // empty: malformed
  } cases[] = {
      {"v24@0:8@16", {"v", "@", ":", "@"}},
      {"v@:@", {"v", "@", ":", "@"}},
      {"r*20@0:8Vi16", {"r*", "@", ":", "Vi"}},
      {"{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8", {"{CGRect={CGPoint=dd}{CGSize=dd}}", "@", ":"}},
      {"v@:@?^{Opaque}[4i]@\"NSString\"",
       {"v", "@", ":", "@?", "^{Opaque}", "[4i]", "@\"NSString\""}},
      {"v@:{Pair=\"a\"i\"b\"d}", {"v", "@", ":", "{Pair=\"a\"i\"b\"d}"}},
      {"v@:(Either=id)b3", {"v", "@", ":", "(Either=id)", "b3"}},
      {"v@:{CGRect={CGPoint=dd}{CGSize=dd}", {}},  // missing closing brace
      {"v@", {}},                                  // no selector
      {"v@:[i]", {}},                              // array without a count
      {"v@:%", {}},                                // unknown letter
      {"", {}},
  };
  for (const Split& c : cases) {
    auto got = rt::splitMethodTypes(c.types);
    if (c.want.empty()) {
      EXPECT_FALSE(got) << c.types;
    } else {
      ASSERT_TRUE(got) << c.types;
      EXPECT_EQ(*got, c.want) << c.types;
    }
  }
}

// Encodings reach the runtime as bytes (a page's protocol for the bridge): a NUL is no
// type letter and no part of a name, else a key would end at it and name another
// encoding.
TEST(Encoding, ANulByteIsNoType) {
  using namespace std::string_view_literals;
  EXPECT_EQ(rt::typeLength("\0"sv), 0u);
  EXPECT_EQ(rt::typeLength("^\0"sv), 0u);
  EXPECT_FALSE(rt::splitMethodTypes("Q*\0@"sv));
  EXPECT_FALSE(rt::splitMethodTypes("v@:\0"sv));
  EXPECT_EQ(rt::typeKey("v@:\0"sv), nullptr);
  EXPECT_FALSE(rt::MethodSignature::parse("v@:\0"sv));
  // Nor part of a name: struct, union, member and class names.
  EXPECT_EQ(rt::typeLength("{A\0=i}"sv), 0u);
  EXPECT_EQ(rt::typeLength("(U\0)"sv), 0u);
  EXPECT_EQ(rt::typeLength("{A=\"x\0\"i}"sv), 0u);
  EXPECT_EQ(rt::typeLength("@\"N\0\""sv), 0u);
  EXPECT_EQ(rt::typeKey("v@:(U\0)i"sv), nullptr);
  EXPECT_EQ(rt::typeLength("i\0"sv), 1u);  // what follows the type is not its concern
}

// A key is the reduced types side by side: an object "@" before an unknown "?" whose
// qualifier or class name was dropped would read as a block "@?", the key of another
// encoding. Such an encoding has no key.
TEST(Encoding, AKeyNeverReadsAsAnotherEncoding) {
  EXPECT_NE(rt::typeKey("v@:@?"), nullptr);
  EXPECT_NE(rt::typeKey("v@:@^?"), nullptr);
  EXPECT_EQ(rt::typeKey("v@:@r?"), nullptr);
  EXPECT_EQ(rt::typeKey("v@:@\"Name\"?"), nullptr);
  EXPECT_NE(rt::typeKey("v@:@r?"), rt::typeKey("v@:@?"));
  EXPECT_TRUE(rt::splitMethodTypes("v@:@r?"));  // well-formed all the same
}

TEST(Encoding, TypeKeysCompareEncodingsIgnoringOffsetsAndQualifiers) {
  EXPECT_EQ(rt::typeKey("v24@0:8@16"), rt::typeKey("v@:@"));
  EXPECT_EQ(rt::typeKey("r*16@0:8"), rt::typeKey("*@:"));
  EXPECT_EQ(rt::typeKey("v@:@\"NSString\""), rt::typeKey("v@:@"));
  EXPECT_NE(rt::typeKey("v@:i"), rt::typeKey("v@:q"));
  EXPECT_EQ(rt::typeKey("v@:{"), nullptr);

  // A plain object stands in for a class or a block, but never for a scalar.
  EXPECT_TRUE(rt::callCompatible(rt::typeKey("v@:@"), rt::typeKey("v@:#")));
  EXPECT_TRUE(rt::callCompatible(rt::typeKey("v@:@?"), rt::typeKey("v@:@")));
  EXPECT_FALSE(rt::callCompatible(rt::typeKey("v@:#"), rt::typeKey("v@:@?")));
  EXPECT_FALSE(rt::callCompatible(rt::typeKey("v@:@"), rt::typeKey("v@:^v")));
  EXPECT_FALSE(rt::callCompatible(rt::typeKey("v@:@"), rt::typeKey("v@:@@")));
}

}  // namespace
