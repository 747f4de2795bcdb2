#include "plugins/xhr/XHREscapedText.h"

#include <algorithm>

#include "core/base/QXJSON.h"
#include "core/net/KWLargeBuffer.h"

namespace {

// Text is escaped in pieces that fit the room left at six bytes a byte (the worst), so
// the buffer never reallocates under a reader; it moves only when fewer than
// `kMinPieceBytes` would fit.
constexpr size_t kMaxPieceBytes = size_t{64} << 10;
constexpr size_t kMinPieceBytes = size_t{4} << 10;
constexpr size_t kMaxEscapedPerByte = 6;

}  // namespace

XHREscapedText::Buffer::~Buffer() { vor::recycleLarge(std::move(bytes)); }

void XHREscapedText::reserve(size_t bytes) {
  if (bytes > (buffer_ ? buffer_->bytes.capacity() : 0)) makeRoom(bytes - size());
}

void XHREscapedText::makeRoom(size_t more) {
  size_t used = size();
  if (buffer_ && buffer_->bytes.capacity() - used >= more) return;
  auto next = std::make_shared<Buffer>();
  size_t capacity = buffer_ ? buffer_->bytes.capacity() : 0;
  next->bytes = vor::takeLarge(std::max(used + more, 2 * capacity));
  if (buffer_) next->bytes.append(buffer_->bytes);
  buffer_ = std::move(next);
}

void XHREscapedText::append(std::string_view utf8) {
  while (!utf8.empty()) {
    size_t room = buffer_ ? buffer_->bytes.capacity() - buffer_->bytes.size() : 0;
    size_t least = std::min(utf8.size(), kMinPieceBytes);
    if (room < least * kMaxEscapedPerByte) {
      makeRoom(least * kMaxEscapedPerByte);
      continue;
    }
    // A piece may end inside a character: only ASCII bytes are ever escaped.
    std::string_view piece = utf8.substr(0, std::min(kMaxPieceBytes, room / kMaxEscapedPerByte));
    utf8.remove_prefix(piece.size());
    qx_appendJSONEscaped(buffer_->bytes, piece);
  }
}

std::pair<std::shared_ptr<const void>, std::string_view> XHREscapedText::share() const {
  if (!buffer_) return {};
  return {buffer_, std::string_view(buffer_->bytes)};
}
