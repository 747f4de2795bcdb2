/*
 * Implements byte buffers and registers them with the runtime. The C++ methods check only for a
 * null pointer with a nonzero length, while the registered entry points that take a length or
 * append data also pass through checkedLength. The 64 MiB limit therefore applies to calls by
 * selector, and C++ code may build larger buffers directly.
 */
#include "runtime/NSData.h"

#include <string>

#include "runtime/Exception.h"

NSData::NSData(const void* bytes, uint64_t length) {
  // A null pointer is accepted with length 0 and gives an empty buffer.
  if (length && !bytes) throw rt::Exception(rt::kInvalidArgumentException, "null bytes");
  auto* p = static_cast<const uint8_t*>(bytes);
  bytes_.assign(p, p + length);
}

std::string NSData::describe() const {
  static const char* hex = "0123456789abcdef";
  std::string out = "<";
  for (size_t i = 0; i < bytes_.size(); ++i) {
    // A space goes before bytes 4, 8 and so on, never first or last: five bytes 01 02 ab 04 05
    // give "<0102ab04 05>".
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

namespace {

// What is reached by name is reached by pages (the bridge): a length a page names is
// memory committed at once. Larger data crosses as files (DESIGN.md, "files, not
// contents"); two setLength: calls once made 2 GB resident.
constexpr uint64_t kMaxDataBytesByName = 64ull << 20;

// Returns the new total, or throws if it would pass the limit. Testing `more` first keeps the
// subtraction from wrapping, and comparing `have` with the remainder avoids a sum that could
// overflow: 1 plus 2^64 - 1 would wrap to 0 and look small.
uint64_t checkedLength(uint64_t have, uint64_t more) {
  if (more > kMaxDataBytesByName || have > kMaxDataBytesByName - more) {
    throw rt::Exception(rt::kInvalidArgumentException,
                        "a data object holds at most 64 MiB (" + std::to_string(kMaxDataBytesByName) +
                            " bytes); asked for " + std::to_string(have) + " + " + std::to_string(more));
  }
  return have + more;
}

}  // namespace

RT_DEFINE(NSData, rt::Object, [](auto& b) {
  b.template classMethod<[]() { return rt::make<NSData>(); }>("data")
      .template classMethod<[](const void* p, uint64_t n) { return rt::make<NSData>(p, checkedLength(0, n)); }>(
          "dataWithBytes:length:")
      .template method<&NSData::length>("length")
      .template method<&NSData::bytes>("bytes")
      .template method<&NSData::isEqualToData>("isEqualToData:");
})

RT_DEFINE(NSMutableData, NSData, [](auto& b) {
  b.template classMethod<[]() { return rt::make<NSMutableData>(); }>("data")
      .template classMethod<[](const void* p, uint64_t n) {
        return rt::make<NSMutableData>(p, checkedLength(0, n));
      }>("dataWithBytes:length:")
      .template method<[](NSMutableData* self, const NSData* other) {
        // The guard is for other->length(); appendData itself ignores null.
        if (other) checkedLength(self->length(), other->length());
        self->appendData(other);
      }>("appendData:")
      .template method<[](NSMutableData* self, const void* p, uint64_t n) {
        // Checked before the append, so a refused call leaves the buffer as it was.
        checkedLength(self->length(), n);
        self->appendBytes(p, n);
      }>("appendBytes:length:")
      .template method<[](NSMutableData* self, uint64_t n) { self->setLength(checkedLength(0, n)); }>("setLength:")
      .template method<&NSMutableData::mutableBytes>("mutableBytes");
})
