// A response's text escaped for a JSON string as it arrives, each byte escaped once, in
// a buffer that the page events share (LMRSharedText): an event holds the buffer and
// the length it had then, and text is only ever added past that length, so what an
// event holds never changes under it. When the room runs out the text moves to a buffer
// twice as large; the old one lives on while an event still holds it.
//
// Threads: one writer at a time; what `share` hands out may be read from any thread
// meanwhile.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

class XHREscapedText {
 public:
  // Room for `bytes` of escaped text in all (a response's announced length, its escapes
  // and then some), so the text need not move as it grows.
  void reserve(size_t bytes);
  // `utf8` (valid UTF-8), escaped (qx_appendJSONEscaped), after what is there.
  void append(std::string_view utf8);
  size_t size() const { return buffer_ ? buffer_->bytes.size() : 0; }
  // The escaped text so far, and what keeps its memory alive.
  std::pair<std::shared_ptr<const void>, std::string_view> share() const;
  // Lets the text go: nothing is added again (a body that will never decode).
  void clear() { buffer_.reset(); }

 private:
  // Gives its memory back to the large-buffer pool (KWLargeBuffer.h) once the last
  // holder lets go.
  struct Buffer {
    std::string bytes;
    ~Buffer();
  };
  // Room for `more` bytes past the text, moving it to a larger buffer when there is not.
  void makeRoom(size_t more);

  std::shared_ptr<Buffer> buffer_;
};
