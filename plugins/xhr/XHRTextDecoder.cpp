#include "plugins/xhr/XHRTextDecoder.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

XHRTextDecoder::XHRTextDecoder(vor::TextEncoding encoding) : encoding_(encoding) {
  if (encoding_ != vor::TextEncoding::UTF8) {
    cd_ = iconv_open("UTF-8", vor::iconvNameOf(encoding_));
    if (cd_ == reinterpret_cast<iconv_t>(-1)) broken_ = true;
  }
}

XHRTextDecoder::~XHRTextDecoder() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

void XHRTextDecoder::update(std::string_view body) {
  if (broken_ || consumed_ >= body.size()) return;
  if (encoding_ == vor::TextEncoding::UTF8) {
    updateUTF8(body);
  } else {
    updateIconv(body);
  }
}

std::optional<std::string_view> XHRTextDecoder::text(std::string_view body) const {
  if (broken_ || consumed_ != body.size()) return std::nullopt;
  if (encoding_ == vor::TextEncoding::UTF8) return body;
  return std::string_view(text_);
}

void XHRTextDecoder::updateUTF8(std::string_view body) {
  const auto* s = reinterpret_cast<const unsigned char*>(body.data());
  const size_t n = body.size();
  size_t i = consumed_;
  while (i < n) {
    // ASCII, the bulk of most bodies, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + i, 8);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = s[i];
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
      broken_ = true;
      return;
    }
    for (size_t k = 1; k < len; ++k) {
      if (i + k >= n) {
        consumed_ = i;  // a character cut at the end: it may still complete
        return;
      }
      unsigned char d = s[i + k];
      if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) {
        broken_ = true;
        return;
      }
    }
    i += len;
  }
  consumed_ = i;
}

void XHRTextDecoder::updateIconv(std::string_view body) {
  char* in = const_cast<char*>(body.data() + consumed_);
  size_t inLeft = body.size() - consumed_;
  while (inLeft > 0) {
    size_t used = text_.size();
    size_t room = inLeft * 4 + 16;
    text_.resize(used + room);
    char* out = text_.data() + used;
    size_t outLeft = room;
    size_t r = iconv(cd_, &in, &inLeft, &out, &outLeft);
    int err = errno;
    text_.resize(text_.size() - outLeft);
    if (r != static_cast<size_t>(-1)) continue;
    if (err == E2BIG) continue;
    if (err == EINVAL) break;  // a character cut at the end
    broken_ = true;
    return;
  }
  consumed_ = body.size() - inLeft;
}
