#include "plugins/xhr/XHREscapedText.h"

#include <algorithm>

#include "core/base/QXJSON.h"
#include "core/net/KWLargeBuffer.h"

namespace {

// Text is escaped in pieces; while the room left holds a piece at six bytes a byte (the
// worst) it is written at once, else its escaped size is counted first, so the buffer
// never reallocates under a reader and moves only when the text really does not fit.
constexpr size_t kMaxPieceBytes = size_t{64} << 10;
constexpr size_t kMaxEscapedPerByte = 6;
// The room is fitted to the escapes seen while the body is this far in: early enough
// that a move copies little.
constexpr size_t kFitWithinBytes = size_t{256} << 10;
// Beyond the projected size: escapes a little denser later on than early.
constexpr size_t kMarginBytes = size_t{64} << 10;
constexpr size_t kMarginDivisor = 32;

}  // namespace

XHREscapedText::Buffer::~Buffer() { vor::recycleLarge(std::move(bytes)); }

void XHREscapedText::expect(size_t bytes) {
  expected_ = bytes;
  if (bytes > 0) makeRoom(bytes + bytes / 16 + kMarginBytes);
}

size_t XHREscapedText::projected(size_t raw, size_t escaped) const {
  if (raw == 0 || expected_ <= raw) return 0;
  // Both are bounded by the body's cap and six bytes a byte: no overflow.
  return escaped + (expected_ - raw) * escaped / raw;
}

void XHREscapedText::fit(size_t raw, size_t escaped) {
  size_t need = projected(raw, escaped);
  // Moved only when the text would not fit as it stands: a recycled buffer a little short
  // of the margin serves.
  if (need > capacity()) moveTo(need + need / kMarginDivisor + kMarginBytes);
}

void XHREscapedText::moveTo(size_t capacity) {
  auto next = std::make_shared<Buffer>();
  next->bytes = vor::takeLarge(capacity);
  if (buffer_) {
    vor::prepareLarge(next->bytes, buffer_->bytes.size());
    next->bytes.append(buffer_->bytes);
  }
  buffer_ = std::move(next);
  prepared_ = size();
}

void XHREscapedText::makeRoom(size_t more) {
  size_t used = size(), cap = capacity();
  if (buffer_ && cap - used >= more) return;
  // A known length grows to what it is projected to need (at least an eighth more, so a
  // body whose escapes keep growing denser moves a bounded number of times); an unknown
  // one doubles.
  size_t projection = projected(taken_, used);
  if (projection) projection += projection / kMarginDivisor + kMarginBytes;
  moveTo(projection ? std::max({used + more, projection, cap + cap / 8}) : std::max(used + more, 2 * cap));
}

void XHREscapedText::append(std::string_view utf8) {
  bool early = taken_ < kFitWithinBytes;
  // The first text's escapes, counted before any is written, so the room is fitted
  // before any of its pages is put in place.
  if (taken_ == 0 && !utf8.empty()) fit(utf8.size(), qx_JSONEscapedSize(utf8));
  while (!utf8.empty()) {
    // A piece may end inside a character: only ASCII bytes are ever escaped.
    std::string_view piece = utf8.substr(0, kMaxPieceBytes);
    size_t room = capacity() - size();
    if (room < piece.size() * kMaxEscapedPerByte) {
      size_t need = qx_JSONEscapedSize(piece);
      if (need > room) makeRoom(need);
    }
    vor::prepareAheadOnWorker(buffer_, buffer_->bytes, piece.size() * kMaxEscapedPerByte, prepared_);
    qx_appendJSONEscaped(buffer_->bytes, piece);
    utf8.remove_prefix(piece.size());
    taken_ += piece.size();
  }
  if (early) fit(taken_, size());
}

std::pair<std::shared_ptr<const void>, std::string_view> XHREscapedText::share() const {
  if (!buffer_) return {};
  return {buffer_, std::string_view(buffer_->bytes)};
}
