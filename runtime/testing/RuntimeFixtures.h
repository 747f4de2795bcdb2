// Classes registered only in the runtime's tests.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "runtime/Block.h"
#include "runtime/Geometry.h"
#include "runtime/Runtime.h"

namespace rtfix {

// A class made while a test runs, under a name no class had before ("Host1", "Host2",
// ...). What a test adds to such a class (methods, protocols) stays with it, so the
// test answers the same when it is repeated in one process.
rt::ClassInfo* freshClass(const std::string& base, rt::ClassInfo* super = rt::Object::rtClass());

// An object of a class made by `freshClass`.
class FreshObject : public rt::Object {
 public:
  explicit FreshObject(rt::ClassInfo* cls) : cls_(cls) {}
  rt::ClassInfo* isa() const noexcept override { return cls_; }

 private:
  rt::ClassInfo* const cls_;
};

// One method per scalar type that answers its argument, plus objects, structs, void,
// nil, a throwing method and class methods.
class Echo : public rt::Object {
  RT_DECLARE(Echo)
  template <class T>
  T echo(T v) {
    return v;
  }
  CGRect inset(CGRect r, double by) {
    return CGRectMake(r.origin.x + by, r.origin.y + by, r.size.width - 2 * by,
                      r.size.height - 2 * by);
  }
  rt::Ref<NSString> title() const { return title_; }
  void setTitle(NSString* t) { title_ = t; }
  rt::Ref<rt::Object> nothing() { return nullptr; }
  void touch() { ++touches; }
  int fail(int code) {
    if (code) throw std::runtime_error("failed with " + std::to_string(code));
    return 0;
  }
  int64_t sum(int8_t a, uint16_t b, int32_t c, int64_t d, float e, double f) {
    return a + b + c + d + static_cast<int64_t>(e) + static_cast<int64_t>(f);
  }
  static int instancesMade;
  static rt::Ref<Echo> echoWithTitle(NSString* t) {
    auto e = rt::make<Echo>();
    e->setTitle(t);
    ++instancesMade;
    return e;
  }
  static double half(double d) { return d / 2; }
  void callBlockTwice(rt::Block* block, NSString* text) {
    rt::callBlock(block, text, true);
    rt::callBlock(block, text, false);
  }

  int touches = 0;

 private:
  rt::Ref<NSString> title_;
};

// Overrides `title`, adds `subtitle`.
class LoudEcho : public Echo {
  RT_DECLARE(LoudEcho)
  rt::Ref<NSString> loudTitle() const {
    auto t = title();
    return rt::str(t ? t->utf8() + "!" : "!");
  }
  int subtitle() const { return 7; }
};

}  // namespace rtfix
