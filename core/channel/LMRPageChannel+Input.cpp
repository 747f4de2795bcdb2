// Reading lines and keeping their limits (see LMRPageChannel.h).
#include <chrono>
#include <cstring>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/channel/LMRPageChannel.h"
#include "core/channel/LMRPageChannelLines.h"
#include "core/base/LMRLOG.h"
#include "core/app/LMRCore.h"
#include "core/net/KWNetConnection.h"
#include "platform/foundation/RunLoop.h"

// Cuts incoming text into numbered lines and feeds them to handleLine. Text comes either from a
// stream through serve, or from an input thread whose pushInput and endInput fill an inbox that
// serveInput drains on the page thread. Both paths use feedText, which keeps an unfinished line in
// partial_ between chunks, and end with finishText and settleAtEnd, which give remaining work a
// limited time. mutex_ guards the inbox and the closed flag, and cv_ wakes the side waiting for
// room or for bytes. Blank lines and lines starting with '#' are skipped here but still counted.
void LMRPageChannel::feedLine(std::string_view text) {
  VOR_CHECK_SEQUENCE_SCOPE(pageSequence_, "channel lines (one page thread)");
  if (closed()) return;
  size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos || text[start] == '#') return;
  handleLine(text);
}

void LMRPageChannel::refuseLongLine(std::string_view start) {
  auto id = pagechannel::findId(start.substr(0, kMaxLineBytes));
  // The long line is not counted yet: the caller adds it to linesRead_ once its newline is seen,
  // so its number is one ahead. The id is sought only within the first kMaxLineBytes.
  lineNumber_ = linesRead_ + 1;
  refuse(id ? &*id : nullptr, "a line must be at most " + std::to_string(kMaxLineBytes) + " bytes; this one was skipped");
  lineNumber_ = 0;
}

void LMRPageChannel::feedText(std::string_view text) {
  VOR_CHECK_SEQUENCE_SCOPE(pageSequence_, "channel lines (one page thread)");
  while (!text.empty()) {
    const void* found = std::memchr(text.data(), '\n', text.size());
    size_t n = found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : text.size();
    std::string_view piece = text.substr(0, n);
    text.remove_prefix(found ? n + 1 : n);
    if (skipping_) {
      // The rest of a refused line is dropped up to its newline, and only that newline counts the
      // line, so later numbers stay right.
      skipping_ = !found;
      if (found) ++linesRead_;
      continue;
    }
    // Checked before appending, so partial_ never grows past kMaxLineBytes. The newline is not
    // part of the length.
    if (partial_.size() + piece.size() > kMaxLineBytes) {
      refuseLongLine(partial_.empty() ? piece : std::string_view(partial_));
      std::string().swap(partial_);
      skipping_ = !found;
      if (found) ++linesRead_;
      continue;
    }
    if (!found) {
      partial_.append(piece);
      return;
    }
    // Lets reply see that more lines are at hand and put off the flush. Cleared after the line, as
    // the view is valid only during this call.
    unfed_ = text;
    lineNumber_ = ++linesRead_;
    if (partial_.empty()) {
      feedLine(piece);
    } else {
      partial_.append(piece);
      feedLine(partial_);
      partial_.clear();
      // clear() keeps the capacity, so one long line would otherwise hold its memory for the rest
      // of the run.
      if (partial_.capacity() > kMaxReadAhead) std::string().swap(partial_);
    }
    lineNumber_ = 0;
    unfed_ = {};
  }
}

void LMRPageChannel::finishText() {
  VOR_CHECK_SEQUENCE_SCOPE(pageSequence_, "channel lines (one page thread)");
  // The last line may lack a newline and is fed here; the tail of a line already refused is not.
  if (!skipping_ && !partial_.empty()) {
    lineNumber_ = ++linesRead_;
    feedLine(partial_);
    lineNumber_ = 0;
  }
  std::string().swap(partial_);
  skipping_ = false;
  flushDeferred();
}

void LMRPageChannel::serve(std::istream& in) {
  VOR_CHECK_SEQUENCE_SCOPE(pageSequence_, "channel lines (one page thread)");
  char buf[65536];
  while (!closed() && in) {
    in.read(buf, sizeof buf);
    // A short read at the end fails the stream but still delivers gcount() bytes, so they are fed
    // before the loop tests the stream again.
    feedText(std::string_view(buf, static_cast<size_t>(in.gcount())));
  }
  if (closed()) return;
  finishText();
  settleAtEnd();
}

void LMRPageChannel::waitForInputEndWork() {
  // On the main thread itself (tests) nothing it waits for can happen meanwhile.
  if (!endWaitsFor_ || vor::isMainThread()) return;
  auto deadline = std::chrono::steady_clock::now() + awaitLimit_;
  for (;;) {
    auto pending = std::make_shared<std::optional<std::string>>();
    post(pagechannel::kLineOverhead, [pending, ask = endWaitsFor_] { *pending = ask(); });
    waitForMainToCatchUp();
    if (!*pending) return;
    std::unique_lock<std::mutex> g(mutex_);
    // Polled, as a world line's wait is: a load's end has no one place to hear it from.
    cv_.wait_until(g, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                   [&] { return closed_; });
    if (closed_) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      noteTimeout(1, **pending + " had not ended");
      g.unlock();
      // Integer division: a count of 2500 is shown as 2 s.
      LMRLOG::NSLog("vorland: " + **pending + " had not ended after " + std::to_string(awaitLimit_.count() / 1000) +
                    " s (the await limit); the run ends without it");
      return;
    }
  }
}

// Returns early if everything settled in time or the channel closed. Otherwise the remaining work
// is cut, and a second, short settle lets it wind down; its result changes nothing.
void LMRPageChannel::settleAtEnd() {
  waitForInputEndWork();
  if (settle(endOfInputWorkLimit_) || closed()) return;
  LMRLOG::NSLog("vorland: work still running " + std::to_string(endOfInputWorkLimit_.count()) +
                " ms after the input ended is cut");
  LMRCore::setWorkCut(true);
  KWNetConnection::cutAll("the transfer was cut as the program ended");
  (void)settle(kCutWorkGrace);
}

void LMRPageChannel::pushInput(std::string_view bytes) {
  VOR_CHECK_SEQUENCE_SCOPE(inputSequence_, "channel input (one input thread)");
  if (bytes.empty()) return;
  std::unique_lock<std::mutex> g(mutex_);
  // Room is tested before the chunk is added, so the inbox can pass kMaxReadAhead by part of one
  // chunk, and a chunk larger than the limit still gets in instead of waiting forever.
  cv_.wait(g, [&] { return closed_ || inboxBytes_ < kMaxReadAhead; });
  if (closed_) return;
  inbox_.emplace_back(bytes);
  inboxBytes_ += bytes.size();
  cv_.notify_all();
}

void LMRPageChannel::endInput() {
  VOR_CHECK_SEQUENCE_SCOPE(inputSequence_, "channel input (one input thread)");
  std::lock_guard<std::mutex> g(mutex_);
  inputEnded_ = true;
  cv_.notify_all();
}

void LMRPageChannel::serveInput() {
  VOR_CHECK_SEQUENCE_SCOPE(pageSequence_, "channel lines (one page thread)");
  for (;;) {
    std::string chunk;
    {
      std::unique_lock<std::mutex> g(mutex_);
      if (inbox_.empty() && !closed_ && !inputEnded_) {
        // About to sleep, so output whose flush was put off must go out now: the peer may be
        // waiting for it before it sends more. The lock is dropped meanwhile and the state tested
        // again by the wait.
        g.unlock();
        flushDeferred();
        g.lock();
      }
      cv_.wait(g, [&] { return closed_ || !inbox_.empty() || inputEnded_; });
      if (closed_) return;
      // Not closed and still empty after the wait means the input ended; chunks queued before
      // endInput are served first.
      if (inbox_.empty()) break;
      chunk = std::move(inbox_.front());
      inbox_.pop_front();
      inboxBytes_ -= chunk.size();
      cv_.notify_all();
    }
    feedText(chunk);
  }
  if (closed()) return;
  finishText();
  settleAtEnd();
}

void LMRPageChannel::close() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Set under mutex_, so a thread between testing closed_ and going to sleep cannot miss the
    // wake-up.
    closed_ = true;
  }
  cv_.notify_all();
}

bool LMRPageChannel::closed() const {
  std::lock_guard<std::mutex> g(mutex_);
  return closed_;
}
