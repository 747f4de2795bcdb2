// Strict decoding of a response body that grows, in one pass over its bytes: each
// `update` reads only the bytes added since the last one, yet `text` is always the
// whole body decoded, as decoding it from the start would give.
//
// A body "does not decode (yet)" while it ends inside a character, and for good once
// it holds a byte sequence that is invalid in the encoding. UTF-8 is checked in place
// (the text is the body's own bytes, strict as TextEncoding.h); other encodings go
// through iconv into a text of their own.
//
// Threads: one object per body, used by one thread at a time.
#pragma once

#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/TextEncoding.h"

class XHRTextDecoder {
 public:
  explicit XHRTextDecoder(vor::TextEncoding encoding);
  ~XHRTextDecoder();
  XHRTextDecoder(const XHRTextDecoder&) = delete;
  XHRTextDecoder& operator=(const XHRTextDecoder&) = delete;

  vor::TextEncoding encoding() const { return encoding_; }

  // `body` is every byte so far; its start must be what earlier calls were given.
  void update(std::string_view body);
  // The whole body as UTF-8 text (valid while `body` is unchanged), or nothing.
  std::optional<std::string_view> text(std::string_view body) const;

 private:
  void updateUTF8(std::string_view body);
  void updateIconv(std::string_view body);

  vor::TextEncoding encoding_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
  size_t consumed_ = 0;  // bytes of the body taken in (converted, or valid UTF-8)
  bool broken_ = false;
  std::string text_;  // iconv's output
};
