/*
 * Registers the test classes with the runtime and makes uniquely named classes on demand. The two
 * definition blocks tie selector strings to C++ members, which is how lookups and invocations by
 * selector reach the plain methods in the header.
 */
#include "runtime/testing/RuntimeFixtures.h"

#include <atomic>

namespace rtfix {
// Counts only objects made through `echoWithTitle`; a direct `rt::make<Echo>()` leaves it
// unchanged.
int Echo::instancesMade = 0;

rt::ClassInfo* freshClass(const std::string& base, rt::ClassInfo* super) {
  // One counter serves every base name, so "Host1" may be followed by "Peer2". Being atomic, it
  // gives each concurrent caller a different number.
  static std::atomic<int> made{0};
  std::string name;
  // A number whose name is already registered is skipped.
  do {
    name = base + std::to_string(++made);
  } while (rt::getClass(name));
  return rt::ClassInfo::create(name, super, nullptr);
}
}

using rtfix::Echo;
using rtfix::LoudEcho;

RT_DEFINE(Echo, rt::Object, [](auto& b) {
  // `b` has a deduced type, so `template` is needed before each `method<...>` for the `<` to open
  // template arguments. Each `echo<T>` is its own function and needs its own selector.
  b.template method<&Echo::echo<bool>>("echoBool:")
      .template method<&Echo::echo<char>>("echoChar:")
      .template method<&Echo::echo<uint8_t>>("echoUInt8:")
      .template method<&Echo::echo<int16_t>>("echoInt16:")
      .template method<&Echo::echo<uint16_t>>("echoUInt16:")
      .template method<&Echo::echo<int32_t>>("echoInt32:")
      .template method<&Echo::echo<uint32_t>>("echoUInt32:")
      .template method<&Echo::echo<int64_t>>("echoInt64:")
      .template method<&Echo::echo<uint64_t>>("echoUInt64:")
      .template method<&Echo::echo<float>>("echoFloat:")
      .template method<&Echo::echo<double>>("echoDouble:")
      .template method<&Echo::echo<const char*>>("echoCString:")
      .template method<&Echo::echo<rt::SEL>>("echoSelector:")
      .template method<&Echo::echo<rt::ClassInfo*>>("echoClass:")
      .template method<&Echo::echo<NSString*>>("echoString:")
      .template method<&Echo::echo<rt::Ref<rt::Object>>>("echoObject:")
      .template method<&Echo::echo<CGRect>>("echoRect:")
      .template method<&Echo::echo<NSRange>>("echoRange:")
      .template method<&Echo::inset>("insetRect:by:")
      .template method<&Echo::title>("title")
      .template method<&Echo::setTitle>("setTitle:")
      .template method<&Echo::nothing>("nothing")
      .template method<&Echo::touch>("touch")
      .template method<&Echo::fail>("fail:")
      .template method<&Echo::sum>("sumInt8:uint16:int32:int64:float:double:")
      .template method<[](Echo* self) { return self->touches; }>("touches")
      .template method<&Echo::callBlockTwice>("callBlockTwice:with:")
      .template classMethod<&Echo::echoWithTitle>("echoWithTitle:")
      .template classMethod<&Echo::half>("half:");
})

RT_DEFINE(LoudEcho, Echo, [](auto& b) {
  // The override happens through the selector: "title" leads to `loudTitle`, which calls the
  // inherited C++ `title()` directly and so does not come back to itself. A title "hi" gives
  // "hi!", and no title gives "!".
  b.template method<&LoudEcho::loudTitle>("title").template method<&LoudEcho::subtitle>(
      "subtitle");
})
