/*
 * Tests that one generic implementation can stand behind methods of different signatures, and that
 * its exceptions come out at the caller. Each test makes a fresh class, adds methods with
 * addDynamicMethod, then calls them both by typed send and by Invocation, since the two routes
 * must agree.
 */
#include "runtime/Dynamic.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/testing/RuntimeFixtures.h"

namespace {

using rt::sel;

struct Call {
  std::string selector;
  std::vector<std::string> types;
};

TEST(DynamicMethods, OneImplementationServesEverySignature) {
  rt::ClassInfo* cls = rtfix::freshClass("Host");
  // Captured by reference, while the added methods keep their copies of `impl` after the test
  // ends, so they may be sent only within this scope.
  std::vector<Call> calls;
  // Records the argument types it saw and answers from them: the sum of the numbers,
  // the first object, or a rectangle grown by the first double.
  auto impl = [&](rt::Object* self, rt::SEL cmd, const rt::MethodSignature& sig,
                  void* const* args, void* ret) {
    EXPECT_EQ(rt::className(self), cls->name());
    Call c{std::string(rt::selName(cmd)), {}};
    double sum = 0;
    rt::Object* firstObject = nullptr;
    // Indices 0 and 1 are the receiver and the selector, so "ping" with "v@:" never enters the
    // loop and records no types.
    for (size_t i = 2; i < sig.numberOfArguments(); ++i) {
      std::string_view t = sig.argumentType(i);
      c.types.emplace_back(t);
      if (t == "i") sum += *static_cast<int*>(args[i]);
      if (t == "d") sum += *static_cast<double*>(args[i]);
      if (t == "B") sum += *static_cast<bool*>(args[i]);
      if (t == "@" && !firstObject) firstObject = *static_cast<rt::Object**>(args[i]);
    }
    calls.push_back(c);
    std::string_view r = sig.returnType();
    if (r == "d") *static_cast<double*>(ret) = sum;
    if (r == "i") *static_cast<int*>(ret) = static_cast<int>(sum);
    // The argument is borrowed, but a returned object must carry its own +1, which detach() leaves
    // in `ret`.
    if (r == "@") *static_cast<rt::Object**>(ret) = rt::Ref<rt::Object>(firstObject).detach();
    // Reads the first method argument as a CGRect whatever its type, so an encoding that returns a
    // struct here must also take a CGRect first.
    if (r[0] == '{') {
      CGRect rect = *static_cast<CGRect*>(args[2]);
      rect.size.width += sum;
      std::memcpy(ret, &rect, sizeof rect);
    }
  };
  // This encoding carries frame offsets and the following ones don't; both forms must be accepted.
  ASSERT_TRUE(rt::addDynamicMethod(cls, sel("add:to:"), "d32@0:8i16d20", impl));
  ASSERT_TRUE(rt::addDynamicMethod(cls, sel("pick:flag:"), "@@:@B", impl));
  ASSERT_TRUE(rt::addDynamicMethod(cls, sel("grow:by:"), "{CGRect={CGPoint=dd}{CGSize=dd}}@:{CGRect={CGPoint=dd}{CGSize=dd}}d", impl));
  ASSERT_TRUE(rt::addDynamicMethod(cls, sel("ping"), "v@:", impl));
  ASSERT_TRUE(rt::addDynamicMethod(cls->metaclass(), sel("classAdd:to:"), "i@:id", impl));
  // The class already has "ping", so the second addition must fail.
  EXPECT_FALSE(rt::addDynamicMethod(cls, sel("ping"), "v@:", impl));
  // A union is a well-formed type for splitMethodTypes, yet a method taking one by value must be
  // refused.
  EXPECT_FALSE(rt::addDynamicMethod(cls, sel("bad"), "v@:(U=id)", impl));

  auto host = rt::make<rtfix::FreshObject>(cls);
  // Typed sends call the closure as a plain C function.
  EXPECT_EQ(rt::send<double>(host, sel("add:to:"), 2, 0.5), 2.5);
  auto s = rt::str("x");
  EXPECT_EQ(rt::send<rt::Ref<rt::Object>>(host, sel("pick:flag:"), s, true).get(), s.get());
  EXPECT_EQ(s->retainCountForTesting(), 1u);  // the +1 result was adopted and dropped
  // The rectangle's type matches none of the summed codes, so `sum` is 10 and the width becomes 3
  // + 10 = 13.
  EXPECT_EQ(rt::send<CGRect>(host, sel("grow:by:"), CGRectMake(1, 2, 3, 4), 10.0),
            CGRectMake(1, 2, 13, 4));
  rt::send(host, sel("ping"));
  // The method was added to the metaclass, so the class itself is the receiver.
  EXPECT_EQ(rt::send<int>(cls, sel("classAdd:to:"), 4, 3.0), 7);

  // Invocations reach them the same way.
  auto sig = rt::signatureFor(host.get(), sel("add:to:"));
  ASSERT_TRUE(sig);
  rt::Invocation inv(sig);
  inv.setTarget(host.get());
  inv.setSelector(sel("add:to:"));
  inv.set(2, 40);
  inv.set(3, 2.0);
  inv.invoke();
  double d = 0;
  inv.getReturnValue(&d, sizeof d);
  EXPECT_EQ(d, 42);

  // Five typed sends and one invocation; the two refused additions leave no trace.
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].selector, "add:to:");
  EXPECT_EQ(calls[0].types, (std::vector<std::string>{"i", "d"}));
  EXPECT_EQ(calls[1].types, (std::vector<std::string>{"@", "B"}));
  EXPECT_EQ(calls[3].selector, "ping");
  EXPECT_TRUE(calls[3].types.empty());
  EXPECT_EQ(calls[4].selector, "classAdd:to:");
}

TEST(DynamicMethods, ExceptionsOfTheImplementationReachTheSender) {
  rt::ClassInfo* cls = rtfix::freshClass("Host");
  // The argument picks the outcome: 0 returns 1, anything else throws.
  ASSERT_TRUE(rt::addDynamicMethod(cls, sel("explode:"), "i@:i",
                                   [](rt::Object*, rt::SEL, const rt::MethodSignature&,
                                      void* const* args, void* ret) {
                                     int n = *static_cast<int*>(args[2]);
                                     if (n) throw rt::Exception("Boom", "asked to fail");
                                     *static_cast<int*>(ret) = 1;
                                   }));
  auto host = rt::make<rtfix::FreshObject>(cls);
  EXPECT_EQ(rt::send<int>(host, sel("explode:"), 0), 1);
  try {
    rt::send<int>(host, sel("explode:"), 1);
    // Reached only if the send returned normally, which would mean the exception was lost.
    ADD_FAILURE();
  } catch (const rt::Exception& e) {
    EXPECT_EQ(e.name, "Boom");
  }
  // The same failure through an Invocation, which must throw from invoke().
  rt::Invocation inv(rt::signatureFor(host.get(), sel("explode:")));
  inv.setTarget(host.get());
  inv.setSelector(sel("explode:"));
  inv.set(2, 1);
  EXPECT_THROW(inv.invoke(), rt::Exception);
}

}  // namespace
