// A response's text as it arrives (decoded, valid UTF-8, not escaped), in a buffer that
// the page events share (LMRSharedText, whose middle is escaped only as it is written
// to the page): an event holds the buffer and the length it had then, and text is only
// ever added past that length, so what an event holds never changes under it. Held
// unescaped, the text costs its own size whatever its bytes (escaped, a body of control
// bytes took six times its size). When the room runs out the text moves to a larger
// buffer; the old one lives on while an event still holds it, so for a body of known
// length the room is made once, at the start: the announced length and a little more.
// The room is address space only until text comes: its pages are put in place a
// bounded step ahead of the text by a worker, so the writer rarely waits for fresh
// memory (vor::prepareAheadOnWorker).
//
// Threads: one writer at a time; what `share` hands out may be read from any thread
// meanwhile.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

class XHRResponseText {
 public:
  // The body's announced length (already capped by the caller): room is made for it now.
  void expect(size_t bytes);
  // `utf8` (valid UTF-8) after what is there.
  void append(std::string_view utf8);
  size_t size() const { return buffer_ ? buffer_->bytes.size() : 0; }
  size_t capacity() const { return buffer_ ? buffer_->bytes.capacity() : 0; }
  // The text so far, and what keeps its memory alive.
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
  void moveTo(size_t capacity);

  std::shared_ptr<Buffer> buffer_;
  size_t expected_ = 0;  // the body's announced bytes
  size_t prepared_ = 0;  // the room's pages are in place up to here
};
