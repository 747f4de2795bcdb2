/*
 * Copies a caller's bytes into a block that the new holder owns.
 */
#include "plugins/invocation/KXStruct.h"

#include <cstring>

RT_DEFINE(KXStruct, rt::Object)

rt::Ref<KXStruct> KXStruct::structWithPtr(const void* bytes, size_t size) {
  // The array starts zeroed, so null `bytes` give `size` zeros; size 0 still yields a non-null
  // block.
  auto block = std::make_unique<unsigned char[]>(size ? size : 1);
  if (size && bytes) std::memcpy(block.get(), bytes, size);
  return rt::make<KXStruct>(std::move(block), size);
}
