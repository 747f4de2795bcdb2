// NSData and NSMutableData: byte buffers.
//
// Registered: +data and +dataWithBytes:length: (on each class, making that class),
// -length, -bytes (valid while the data lives and is not changed), -isEqualToData:;
// mutable: -appendData:, -appendBytes:length:, -setLength: (zero-fills growth),
// -mutableBytes.
// Threads: an NSData is immutable and may be read anywhere; an NSMutableData is used by
// one thread at a time.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/Class.h"

class NSData : public rt::Object {
  RT_DECLARE(NSData)
  NSData() = default;
  explicit NSData(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  NSData(const void* bytes, uint64_t length);

  const std::vector<uint8_t>& data() const noexcept { return bytes_; }
  std::string_view view() const noexcept {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }

  uint64_t length() const noexcept { return bytes_.size(); }
  const void* bytes() const noexcept { return bytes_.data(); }
  bool isEqualToData(const NSData* other) const noexcept {
    return other && other->bytes_ == bytes_;
  }
  std::string describe() const override;

 protected:
  std::vector<uint8_t> bytes_;
};

class NSMutableData : public NSData {
  RT_DECLARE(NSMutableData)
  using NSData::NSData;

  void appendData(const NSData* other);
  void appendBytes(const void* bytes, uint64_t length);
  void setLength(uint64_t length) { bytes_.resize(length); }
  void* mutableBytes() noexcept { return bytes_.data(); }
};
