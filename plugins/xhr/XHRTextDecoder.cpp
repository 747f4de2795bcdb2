#include "plugins/xhr/XHRTextDecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// iconv's output goes out in pieces of this size.
constexpr size_t kPieceBytes = size_t{64} << 10;

// The length of the longest start of `s` made of whole, valid UTF-8 characters.
// `invalid` is set when what follows it is invalid (not merely cut at the end).
size_t validUTF8Prefix(std::string_view s, bool& invalid) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    // ASCII, the bulk of most bodies, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c == 0xE0) {
      len = 3, lo = 0xA0;  // no overlong forms
    } else if (c == 0xED) {
      len = 3, hi = 0x9F;  // no surrogates
    } else if (c >= 0xE1 && c <= 0xEF) {
      len = 3;
    } else if (c == 0xF0) {
      len = 4, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      len = 4;
    } else if (c == 0xF4) {
      len = 4, hi = 0x8F;  // nothing above U+10FFFF
    } else {
      invalid = true;
      return i;
    }
    for (size_t k = 1; k < len; ++k) {
      if (i + k >= n) return i;  // cut at the end: it may still complete
      unsigned char d = p[i + k];
      if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) {
        invalid = true;
        return i;
      }
    }
    i += len;
  }
  return i;
}

// The length of the character a valid lead byte begins.
size_t sequenceLength(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2; }

}  // namespace

XHRTextDecoder::XHRTextDecoder(vor::TextEncoding encoding) : encoding_(encoding) {
  if (encoding_ != vor::TextEncoding::UTF8) {
    cd_ = iconv_open("UTF-8", vor::iconvNameOf(encoding_));
    if (cd_ == reinterpret_cast<iconv_t>(-1)) broken_ = true;
  }
}

XHRTextDecoder::~XHRTextDecoder() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

void XHRTextDecoder::decode(std::string_view bytes, const Text& text) {
  if (broken_ || bytes.empty()) return;
  if (encoding_ == vor::TextEncoding::UTF8) {
    decodeUTF8(bytes, text);
  } else {
    decodeIconv(bytes, text);
  }
}

void XHRTextDecoder::decodeUTF8(std::string_view bytes, const Text& text) {
  bool invalid = false;
  if (!waiting_.empty()) {
    // The character the last bytes began, completed from the first of these.
    size_t take = std::min(sequenceLength(static_cast<unsigned char>(waiting_[0])) - waiting_.size(), bytes.size());
    waiting_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    size_t whole = validUTF8Prefix(waiting_, invalid);
    if (invalid) {
      broken_ = true;
      return;
    }
    if (whole < waiting_.size()) return;  // still cut: these bytes were all taken
    text(waiting_);
    waiting_.clear();
  }
  size_t whole = validUTF8Prefix(bytes, invalid);
  if (invalid) {
    broken_ = true;
    return;
  }
  if (whole > 0) text(bytes.substr(0, whole));
  waiting_.assign(bytes.substr(whole));
}

void XHRTextDecoder::decodeIconv(std::string_view bytes, const Text& text) {
  // A character cut at the last end goes first: iconv needs its bytes together.
  std::string joined;
  if (!waiting_.empty()) {
    joined.reserve(waiting_.size() + bytes.size());
    joined.append(waiting_).append(bytes);
    waiting_.clear();
    bytes = joined;
  }
  if (out_.size() < kPieceBytes) out_.resize(kPieceBytes);
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  while (inLeft > 0) {
    char* out = out_.data();
    size_t outLeft = out_.size();
    size_t r = iconv(cd_, &in, &inLeft, &out, &outLeft);
    int err = errno;
    if (size_t made = out_.size() - outLeft) text(std::string_view(out_.data(), made));
    if (r != static_cast<size_t>(-1) || err == E2BIG) continue;
    if (err == EINVAL) {  // a character cut at the end
      waiting_.assign(in, inLeft);
      return;
    }
    broken_ = true;
    return;
  }
}
