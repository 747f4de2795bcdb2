#include "runtime/NSData.h"

#include "runtime/Exception.h"

NSData::NSData(const void* bytes, uint64_t length) {
  if (length && !bytes) throw rt::Exception(rt::kInvalidArgumentException, "null bytes");
  auto* p = static_cast<const uint8_t*>(bytes);
  bytes_.assign(p, p + length);
}

std::string NSData::describe() const {
  static const char* hex = "0123456789abcdef";
  std::string out = "<";
  for (size_t i = 0; i < bytes_.size(); ++i) {
    if (i && i % 4 == 0) out += ' ';
    out += hex[bytes_[i] >> 4];
    out += hex[bytes_[i] & 15];
  }
  return out + ">";
}

void NSMutableData::appendData(const NSData* other) {
  if (other) bytes_.insert(bytes_.end(), other->data().begin(), other->data().end());
}

void NSMutableData::appendBytes(const void* bytes, uint64_t length) {
  if (length && !bytes) throw rt::Exception(rt::kInvalidArgumentException, "null bytes");
  auto* p = static_cast<const uint8_t*>(bytes);
  bytes_.insert(bytes_.end(), p, p + length);
}

RT_DEFINE(NSData, rt::Object, [](auto& b) {
  b.template classMethod<[]() { return rt::make<NSData>(); }>("data")
      .template classMethod<[](const void* p, uint64_t n) { return rt::make<NSData>(p, n); }>(
          "dataWithBytes:length:")
      .template method<&NSData::length>("length")
      .template method<&NSData::bytes>("bytes")
      .template method<&NSData::isEqualToData>("isEqualToData:");
})

RT_DEFINE(NSMutableData, NSData, [](auto& b) {
  b.template classMethod<[]() { return rt::make<NSMutableData>(); }>("data")
      .template classMethod<[](const void* p, uint64_t n) {
        return rt::make<NSMutableData>(p, n);
      }>("dataWithBytes:length:")
      .template method<&NSMutableData::appendData>("appendData:")
      .template method<&NSMutableData::appendBytes>("appendBytes:length:")
      .template method<&NSMutableData::setLength>("setLength:")
      .template method<&NSMutableData::mutableBytes>("mutableBytes");
})
