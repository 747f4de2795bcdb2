// The value forms: page argument lists into parameters, return values, numbers, blocks
// and the arguments of page-implemented methods.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "plugins/invocation/KXStruct.h"
#include "plugins/invocation/testing/BridgeFixture.h"
#include "plugins/invocation/testing/BridgeProbe.h"
#include "runtime/Boxing.h"
#include "runtime/NSDictionary.h"
#include "runtime/NSNumber.h"
#include "runtime/Runtime.h"

namespace {

using vor::Json;

// Checks the bridge's value conversions one at a time, without a page. For the way in, a JSON
// argument list is filled into a native invocation by setArgument, the invocation runs, and the
// probe's recorded fields are compared. For the way out, a probe method runs and
// getReturnInvocation turns its result into JSON. Objects and structures cross as keys into the
// bridge's table, so a structure returned by one call can be handed to a later one by its key.
// Cases inside one test share the fixture's probe unless they make their own.
class BridgeValues : public BridgeFixture {
 protected:
  // The result lacks nothing but its arguments: indexes 0 and 1 are the target and selector, and
  // parameters from index 2 on stay unset for the test to fill. Retention is asked for before they
  // are filled because setArgument can create objects, such as a string from page text, that
  // nothing else in the test holds until the call.
  rt::Invocation invocationFor(rt::Object* target, const char* selector) {
    auto sig = rt::signatureFor(target, rt::sel(selector));
    EXPECT_NE(sig, nullptr) << selector;
    rt::Invocation inv(sig);
    inv.setTarget(target);
    inv.setSelector(rt::sel(selector));
    inv.retainArguments();
    return inv;
  }
  // Goes through the fixture's bridge, so a returned object or structure is kept in that bridge's
  // table and the form carries a key that later steps can look up.
  Json returned(rt::Object* target, const char* selector) {
    auto inv = invocationFor(target, selector);
    inv.invoke();
    return bridge()->getReturnInvocation(inv);
  }
  rt::Ref<BridgeProbe> probe = rt::make<BridgeProbe>();
};

TEST_F(BridgeValues, ArgumentForms) {
  auto b = bridge();
  ASSERT_TRUE(b);
  auto kept = rt::str("kept");
  ASSERT_EQ(b->trackObject(kept.get(), std::string("k1")), "k1");
  // Eight bytes for a parameter of 32: the first case passes this key where a whole rectangle is
  // expected, so the copy has to stop at the holder's end.
  auto small = KXStruct::structWithPtr("\x01\x02\x03\x04\x05\x06\x07\x08", 8);  // smaller than a CGRect
  ASSERT_TRUE(b->trackObject(small.get(), std::string("s1")));

  struct Case {
    const char* name;
    Json list;
    std::function<void(const BridgeProbe&)> check;
  };
  // List entry n goes to parameter n + 2 of probe:f:r:o:s:, which takes an int, a float, a
  // rectangle, an object and a structure in that order. An entry with an unknown type such as "x"
  // is a placeholder that moves on to the next parameter.
  const Case cases[] = {
      {"numbers and objects",
       Json::array({{{"type", "number"}, {"value", 7}},
                    {{"type", "Number"}, {"value", 2.5}},
                    {{"type", "CGRect"}, {"value", {{"x", 0.1}, {"y", 2}, {"w", 3}, {"h", 1e300}}}},
                    {{"type", "object"}, {"value", "k1"}},
                    {{"type", "struct"}, {"value", "s1"}}}),
       [](const BridgeProbe& p) {
         EXPECT_EQ(p.gotInt, 7);
         EXPECT_EQ(p.gotFloat, 2.5f);
         // Rectangle numbers pass through float on the way in, so 0.1 arrives as the double
         // nearest to 0.1f, about 0.10000000149. Comparing with plain 0.1 would fail.
         EXPECT_EQ(p.gotRect.origin.x, static_cast<double>(0.1f));
         // 1e300 does not fit a float; it is clamped to the largest float instead of becoming
         // infinity.
         EXPECT_EQ(p.gotRect.size.height, static_cast<double>(std::numeric_limits<float>::max()));
         EXPECT_EQ(p.gotObject->describe(), "kept");
         // Compared as raw bytes, since 1 to 8 in sequence make no useful double. The 32 bytes are
         // the four doubles of a rectangle.
         unsigned char bytes[32];
         std::memcpy(bytes, &p.gotStruct, 32);
         EXPECT_EQ(bytes[0], 1);
         EXPECT_EQ(bytes[7], 8);
         for (int i = 8; i < 32; ++i) EXPECT_EQ(bytes[i], 0) << i;  // zero-filled, nothing over-read
       }},
      {"jsonObject holding a string leaves the parameter unset",
       Json::array({{{"type", "null"}}, {{"type", "null"}}, {{"type", "null"}},
                    {{"type", "jsonObject"}, {"value", "text"}}}),
       [](const BridgeProbe& p) { EXPECT_EQ(p.gotObject, nullptr); }},
      {"jsonObject dictionary arrives as a dictionary",
       Json::array({{{"type", "x"}}, {{"type", "x"}}, {{"type", "x"}},
                    {{"type", "jsonObject"}, {"value", {{"a", 1}}}}}),
       [](const BridgeProbe& p) { EXPECT_EQ(rt::unbox(p.gotObject.get()), (Json{{"a", 1}})); }},
      {"a longer list fills only the parameters",
       Json::array({{{"type", "number"}, {"value", 1}}, {{"type", "number"}, {"value", 1}},
                    {{"type", "null"}}, {{"type", "string"}, {"value", "s"}}, {{"type", "null"}},
                    {{"type", "number"}, {"value", 99}}, {{"type", "number"}, {"value", 99}}}),
       [](const BridgeProbe& p) {
         // Seven entries meet five parameters. The two surplus 99s have no parameter to go to and
         // must neither fail the call nor overwrite an earlier one.
         EXPECT_EQ(p.gotInt, 1);
         EXPECT_EQ(p.gotObject->describe(), "s");
       }},
      {"a shorter list leaves the rest zero",
       Json::array({{{"type", "number"}, {"value", 3}}}),
       [](const BridgeProbe& p) {
         EXPECT_EQ(p.gotInt, 3);
         EXPECT_EQ(p.gotFloat, 0);
         EXPECT_EQ(p.gotObject, nullptr);
         EXPECT_EQ(p.gotRect.size.width, 0);
       }},
      {"wrong kinds leave parameters unset",
       Json::array({{{"type", "number"}, {"value", "7"}},            // text is no number
                    {{"type", "CGRect"}, {"value", 1}},               // a float parameter
                    {{"type", "object"}, {"value", "k1"}},            // a rectangle parameter
                    {{"type", "struct"}, {"value", "k1"}},            // a string is no KXStruct
                    {{"type", "struct"}, {"value", "missing"}}}),
       [](const BridgeProbe& p) {
         // Each entry is paired with a parameter it cannot fill. A mismatch skips that parameter
         // alone and leaves it zero, with no conversion attempted: the text "7" does not become 7.
         EXPECT_EQ(p.gotInt, 0);
         EXPECT_EQ(p.gotFloat, 0);
         EXPECT_EQ(p.gotRect.origin.x, 0);
         EXPECT_EQ(p.gotObject, nullptr);
         EXPECT_EQ(p.gotStruct.origin.x, 0);
       }},
      {"not a list at all", Json("nothing"), [](const BridgeProbe& p) { EXPECT_EQ(p.gotInt, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new probe for each case, so a parameter left unset is seen as zero and not as the value
    // recorded by the case before.
    auto target = rt::make<BridgeProbe>();
    auto inv = invocationFor(target.get(), "probe:f:r:o:s:");
    b->setArgument(c.list, inv);
    inv.invoke();
    // The call goes ahead even when the list is unusable; bad arguments cost their parameters, not
    // the call.
    EXPECT_EQ(target->calls, 1);
    c.check(*target);
  }

  // A selector goes only into a selector parameter; an object never into a scalar.
  auto inv = invocationFor(probe.get(), "takeSelector:");
  b->setArgument(Json::array({{{"type", "@selector"}, {"value", "nop"}}}), inv);
  inv.invoke();
  EXPECT_EQ(probe->gotSelector, rt::sel("nop"));
  // Both parameters are integers wide enough to hold a pointer. If the conversion wrote the object
  // or selector anyway, the probe would record an address, which a page could then read back.
  auto pair = invocationFor(probe.get(), "takeLongPair:y:");
  b->setArgument(Json::array({{{"type", "object"}, {"value", "k1"}}, {{"type", "@selector"}, {"value", "nop"}}}), pair);
  pair.invoke();
  EXPECT_EQ(probe->gotX, 0);
  EXPECT_EQ(probe->gotY, 0);
}

TEST_F(BridgeValues, NumberConversionByCode) {
  struct Case {
    Json value;
    const char* type;
    std::vector<unsigned char> bytes;  // empty: no block
  };
  // The raw bytes of v in the machine's own order. The length comes from v's type, so the expected
  // values need exact types: uint8_t{255} demands one byte, and a result of the right value but
  // the wrong width fails.
  auto le = [](auto v) {
    std::vector<unsigned char> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);
    return out;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Out-of-range numbers saturate: 300 as "C" gives 255, -1 as "S" gives 0, and NaN as "i" gives
  // 0. For "B", 2 counts as true. 9007199254740993 is 2^53 + 1, which a double would round to
  // 9007199254740992, so it shows that integers are not routed through double. Codes that are
  // unknown or longer than one letter give no block, and neither does a number written as text.
  const Case cases[] = {
      {true, "B", le(true)},
      {2, "B", le(true)},
      {300, "C", le(uint8_t{255})},
      {-300, "c", le(int8_t{-128})},
      {-1, "S", le(uint16_t{0})},
      {40000, "s", le(int16_t{32767})},
      {-1, "I", le(uint32_t{0})},
      {1e12, "i", le(int32_t{INT32_MAX})},
      {nan, "i", le(int32_t{0})},
      {Json(uint64_t{UINT64_MAX}), "Q", le(uint64_t{UINT64_MAX})},
      {Json(int64_t{INT64_MAX}), "q", le(int64_t{INT64_MAX})},
      {Json(int64_t{9007199254740993}), "q", le(int64_t{9007199254740993})},
      {-1e300, "q", le(int64_t{INT64_MIN})},
      {1e300, "f", le(std::numeric_limits<float>::max())},
      {0.5, "d", le(0.5)},
      {1, "l", {}},
      {1, "ii", {}},
      {1, "@", {}},
      {"1", "i", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump() + " as " + c.type);
    auto got = KXInvocation::JSNumberValue2PtrAlloc(c.value, c.type);
    // No block means an absent optional, not an empty vector.
    if (c.bytes.empty()) {
      EXPECT_FALSE(got);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.bytes);
    }
  }
  // Every machine type through a real call.
  auto inv = invocationFor(probe.get(), "numbers:C:c:S:s:I:i:Q:q:f:d:");
  Json list = Json::array();
  // In the order of the selector's parts, one value per machine type. Most sit at the end of their
  // range, such as 65535 for "S" and -32768 for "s", so a wrong width or sign shows up as another
  // number.
  for (Json v : {Json(true), Json(255), Json(-128), Json(65535), Json(-32768), Json(4294967295u), Json(-7),
                 Json(uint64_t{UINT64_MAX}), Json(int64_t{INT64_MIN}), Json(1.5), Json(0.25)})
    list.push_back({{"type", "number"}, {"value", v}});
  bridge()->setArgument(list, inv);
  inv.invoke();
  EXPECT_TRUE(probe->nB);
  EXPECT_EQ(probe->nC, 255);
  EXPECT_EQ(probe->nc, -128);
  EXPECT_EQ(probe->nS, 65535);
  EXPECT_EQ(probe->ns, -32768);
  EXPECT_EQ(probe->nI, 4294967295u);
  EXPECT_EQ(probe->ni, -7);
  EXPECT_EQ(probe->nQ, UINT64_MAX);
  EXPECT_EQ(probe->nq, INT64_MIN);
  EXPECT_EQ(probe->nf, 1.5f);
  EXPECT_EQ(probe->nd, 0.25);
}

TEST_F(BridgeValues, ReturnForms) {
  struct Case {
    const char* selector;
    Json expect;  // "object:Name" / "struct" checked by form
  };
  // Keys and addresses are not known before the run, so three expectations are plain marker
  // strings that choose a branch below; the others are compared as whole forms. INT64_MAX and
  // UINT64_MAX must come back exact, which a detour through double would spoil.
  const Case cases[] = {
      {"nothing", Json::object()},
      {"text", {{"type", "basic"}, {"value", "hello"}}},
      {"emptyArray", "object:NSMutableArray"},
      {"yes", {{"type", "basic"}, {"value", true}}},
      {"biggest", {{"type", "basic"}, {"value", INT64_MAX}}},
      {"unsignedBiggest", {{"type", "basic"}, {"value", UINT64_MAX}}},
      {"minusOne", {{"type", "basic"}, {"value", -1}}},
      {"cText", {{"type", "basic"}, {"value", "c text"}}},
      {"selector", "pointer"},
      {"rect", "struct"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    Json got = returned(probe.get(), c.selector);
    if (c.expect == "object:NSMutableArray") {
      EXPECT_EQ(got["type"], "object");
      EXPECT_EQ(got["className"], "NSMutableArray");
      ASSERT_TRUE(got["value"].is_string());
      // The key must resolve, as the page has no other hold on the array than this table entry.
      EXPECT_NE(bridge()->objectForKey(got["value"]), nullptr);
    } else if (c.expect == "struct") {
      EXPECT_EQ(got["type"], "struct");
      ASSERT_TRUE(got["value"].is_string());
    } else if (c.expect == "pointer") {
      // read at its real width: the whole address of the selector
      EXPECT_EQ(got["value"].get<uint64_t>(), reinterpret_cast<uint64_t>(rt::sel("probe")));
    } else {
      EXPECT_EQ(got, c.expect);
    }
  }
  // A returned rectangle goes back into a later struct argument, whole.
  Json rect = returned(probe.get(), "rect");
  auto inv = invocationFor(probe.get(), "probe:f:r:o:s:");
  bridge()->setArgument(Json::array({{{"type", "x"}}, {{"type", "x"}}, {{"type", "x"}}, {{"type", "x"}},
                                     {{"type", "struct"}, {"value", rect["value"]}}}),
                        inv);
  inv.invoke();
  // The second and fourth of the four doubles are checked, so a copy cut short at 8 or 16 bytes
  // would fail.
  EXPECT_EQ(probe->gotStruct.origin.y, 2);
  EXPECT_EQ(probe->gotStruct.size.height, 4);
  // A small structure into a rectangle parameter: copied, the rest zero, no over-read.
  Json smallForm = returned(probe.get(), "small");
  auto holder = rt::cast<KXStruct>(bridge()->objectForKey(smallForm["value"]).get());
  ASSERT_TRUE(holder);
  // The holder records the structure's real size, which later tells the copy into a larger
  // parameter where to stop.
  EXPECT_EQ(holder->size(), sizeof(BridgeSmall));
  auto inv2 = invocationFor(probe.get(), "probe:f:r:o:s:");
  bridge()->setArgument(Json::array({{{"type", "x"}}, {{"type", "x"}}, {{"type", "x"}}, {{"type", "x"}},
                                      {{"type", "struct"}, {"value", smallForm["value"]}}}),
                        inv2);
  inv2.invoke();
  // Read back from the front of the rectangle's memory, where the small structure's bytes were
  // laid. The width starts 16 bytes in, beyond them, and so has to be zero.
  BridgeSmall back;
  std::memcpy(&back, &probe->gotStruct, sizeof back);
  EXPECT_EQ(back.a, 5);
  EXPECT_EQ(back.b, 6);
  EXPECT_EQ(probe->gotStruct.size.width, 0);
}

TEST_F(BridgeValues, ClassNameMapping) {
  // Names of concrete classes are mapped to the public ones a page knows. The match is exact and
  // case-sensitive: a public name, the empty string and the lower-case "__nsarraym" come back
  // unchanged.
  const std::pair<const char*, const char*> table[] = {
      {"__NSArrayM", "NSMutableArray"},        {"__NSArray0", "NSArray"},
      {"__NSDictionary0", "NSDictionary"},     {"__NSDictionaryM", "NSMutableDictionary"},
      {"_NSZeroData", "NSData"},               {"NSConcreteMutableData", "NSMutableData"},
      {"_UIConcretePasteboard", "UIPasteboard"}, {"__NSConcreteUUID", "NSUUID"},
      {"NSMutableArray", "NSMutableArray"},    {"", ""},
      {"__nsarraym", "__nsarraym"},
  };
  for (const auto& [from, to] : table) EXPECT_EQ(KXInvocation::fixClassName(from), to) << from;
}

TEST_F(BridgeValues, BlockCalls) {
  struct Case {
    const char* type;
    const char* selector;
    Json expect;  // per call
  };
  auto b = bridge();
  // The codes in brackets say how to read the block's arguments, and "@block" is matched without
  // regard to case. In "^@B" the pointer adds no entry, yet the bool after it is still read from
  // its own place. Without brackets the codes are the text less its last letter, so "@block" still
  // yields its leading object.
  const Case cases[] = {
      {"@block(@B)", "callBlock:", Json::array({"object", Json{{"type", "base"}, {"value", false}}})},
      {"@BLOCK(@B)", "callBlock:", Json::array({"object", Json{{"type", "base"}, {"value", false}}})},
      {"@block(@B)", "callBlockShort:", Json::array({"object"})},  // the missing one adds nothing
      {"@block(^@B)", "callBlock:", Json::array({Json{{"type", "base"}, {"value", false}}})},
      {"block", "callBlock:", Json::array()},      // codes "bloc": nothing converted
      {"@block", "callBlock:", Json::array({"object"})},  // codes "@bloc"
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.selector);
    // The sink keeps earlier answers, so a callback name of its own stops one case from counting
    // another's.
    std::string cb = "block-" + std::to_string(++n);
    auto inv = invocationFor(probe.get(), c.selector);
    b->setArgument(Json::array({{{"type", c.type}, {"value", cb}}}), inv);
    inv.invoke();
    // Runs whatever the block calls may have posted to the loop before the answers are counted.
    app.loop().runUntilIdle();
    auto answers = app.sink().answersFor(cb);
    // callBlock: calls its block twice and callBlockShort: once; each call has to produce its own
    // answer.
    size_t calls = std::string(c.selector) == "callBlock:" ? 2 : 1;
    ASSERT_EQ(answers.size(), calls);
    for (const auto& a : answers) {
      // The callback must stay registered after an answer, because native code may call the same
      // block again.
      EXPECT_TRUE(a.keepCallback);
      EXPECT_EQ(a.status, 1);
      ASSERT_EQ(a.message.size(), c.expect.size()) << a.message.dump();
      for (size_t i = 0; i < c.expect.size(); ++i) {
        if (c.expect[i] == "object") {
          EXPECT_EQ(a.message[i]["type"], "object");
          EXPECT_EQ(a.message[i]["className"], "BridgeProbe");
          // The key leads to the very object native code passed, not to a copy.
          EXPECT_EQ(b->objectForKey(a.message[i]["value"]), probe.get());
        } else {
          EXPECT_EQ(a.message[i], c.expect[i]);
        }
      }
    }
  }
}

TEST_F(BridgeValues, ImplementedMethodArgumentsWalkTheEncoding) {
  auto b = bridge();
  struct Case {
    const char* types;
    Json expect;
  };
  int32_t i = -3;
  double d = 1.25;
  rt::Object* obj = probe.get();
  CGRect r{};
  const char* text = "t";
  bool yes = true;
  void* none = nullptr;
  // A structure adds no entry, but the walk has to step over it: in the second case the int after
  // the rectangle is still found and the list has one entry for two arguments. An untyped pointer
  // and a nil object each give {}, which keeps later arguments at their positions.
  const Case cases[] = {
      {"v@:i", Json::array({{{"type", "basic"}, {"value", -3}}})},
      {"v@:{CGRect={CGPoint=dd}{CGSize=dd}}i", Json::array({{{"type", "basic"}, {"value", -3}}})},
      {"v@:d", Json::array({{{"type", "basic"}, {"value", 1.25}}})},
      {"v@:@?", Json::array({"object"})},
      {"v@:@\"NSString\"", Json::array({"object"})},
      {"v@:*", Json::array({{{"type", "basic"}, {"value", "t"}}})},
      {"v@:B", Json::array({{{"type", "basic"}, {"value", true}}})},
      {"v@:^v", Json::array({Json::object()})},
      {"v@:@", Json::array({Json::object()})},  // nil
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types);
    auto sig = rt::MethodSignature::parse(c.types);
    ASSERT_TRUE(sig);
    // One pointer to each argument's storage, indexed as in the signature. Slots 0 and 1 belong to
    // the target and selector and stay null, so a conversion that read them would fail here.
    void* args[4] = {nullptr, nullptr, nullptr, nullptr};
    std::string_view t = sig->argumentType(2);
    if (t[0] == 'i') args[2] = &i;
    if (t[0] == 'd') args[2] = &d;
    // An object argument is passed as the address of the variable holding its pointer. Three
    // encodings begin with "@", so the full text picks out the bare "@" case, which gets the nil
    // object.
    if (t[0] == '@') args[2] = std::string(c.types) == "v@:@" ? static_cast<void*>(&none) : static_cast<void*>(&obj);
    if (t[0] == '{') args[2] = &r, args[3] = &i;
    if (t[0] == '*') args[2] = &text;
    if (t[0] == 'B') args[2] = &yes;
    if (t[0] == '^') args[2] = &none;
    Json got = b->implementedArguments(*sig, args);
    ASSERT_EQ(got.size(), c.expect.size()) << got.dump();
    for (size_t k = 0; k < got.size(); ++k) {
      if (c.expect[k] == "object") {
        // The class name comes from the object itself: it is BridgeProbe even where the encoding
        // says NSString or a block.
        EXPECT_EQ(got[k]["className"], "BridgeProbe");
      } else {
        EXPECT_EQ(got[k], c.expect[k]);
      }
    }
  }
}

}  // namespace
