// The cost of a call by name against a direct virtual call.
#include <benchmark/benchmark.h>

#include "runtime/Runtime.h"

namespace {

// Times several ways of reaching the same small add, from a plain virtual call to a send by
// selector and a full invocation. The benchmarks take their object from one helper and, except for
// the lookup test, feed each result into the next call, so the calls form a chain that cannot be
// collapsed. Setup placed before a loop is untimed; moving it inside changes what is measured.
class Base : public rt::Object {
  RT_DECLARE(Base)
  virtual int64_t add(int64_t x) { return x + 1; }
};

class Adder : public Base {
  RT_DECLARE(Adder)
  int64_t add(int64_t x) override { return x + step; }
  // Read from the object on each call; with 1, x runs 0, 1, 2 and so on.
  int64_t step = 1;
};

rt::Ref<Base> target() {
  auto a = rt::make<Adder>();
  Base* p = a.get();
  // Hides the pointer's origin, so the compiler cannot assume an Adder and inline add.
  benchmark::DoNotOptimize(p);  // no devirtualisation
  return rt::Ref<Base>(p);
}

void DirectVirtualCall(benchmark::State& state) {
  auto obj = target();
  int64_t x = 0;
  for (auto _ : state) {
    x = obj->add(x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(DirectVirtualCall);

void TypedSend(benchmark::State& state) {
  auto obj = target();
  rt::SEL s = rt::sel("add:");
  int64_t x = 0;
  for (auto _ : state) {
    x = rt::send<int64_t>(obj, s, x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(TypedSend);

void TypedSendNamingTheSelector(benchmark::State& state) {
  auto obj = target();
  int64_t x = 0;
  for (auto _ : state) {
    // The selector is looked up by name in every pass, so the gap to TypedSend is the cost of that
    // lookup.
    x = rt::send<int64_t>(obj, rt::sel("add:"), x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(TypedSendNamingTheSelector);

void TypedSendToAddedClosure(benchmark::State& state) {
  auto obj = target();
  // Static, because the library may enter this function several times while the method needs
  // adding once.
  static bool added = rt::addDynamicMethod(
      Adder::rtClass(), rt::sel("closureAdd:"), "q@:q",
      [](rt::Object*, rt::SEL, const rt::MethodSignature&, void* const* args, void* ret) {
        *static_cast<int64_t*>(ret) = *static_cast<int64_t*>(args[2]) + 1;
      });
  benchmark::DoNotOptimize(added);
  rt::SEL s = rt::sel("closureAdd:");
  int64_t x = 0;
  for (auto _ : state) {
    x = rt::send<int64_t>(obj, s, x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(TypedSendToAddedClosure);

void InvocationReused(benchmark::State& state) {
  auto obj = target();
  rt::SEL s = rt::sel("add:");
  rt::Invocation inv(rt::signatureFor(obj.get(), s));
  inv.setTarget(obj.get());
  inv.setSelector(s);
  int64_t x = 0;
  for (auto _ : state) {
    inv.setArgument(2, &x, sizeof x);
    inv.invoke();
    inv.getReturnValue(&x, sizeof x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(InvocationReused);

// What a call by name from a page costs: signature lookup, a new invocation, the call.
void InvocationFromScratch(benchmark::State& state) {
  auto obj = target();
  rt::SEL s = rt::sel("add:");
  int64_t x = 0;
  for (auto _ : state) {
    rt::Invocation inv(rt::signatureFor(obj.get(), s));
    inv.setTarget(obj.get());
    inv.setSelector(s);
    inv.retainArguments();
    inv.setArgument(2, &x, sizeof x);
    inv.invoke();
    inv.getReturnValue(&x, sizeof x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(InvocationFromScratch);

void RespondsTo(benchmark::State& state) {
  auto obj = target();
  rt::SEL yes = rt::sel("add:"), no = rt::sel("subtract:");
  for (auto _ : state) {
    // One pass times two queries, a hit and a miss.
    benchmark::DoNotOptimize(rt::respondsTo(obj.get(), yes));
    benchmark::DoNotOptimize(rt::respondsTo(obj.get(), no));
  }
}
BENCHMARK(RespondsTo);

}  // namespace

// Only Base registers "add:"; an Adder is reached through inheritance, then virtual dispatch.
RT_DEFINE(Base, rt::Object, [](auto& b) { b.template method<&Base::add>("add:"); })
RT_DEFINE(Adder, Base)
