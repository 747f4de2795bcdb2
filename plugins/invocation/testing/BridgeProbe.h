// A class registered only in the bridge's tests: it records what its parameters
// received and returns one value of each form the bridge converts.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/foundation/RunLoop.h"
#include "runtime/Block.h"
#include "runtime/Geometry.h"
#include "runtime/NSArray.h"
#include "runtime/NSString.h"
#include "runtime/Runtime.h"

// Two 32-bit integers, eight bytes in all: a structure much smaller than CGRect, for passing and
// returning by value.
struct BridgeSmall {
  int32_t a;
  int32_t b;
};
template <>
struct rt::TypeEncoding<BridgeSmall> {
  // Must agree with the fields: one `i` for each int32_t, in order. Change both together.
  static constexpr const char* value = "{BridgeSmall=ii}";
};

// Received values stay in public fields until the next call of the same method overwrites them, so
// a test can call through the bridge and then read the fields. The returning methods give fixed
// values that a test can compare with the converted answer.
class BridgeProbe : public rt::Object {
  RT_DECLARE(BridgeProbe)
  // -(id)probe:(int)i f:(float)f r:(CGRect)r o:(id)o s:(CGRect)s
  rt::Ref<rt::Object> probe(int32_t i, float f, CGRect r, rt::Object* o, CGRect s) {
    // Only probe() counts its calls; the other methods leave `calls` alone.
    ++calls;
    gotInt = i;
    gotFloat = f;
    gotRect = r;
    gotObject = o;
    gotStruct = s;
    return nullptr;
  }
  // Covers signed and unsigned integers of 8, 16, 32 and 64 bits besides bool, float and double.
  // Each lands in its own field, so a wrong width or a shifted argument shows up in a particular
  // one.
  void numbers(bool b, uint8_t C, int8_t c, uint16_t S, int16_t s, uint32_t I, int32_t i, uint64_t Q, int64_t q,
               float f, double d) {
    nB = b, nC = C, nc = c, nS = S, ns = s, nI = I, ni = i, nQ = Q, nq = q, nf = f, nd = d;
  }
  void takeSelector(rt::SEL s) { gotSelector = s; }
  void takeSmall(BridgeSmall s) { gotSmall = s; }
  void takeLongPair(int64_t x, int64_t y) { gotX = x, gotY = y; }
  rt::Ref<rt::Object> emptyArray() { return rt::make<NSMutableArray>(); }
  rt::Ref<rt::Object> nothing() { return nullptr; }
  rt::Ref<NSString> text() { return rt::str("hello"); }
  // Four different numbers, so swapped members would show.
  CGRect rect() { return CGRect{{1, 2}, {3, 4}}; }
  BridgeSmall small() { return {5, 6}; }
  bool yes() { return true; }
  bool onMain() { return vor::isMainThread(); }
  // Above 2^53 a double cannot hold every integer: this value, 2^63 - 1, would come back as 2^63
  // if it passed through one.
  int64_t biggest() { return INT64_MAX; }
  // All 64 bits are set, so reading the result as signed would give -1.
  uint64_t unsignedBiggest() { return UINT64_MAX; }
  // Read as unsigned 32-bit, this would come out as 4294967295.
  int32_t minusOne() { return -1; }
  // The literal lives as long as the program, so the caller has nothing to free.
  const char* cText() { return "c text"; }
  rt::SEL selector() { return rt::sel("probe"); }
  void nop() {}
  // Declares a result but leaves by exception, so the caller gets no value to convert.
  int32_t fail() { throw std::runtime_error("probe failed"); }
  rt::Ref<NSString> title() const { return title_; }
  void setTitle(NSString* t) { title_ = t; }
  // Runs the block twice within one call, each time with the probe itself as the argument.
  void callBlock(rt::Block* block) {
    rt::callBlock(block, rt::Ref<rt::Object>(this), false);
    rt::callBlock(block, rt::Ref<rt::Object>(this), false);
  }
  void callBlockShort(rt::Block* block) { rt::callBlock(block, rt::Ref<rt::Object>(this)); }
  static void classNop() {}
  static int32_t classFail() { throw std::runtime_error("class probe failed"); }
  static int32_t classSeven() { return 7; }

  int calls = 0;
  int32_t gotInt = 0;
  float gotFloat = 0;
  CGRect gotRect{};
  rt::Ref<rt::Object> gotObject;
  CGRect gotStruct{};
  rt::SEL gotSelector = nullptr;
  BridgeSmall gotSmall{};
  int64_t gotX = 0, gotY = 0;
  bool nB = false;
  uint8_t nC = 0;
  int8_t nc = 0;
  uint16_t nS = 0;
  int16_t ns = 0;
  uint32_t nI = 0;
  int32_t ni = 0;
  uint64_t nQ = 0;
  int64_t nq = 0;
  float nf = 0;
  double nd = 0;

 private:
  rt::Ref<NSString> title_;
};

// Has one method of its own with a result, one with a leading underscore in its selector, and
// inherits the rest, so lookups through a superclass can be tried.
class BridgeProbeSub : public BridgeProbe {
  RT_DECLARE(BridgeProbeSub)
  void _hidden() {}
  int32_t own() { return 1; }
};
