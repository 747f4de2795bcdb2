// KXStruct: the bytes of a structure a bridged method returned, kept for the page under
// a key so that a later call can pass them back. The holder records its size: a copy
// into a parameter never reads past the block.
// Threads: immutable after construction.
#pragma once

#include <cstddef>
#include <memory>

#include "runtime/Class.h"

class KXStruct : public rt::Object {
  RT_DECLARE(KXStruct)

  KXStruct() = default;
  // `initWithPtr:`: takes ownership of `size` bytes at `ptr`.
  KXStruct(std::unique_ptr<unsigned char[]> ptr, size_t size) : ptr_(std::move(ptr)), size_(size) {}
  // `structWithPtr:`: a copy of `size` bytes at `bytes`.
  static rt::Ref<KXStruct> structWithPtr(const void* bytes, size_t size);

  const unsigned char* ptr() const noexcept { return ptr_.get(); }
  size_t size() const noexcept { return size_; }

 private:
  std::unique_ptr<unsigned char[]> ptr_;
  size_t size_ = 0;
};
