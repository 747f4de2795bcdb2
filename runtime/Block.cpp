/*
 * Registers the abstract block class, which has no allocator and so cannot be made by name, and
 * raises the argument-type mismatch error.
 */
#include "runtime/Block.h"

namespace rt::detail {

void throwBlockArgument(std::string_view given, std::string_view expected) {
  throw Exception(kInvalidArgumentException, "a block argument of type \"" + std::string(given) +
                                                 "\" where \"" + std::string(expected) +
                                                 "\" is expected");
}

}  // namespace rt::detail

RT_DEFINE_NAMED(rt::Block, "NSBlock", rt::Object)
