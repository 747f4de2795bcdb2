/*
 * Checks typed sends end to end: a selector is looked up on a fixture object or class, the
 * encoding is compared, the method runs and its result or exception comes back. Further tests look
 * at the method tables themselves, their order, declared argument classes and additions made while
 * other threads send. The fixtures' retain counts and touch counter show whether ownership is kept
 * and whether a method really ran.
 */
#include "runtime/Send.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "runtime/testing/RuntimeFixtures.h"

namespace {

using rt::sel;
using rtfix::Echo;
using rtfix::LoudEcho;

// Checks the encoding as well as the value, since a send could round-trip a value through two
// types that are wrong in the same way.
template <class T>
void expectEcho(rt::Object* target, const char* selector, T value, const char* code) {
  SCOPED_TRACE(selector);
  const rt::Method* m = rt::findMethod(target->isa(), sel(selector));
  ASSERT_NE(m, nullptr);
  auto types = rt::splitMethodTypes(m->types);
  ASSERT_TRUE(types);
  EXPECT_EQ((*types)[0], code);
  // Part 0 is the result, 1 and 2 are the receiver and the selector, so the first declared
  // argument is part 3.
  EXPECT_EQ((*types)[3], code);
  T got = rt::send<T>(target, sel(selector), value);
  if constexpr (std::is_floating_point_v<T>) {
    // NaN is unequal to itself, so the comparison below would fail even on a correct round trip.
    if (std::isnan(value)) {
      EXPECT_TRUE(std::isnan(got));
      return;
    }
  }
  EXPECT_EQ(got, value);
}

// Many values sit where a wrong width or sign would show: 250 read as a signed byte is -6, and
// 65000 read as a signed 16-bit number is -536.
TEST(Send, EveryScalarTypeRoundTripsThroughItsMethod) {
  auto e = rt::make<Echo>();
  expectEcho<bool>(e.get(), "echoBool:", true, "B");
  expectEcho<char>(e.get(), "echoChar:", -100, "c");
  expectEcho<uint8_t>(e.get(), "echoUInt8:", 250, "C");
  expectEcho<int16_t>(e.get(), "echoInt16:", -30000, "s");
  expectEcho<uint16_t>(e.get(), "echoUInt16:", 65000, "S");
  expectEcho<int32_t>(e.get(), "echoInt32:", std::numeric_limits<int32_t>::min(), "i");
  expectEcho<uint32_t>(e.get(), "echoUInt32:", 4000000000u, "I");
  expectEcho<int64_t>(e.get(), "echoInt64:", std::numeric_limits<int64_t>::min() + 1, "q");
  expectEcho<uint64_t>(e.get(), "echoUInt64:", std::numeric_limits<uint64_t>::max(), "Q");
  expectEcho<float>(e.get(), "echoFloat:", 0.1f, "f");
  expectEcho<double>(e.get(), "echoDouble:", -1e300, "d");
  expectEcho<double>(e.get(), "echoDouble:", std::nan(""), "d");
  // For const char* the comparison is of pointers, so the same address must come back, not just
  // equal text.
  expectEcho<const char*>(e.get(), "echoCString:", "text", "*");
  expectEcho<rt::SEL>(e.get(), "echoSelector:", sel("pick:"), ":");
  expectEcho<rt::ClassInfo*>(e.get(), "echoClass:", NSString::rtClass(), "#");
  expectEcho<CGRect>(e.get(), "echoRect:", CGRectMake(1, 2.5, -3, 4e9), "{CGRect={CGPoint=dd}{CGSize=dd}}");
  // The length 1 << 40 does not fit in 32 bits, so a narrowed field would come back as 0.
  expectEcho<NSRange>(e.get(), "echoRange:", NSRange{3, 1ull << 40}, "{_NSRange=QQ}");
}

TEST(Send, MixedArgumentsStructsObjectsAndNil) {
  auto e = rt::make<Echo>();
  // The terms add up to 19.5, and the int64_t result drops the fraction. The casts matter, because
  // the encoding is made from the exact argument types.
  EXPECT_EQ((rt::send<int64_t>(e, sel("sumInt8:uint16:int32:int64:float:double:"), int8_t(-1),
                               uint16_t(2), 3, int64_t(4), 5.5f, 6.0)),
            19);
  // An inset of 1 moves the origin by 1 and takes 2 off each dimension: 10 by 20 becomes 8 by 18.
  EXPECT_EQ(rt::send<CGRect>(e, sel("insetRect:by:"), CGRectMake(0, 0, 10, 20), 1.0),
            CGRectMake(1, 1, 8, 18));

  auto title = rt::str("hello");
  rt::send(e, sel("setTitle:"), title);
  auto got = rt::send<rt::Ref<NSString>>(e, sel("title"));
  EXPECT_EQ(got.get(), title.get());
  auto echoed = rt::send<rt::Ref<rt::Object>>(e, sel("echoObject:"), title);
  EXPECT_EQ(echoed.get(), title.get());
  EXPECT_EQ(rt::send<rt::Ref<rt::Object>>(e, sel("nothing")), nullptr);
  // A literal nullptr has no class of its own; it travels as a null object and clears the title.
  rt::send(e, sel("setTitle:"), nullptr);
  EXPECT_EQ(rt::send<rt::Ref<NSString>>(e, sel("title")), nullptr);

  rt::send(e, sel("touch"));
  rt::send(e, sel("touch"));
  EXPECT_EQ(e->touches, 2);
  EXPECT_EQ(rt::send<int>(e, sel("touches")), 2);
}

TEST(Send, ObjectReturnsAreAdoptedOnceAndArgumentsBorrowed) {
  auto e = rt::make<Echo>();
  auto title = rt::str("t");
  rt::send(e, sel("setTitle:"), title.get());
  EXPECT_EQ(title->retainCountForTesting(), 2u);  // ours and the echo's
  for (int i = 0; i < 3; ++i) {
    auto got = rt::send<rt::Ref<NSString>>(e, sel("title"));
    // The adopted result is the third reference and goes at the end of each pass. A leaked one
    // would make this 4 on the second pass.
    EXPECT_EQ(title->retainCountForTesting(), 3u);
  }
  EXPECT_EQ(title->retainCountForTesting(), 2u);
  auto made = rt::send<rt::Ref<Echo>>(Echo::rtClass(), sel("echoWithTitle:"), title);
  // The +1 the method returns becomes the Ref's own; retaining it once more would give 2.
  EXPECT_EQ(made->retainCountForTesting(), 1u);
}

TEST(Send, ClassMethodsAreReachedThroughTheMetaclass) {
  rt::ClassInfo* cls = rt::getClass("Echo");
  ASSERT_EQ(cls, Echo::rtClass());
  EXPECT_EQ(rt::send<double>(cls, sel("half:"), 3.0), 1.5);
  EXPECT_TRUE(rt::respondsTo(cls, sel("half:")));
  EXPECT_FALSE(rt::respondsTo(cls, sel("touch")));
  // This asks about instances of the class, while respondsTo above asks the class object itself,
  // so the same selector gets opposite answers.
  EXPECT_FALSE(rt::instancesRespondTo(cls, sel("half:")));
  EXPECT_EQ(rt::findMethod(cls->metaclass(), sel("half:"))->owner, cls->metaclass());
  // Class objects also answer the root's instance methods.
  EXPECT_EQ(rt::send<rt::ClassInfo*>(cls, sel("class")), cls);
  EXPECT_EQ(rt::send<rt::Ref<NSString>>(cls, sel("description"))->utf8(), "Echo");
  EXPECT_TRUE(rt::send<bool>(cls, sel("isKindOfClass:"), rt::Object::rtClass()));
}

TEST(Send, InheritanceOverridesAndRespondsTo) {
  auto loud = rt::make<LoudEcho>();
  rt::send(loud, sel("setTitle:"), rt::str("hey"));
  // LoudEcho registers its own title but inherits setTitle:, so the text stored by the parent's
  // method comes back through the override.
  EXPECT_EQ(rt::send<rt::Ref<NSString>>(loud, sel("title"))->utf8(), "hey!");
  EXPECT_EQ(rt::send<int>(loud, sel("subtitle")), 7);

  auto plain = rt::make<Echo>();
  struct Case {
    rt::Object* obj;
    const char* selector;
    bool responds;
  } cases[] = {
      {loud.get(), "touch", true},         {loud.get(), "subtitle", true},
      {plain.get(), "subtitle", false},    {plain.get(), "init", true},
      {plain.get(), "respondsToSelector:", true}, {plain.get(), "half:", false},
      {nullptr, "init", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rt::respondsTo(c.obj, sel(c.selector)), c.responds) << c.selector;
    // The null case is asked only through respondsTo: a send to null would answer false without
    // running any method.
    if (c.obj) {
      EXPECT_EQ(rt::send<bool>(c.obj, sel("respondsToSelector:"), sel(c.selector)), c.responds);
    }
  }
  EXPECT_TRUE(rt::instancesRespondTo(LoudEcho::rtClass(), sel("echoBool:")));
}

TEST(Send, NSObjectMethods) {
  auto e = rt::make<Echo>();
  // init answers the receiver itself. The temporary Ref adopts that +1 and gives it back at the
  // end of the statement.
  EXPECT_EQ(rt::send<rt::Ref<rt::Object>>(e, sel("init")).get(), e.get());
  EXPECT_EQ(rt::send<rt::ClassInfo*>(e, sel("class")), Echo::rtClass());
  EXPECT_TRUE(rt::send<bool>(e, sel("isKindOfClass:"), rt::Object::rtClass()));
  EXPECT_FALSE(rt::send<bool>(e, sel("isKindOfClass:"), LoudEcho::rtClass()));
  // rfind with position 0 tests for a prefix; the address after it differs from run to run.
  EXPECT_EQ(rt::send<rt::Ref<NSString>>(e, sel("description"))->utf8().rfind("<Echo: 0x", 0), 0u);

  auto s = rt::send<rt::Ref<NSString>>(NSString::rtClass(), sel("stringWithUTF8String:"),
                                      "h\xC3\xA9llo \xF0\x9F\x98\x80");
  // Length counts UTF-16 units, not bytes: five letters, a space and two for the emoji make 8,
  // while the UTF-8 text has 11 bytes.
  EXPECT_EQ(rt::send<uint64_t>(s, sel("length")), 8u);  // é is one unit, the emoji two
  EXPECT_TRUE(rt::send<bool>(s, sel("isEqualToString:"), rt::str(s->utf8())));
}

// Covers a missing method, an encoding that differs, and objects of the wrong class as result or
// argument. The last two need the objects themselves, since both are plain "@" in the encoding.
TEST(Send, FaultsRaiseInsteadOfCalling) {
  auto e = rt::make<Echo>();
  struct Case {
    std::function<void()> send;
    const char* fragment;
  } cases[] = {
      {[&] { rt::send(e, sel("noSuchThing")); }, "-[Echo noSuchThing]: unrecognized selector"},
      {[&] { rt::send(Echo::rtClass(), sel("touch")); }, "+[Echo touch]: unrecognized"},
      {[&] { rt::send<int>(e, sel("echoInt64:"), 5); }, "echoInt64:"},  // int is not "q"
      {[&] { rt::send(e, sel("touches")); }, "touches"},                 // result not taken
      {[&] { rt::send<rt::Ref<Echo>>(e, sel("title")); }, "where a Echo was expected"},
      {[&] { rt::send(e, sel("setTitle:"), e); }, "an argument of class Echo where a NSString"},
  };
  // The title must be set before the cases run: a null result passes as a null Ref whatever class
  // was asked for, and the wrong-class case would then not throw.
  rt::send(e, sel("setTitle:"), rt::str("x"));
  for (const Case& c : cases) {
    try {
      c.send();
      ADD_FAILURE() << "no exception: " << c.fragment;
    } catch (const rt::Exception& ex) {
      EXPECT_EQ(ex.name, rt::kInvalidArgumentException);
      EXPECT_NE(ex.reason.find(c.fragment), std::string::npos) << ex.reason;
    }
  }
  EXPECT_EQ(e->touches, 0);
}

TEST(Send, ExceptionsThrownByMethodsReachTheSender) {
  auto e = rt::make<Echo>();
  // The argument picks the outcome: 0 returns normally, 3 throws.
  EXPECT_EQ(rt::send<int>(e, sel("fail:"), 0), 0);
  try {
    rt::send<int>(e, sel("fail:"), 3);
    ADD_FAILURE();
  } catch (const std::runtime_error& ex) {
    // The exception arrives with its type and text intact, though the method was called through a
    // plain function pointer.
    EXPECT_STREQ(ex.what(), "failed with 3");
  }
  // Nothing stays parked for the next call.
  EXPECT_FALSE(rt::detail::clearPendingException());
  EXPECT_EQ(rt::send<int>(e, sel("fail:"), 0), 0);
}

// The null test comes before the lookup, so the selector need not belong to any class. The answer
// is a value-initialized R.
TEST(Send, NilTargetDoesNothingAndAnswersZero) {
  EXPECT_EQ(rt::send<int>(nullptr, sel("anything")), 0);
  EXPECT_EQ(rt::send<CGRect>(nullptr, sel("frame")), CGRect{});
  EXPECT_EQ(rt::send<rt::Ref<NSString>>(nullptr, sel("title")), nullptr);
}

TEST(Methods, OwnMethodsKeepRegistrationOrder) {
  auto names = [](const rt::ClassInfo* cls) {
    std::vector<std::string_view> out;
    for (const rt::Method* m : rt::ownMethods(cls)) out.push_back(rt::selName(m->sel));
    return out;
  };
  // Sorted names would put "subtitle" first, so this order can only come from registration.
  EXPECT_EQ(names(LoudEcho::rtClass()), (std::vector<std::string_view>{"title", "subtitle"}));
  // Inherited class methods are not listed: half: is found through the parent's metaclass.
  EXPECT_EQ(names(LoudEcho::rtClass()->metaclass()), std::vector<std::string_view>{});
  EXPECT_EQ(names(Echo::rtClass()->metaclass()),
            (std::vector<std::string_view>{"echoWithTitle:", "half:"}));
  auto root = names(rt::Object::rtClass());
  EXPECT_EQ(root, (std::vector<std::string_view>{"init", "class", "description", "isKindOfClass:",
                                                 "respondsToSelector:"}));
}

// Every object is "@" in an encoding; the registration keeps the class a parameter names,
// so callers can tell a method taking an NSString from one taking any object.
TEST(Methods, RegistrationKeepsTheClassEachParameterNames) {
  // The index counts declared arguments only, so 0 is the one after the receiver and the selector.
  auto argumentClass = [](const char* selector, size_t index) {
    return rt::declaredArgumentClass(rt::findMethod(Echo::rtClass(), sel(selector)), index);
  };
  EXPECT_EQ(argumentClass("setTitle:", 0), NSString::rtClass());
  EXPECT_EQ(argumentClass("echoObject:", 0), nullptr);  // Ref<Object>: any object
  EXPECT_EQ(argumentClass("echoInt32:", 0), nullptr);
  EXPECT_EQ(argumentClass("insetRect:by:", 1), nullptr);
  // setTitle: has a single argument, so index 1 is out of range and gives null, as a null method
  // does below.
  EXPECT_EQ(argumentClass("setTitle:", 1), nullptr);
  EXPECT_EQ(rt::declaredArgumentClass(nullptr, 0), nullptr);
}

// Lookups on other threads while methods are added: every answer is either the old or
// the new state, and after the addition everyone sees it.
int answerOne(rt::Object*, rt::SEL) { return 1; }
// Differs from answerOne only in its result, which tells the sender which of the two was found.
int answerTwo(rt::Object*, rt::SEL) { return 2; }

TEST(Methods, AdditionsInvalidateCachedLookupsOfSubclasses) {
  rt::SEL s = sel("racerValue");
  rt::ClassInfo* racer = rtfix::freshClass("Racer");
  rt::ClassInfo* subRacer = rtfix::freshClass("SubRacer", racer);
  auto sub = rt::make<rtfix::FreshObject>(subRacer);
  EXPECT_FALSE(rt::respondsTo(sub.get(), s));  // cached as missing
  // The digits are frame offsets. They do not count in the comparison, so the send<int> below
  // still matches.
  ASSERT_TRUE(rt::addMethod(racer, s, reinterpret_cast<rt::IMP>(&answerOne), "i16@0:8"));
  // A class takes a selector once. The refused second addition leaves the first in place, hence
  // the 1 below.
  EXPECT_FALSE(rt::addMethod(racer, s, reinterpret_cast<rt::IMP>(&answerTwo), "i@:"));
  EXPECT_EQ(rt::send<int>(sub, s), 1);

  std::atomic<bool> stop{false};
  // Readers only count wrong answers; the main thread checks the total after joining them.
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        int v = rt::send<int>(sub, s);
        if (v != 1 && v != 2) ++bad;
      }
    });
  }
  // This succeeds because subRacer itself has no such method yet; it overrides the one inherited
  // from racer while the readers are sending.
  ASSERT_TRUE(rt::addMethod(subRacer, s, reinterpret_cast<rt::IMP>(&answerTwo), "i@:"));
  EXPECT_EQ(rt::send<int>(sub, s), 2);
  // Additions under other names keep changing the class during the readers' lookups; none of them
  // may disturb the answer for s.
  for (int i = 0; i < 50; ++i) {
    rt::addMethod(subRacer, sel("racerFiller" + std::to_string(i)),
                  reinterpret_cast<rt::IMP>(&answerOne), "i@:");
  }
  // Must come before the joins, as the readers loop until they see it.
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(rt::send<int>(sub, s), 2);
  // An encoding without the selector's ":" is refused, so no method is added.
  EXPECT_FALSE(rt::addMethod(racer, sel("bad"), reinterpret_cast<rt::IMP>(&answerOne), "i@"));
}

}  // namespace
