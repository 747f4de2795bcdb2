// Strict decoding of a response body that arrives in pieces, each byte read once and
// none kept: `decode` takes the bytes that follow those given before and hands over the
// UTF-8 text of the characters they complete. The pieces handed over, joined, are the
// body decoded as decoding it whole would give.
//
// A body "does not decode (yet)" while it ends inside a character (that character's
// first bytes wait here), and for good once it holds a byte sequence that is invalid in
// the encoding (nothing more is handed over then). UTF-8 is checked in place, strict as
// TextEncoding.h (the text handed over is the bytes given); other encodings go through
// iconv.
//
// Threads: one object per body, used by one thread at a time.
#pragma once

#include <iconv.h>

#include <functional>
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

  // `text` is called with each piece of UTF-8, in order (valid during the call only).
  using Text = std::function<void(std::string_view utf8)>;
  void decode(std::string_view bytes, const Text& text);
  // Everything given so far decodes: no character waits for its end, and none was invalid.
  bool whole() const { return !broken_ && waiting_.empty(); }
  bool broken() const { return broken_; }

 private:
  void decodeUTF8(std::string_view bytes, const Text& text);
  void decodeIconv(std::string_view bytes, const Text& text);

  vor::TextEncoding encoding_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
  bool broken_ = false;
  std::string waiting_;  // the first bytes of a character cut at the end
  std::string out_;      // iconv's output, a piece at a time
};
