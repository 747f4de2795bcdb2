// NSNull: the one object that stands for "no value" inside collections.
// Registered: +null. It cannot be allocated by name; `NSNull::null()` is the singleton,
// which lives for the process. Threads: any.
#pragma once

#include "runtime/Class.h"

class NSNull : public rt::Object {
  RT_DECLARE(NSNull)
  static NSNull* null();
  std::string describe() const override { return "<null>"; }

 private:
  NSNull() = default;
};
