/*
 * Makes random identifiers and converts them to and from their 36-character text. Parsing works on
 * a separate array, so an object takes new bytes only from a text that was accepted whole.
 */
#include "runtime/NSUUID.h"

#include <random>

#include "runtime/NSString.h"

NSUUID::NSUUID() {
  std::random_device rd;
  for (size_t i = 0; i < bytes_.size(); i += 4) {
    uint32_t r = rd();
    // Each 32-bit draw fills four bytes, lowest first; four draws fill the sixteen.
    for (size_t k = 0; k < 4; ++k) bytes_[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  // Keeps the low four random bits: 0xAB becomes 0x4B.
  bytes_[6] = static_cast<uint8_t>((bytes_[6] & 0x0F) | 0x40);  // version 4
  bytes_[8] = static_cast<uint8_t>((bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
}

std::optional<std::array<uint8_t, 16>> NSUUID::parse(std::string_view text) {
  // This also keeps text[i + 1] in range below: between the dashes the groups have 8, 4, 4, 4 and
  // 12 digits, all even, so a pair never runs past the end.
  if (text.size() != 36) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<uint8_t, 16> out{};
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[n++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

std::string NSUUID::text() const {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes_[i] >> 4];
    out += hex[bytes_[i] & 15];
  }
  return out;
}

rt::Ref<NSUUID> NSUUID::initWithUUIDString(const NSString* s) {
  auto parsed = s ? parse(s->utf8()) : std::nullopt;
  // A null or malformed text answers nil and leaves bytes_ as it was.
  if (!parsed) return nullptr;
  bytes_ = *parsed;
  return rt::Ref<NSUUID>(this);
}

rt::Ref<NSString> NSUUID::UUIDString() const { return rt::str(text()); }

RT_DEFINE(NSUUID, rt::Object, [](auto& b) {
  b.template classMethod<[]() { return rt::make<NSUUID>(); }>("UUID")
      .template method<&NSUUID::initWithUUIDString>("initWithUUIDString:")
      .template method<&NSUUID::UUIDString>("UUIDString");
})
