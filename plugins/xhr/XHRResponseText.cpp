#include "plugins/xhr/XHRResponseText.h"

#include <algorithm>

#include "core/net/KWLargeBuffer.h"

namespace {

// Beyond the announced length: a body decoded from another encoding may grow a little in
// UTF-8, and a server may send more than it announced (the caller caps what it takes).
constexpr size_t kMarginBytes = size_t{64} << 10;
constexpr size_t kMarginDivisor = 16;

}  // namespace

XHRResponseText::Buffer::~Buffer() { vor::recycleLarge(std::move(bytes)); }

void XHRResponseText::expect(size_t bytes) {
  expected_ = bytes;
  if (bytes > 0) makeRoom(bytes + bytes / kMarginDivisor + kMarginBytes);
}

void XHRResponseText::moveTo(size_t capacity) {
  auto next = std::make_shared<Buffer>();
  next->bytes = vor::takeLarge(capacity);
  if (buffer_) {
    vor::prepareLarge(next->bytes, buffer_->bytes.size());
    next->bytes.append(buffer_->bytes);
  }
  buffer_ = std::move(next);
  prepared_ = size();
}

void XHRResponseText::makeRoom(size_t more) {
  size_t used = size(), cap = capacity();
  if (buffer_ && cap - used >= more) return;
  // Past the announced length (or without one) the room doubles, so a growing text moves
  // a bounded number of times.
  size_t announced = expected_ > used ? expected_ + expected_ / kMarginDivisor + kMarginBytes : 0;
  moveTo(std::max({used + more, announced, 2 * cap}));
}

void XHRResponseText::append(std::string_view utf8) {
  if (utf8.empty()) return;
  makeRoom(utf8.size());
  vor::prepareAheadOnWorker(buffer_, buffer_->bytes, utf8.size(), prepared_);
  buffer_->bytes.append(utf8);
}

std::pair<std::shared_ptr<const void>, std::string_view> XHRResponseText::share() const {
  if (!buffer_) return {};
  return {buffer_, std::string_view(buffer_->bytes)};
}
