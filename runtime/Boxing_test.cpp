/*
 * Checks the conversion in both directions: JSON text is parsed, boxed and unboxed, and the dumps
 * are compared. Separate cases look at the number kind chosen on boxing, at objects that have no
 * JSON counterpart, and at nesting on either side of the depth limit, including a list that holds
 * itself.
 */
#include "runtime/Boxing.h"

#include <gtest/gtest.h>

#include "runtime/Runtime.h"

namespace {

TEST(Boxing, JsonRoundTripsKeepKindsAndOrder) {
  struct Case {
    const char* json;
    const char* cls;
  } cases[] = {
      {"null", "NSNull"},
      {"true", "NSNumber"},
      {"false", "NSNumber"},
      {"0", "NSNumber"},
      {"-42", "NSNumber"},
      {"18446744073709551615", "NSNumber"},
      {"1.0", "NSNumber"},
      {"0.1", "NSNumber"},
      {"\"\"", "NSString"},
      {"\"h\\u00e9\"", "NSString"},
      {"[]", "NSArray"},
      {"[1,1.0,true,\"1\",null,[2]]", "NSArray"},
      {"{}", "NSDictionary"},
      {"{\"z\":1,\"a\":{\"y\":[false],\"b\":2.5},\"m\":null}", "NSDictionary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    vor::Json in = vor::Json::parse(c.json);
    rt::Ref<rt::Object> boxed = rt::box(in);
    ASSERT_TRUE(boxed);
    EXPECT_EQ(rt::className(boxed.get()), c.cls);
    vor::Json out = rt::unbox(boxed.get());
    // dump() tells 1 from 1.0 from true and shows key order.
    EXPECT_EQ(out.dump(), in.dump());
  }
}

TEST(Boxing, NumbersKeepTheirKind) {
  struct Case {
    const char* json;
    NSNumber::Kind kind;
  } cases[] = {
      {"true", NSNumber::Kind::Bool},
      {"1", NSNumber::Kind::Int},
      {"-1", NSNumber::Kind::Int},
      {"9223372036854775807", NSNumber::Kind::Int},
      {"9223372036854775808", NSNumber::Kind::UInt},
      {"1.0", NSNumber::Kind::Double},
      {"1e3", NSNumber::Kind::Double},
  };
  // The two 19-digit cases sit on either side of the int64 maximum, where the kind changes from
  // Int to UInt. 1e3 is a Double although its value is whole, because the kind follows how the
  // number was written.
  for (const Case& c : cases) {
    auto n = rt::cast<NSNumber>(rt::box(vor::Json::parse(c.json)));
    ASSERT_TRUE(n) << c.json;
    EXPECT_EQ(n->kind(), c.kind) << c.json;
  }
}

TEST(Boxing, ObjectsWithoutJsonFormAndDepthLimits) {
  auto dict = rt::make<NSMutableDictionary>();
  dict->set("data", rt::make<NSData>(std::vector<uint8_t>{1, 2}));
  dict->set("id", rt::make<NSUUID>());
  dict->set("inf", rt::make<NSNumber>(1.0 / 0.0));
  auto list = rt::make<NSMutableArray>();
  list->addObject(rt::str("x").get());
  dict->set("list", list);
  // Only the values without a JSON form turn into null; their keys stay, in the order they were
  // set.
  EXPECT_EQ(rt::unbox(dict.get()).dump(),
            R"({"data":null,"id":null,"inf":null,"list":["x"]})");
  EXPECT_TRUE(rt::unbox(nullptr).is_null());

  // A collection that contains itself ends at the depth limit instead of the stack.
  list->addObject(list.get());
  EXPECT_TRUE(rt::unbox(list.get()).is_null());
  list->removeAllObjects();  // breaks the cycle so the list can be freed

  vor::Json deep = 1;
  // Wraps the number in 513 arrays. The outermost is at depth 0, so the number sits at depth 513,
  // one past the limit, and the whole value is refused.
  for (int i = 0; i < rt::kMaxBoxDepth + 1; ++i) deep = vor::Json::array({deep});
  EXPECT_EQ(rt::box(deep), nullptr);
  vor::Json fits = 1;
  // With 512 arrays the number sits at depth 512, the deepest level accepted.
  for (int i = 0; i < rt::kMaxBoxDepth; ++i) fits = vor::Json::array({fits});
  EXPECT_EQ(rt::unbox(rt::box(fits).get()), fits);
}

}  // namespace
