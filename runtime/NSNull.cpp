/*
 * Creates the one NSNull on first call, thread-safely, and returns it for +null.
 */
#include "runtime/NSNull.h"

NSNull* NSNull::null() {
  static NSNull* const instance = new NSNull;  // never released
  return instance;
}

RT_DEFINE(NSNull, rt::Object, [](auto& b) {
  b.template classMethod<[]() { return NSNull::null(); }>("null");
})
