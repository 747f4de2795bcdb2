// Ordered output and the main-thread queue: lines written whole, flushed when it is
// worth it, and a line's main-thread work kept within bounds (see LMRPageChannel.h).
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/net/KWLargeBuffer.h"
#include "core/net/KWNetConnection.h"
#include "core/app/LMRCore.h"
#include "core/channel/LMRPageChannel.h"
#include "core/channel/LMRPageChannelLines.h"
#include "core/base/LMRLOG.h"
#include "core/base/QXJSON.h"
#include "core/web/LMRWebEngine.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

void LMRPageChannel::write(const vor::Json& line, bool deferFlush) {
  // Every refusal is written here; a notice may carry an "error" of what it reports.
  if (line.is_object() && line.contains("error") && !line.contains("notice")) {
    ++refusedLines_;
    std::lock_guard<std::mutex> g(pageErrorMutex_);
    if (firstRefusal_.empty()) {
      const vor::Json& why = line["error"];
      std::string where = line.contains("id") ? "the line of id " + line["id"].dump()
                          : line.contains("line") ? "line " + line["line"].dump()
                                                  : "a line";
      firstRefusal_ = where + ": " + (why.is_string() ? why.get<std::string>() : why.dump());
    }
  }
  writeText(qx_JSONFragment(line), deferFlush);
}

void LMRPageChannel::writeText(const std::string& text, bool deferFlush) {
  std::unique_lock<std::mutex> g(writeMutex_, std::defer_lock);
  if (vor::isMainThread()) {
    std::lock_guard<std::mutex> q(pendingMutex_);
    if (!g.try_lock()) {
      pendingLines_.push_back(text);
      return;
    }
  } else {
    g.lock();
  }
  writeLine_(text);
  if (flush_) {
    if (deferFlush) {
      flushDeferred_ = true;
    } else if (vor::isMainThread()) {
      // One flush after the work the main loop holds now, not one per answer.
      flushDeferred_ = true;
      if (!mainFlushPosted_) {
        mainFlushPosted_ = true;
        vor::dispatchMain([this] {
          std::unique_lock<std::mutex> g(writeMutex_, std::defer_lock);
          {
            std::lock_guard<std::mutex> q(pendingMutex_);
            if (!g.try_lock()) {
              pendingFlush_ = true;  // the writer flushes when it is done
              return;
            }
          }
          mainFlushPosted_ = false;
          if (flushDeferred_) flush_();
          flushDeferred_ = false;
          releaseWrite(g);
        });
      }
    } else {
      flush_();
      flushDeferred_ = false;
    }
  }
  releaseWrite(g);
}

void LMRPageChannel::writeParts(Parts parts) {
  if (!writeParts_ || vor::isMainThread()) {
    size_t size = 0;
    for (std::string_view p : parts) size += p.size();
    std::string line = vor::takeLarge(size);
    for (std::string_view p : parts) line.append(p);
    writeText(line);
    vor::recycleLarge(std::move(line));
    return;
  }
  std::unique_lock<std::mutex> g(writeMutex_);
  writeParts_(parts, true);
  if (flush_) {
    flush_();
    flushDeferred_ = false;
  }
  releaseWrite(g);
}

void LMRPageChannel::writeShared(std::string_view head, std::string_view rest, const LMRSharedText& text) {
  if (!writeParts_ || vor::isMainThread()) {
    std::string line = vor::takeLarge(head.size() + rest.size() + text.shared.size() + text.tail.size());
    line.append(head).append(rest);
    text.writeShared([&line](std::string_view piece) { line.append(piece); });
    line.append(text.tail);
    writeText(line);
    vor::recycleLarge(std::move(line));
    return;
  }
  // The middle is escaped a piece at a time as it is written: never whole.
  std::unique_lock<std::mutex> g(writeMutex_);
  const std::string_view first[] = {head, rest};
  writeParts_(first, false);
  text.writeShared([this](std::string_view piece) {
    const std::string_view part[] = {piece};
    writeParts_(part, false);
  });
  const std::string_view last[] = {text.tail};
  writeParts_(last, true);
  if (flush_) {
    flush_();
    flushDeferred_ = false;
  }
  releaseWrite(g);
}

void LMRPageChannel::releaseWrite(std::unique_lock<std::mutex>& write) {
  for (;;) {
    std::deque<std::string> lines;
    bool flush;
    {
      std::lock_guard<std::mutex> q(pendingMutex_);
      if (pendingLines_.empty() && !pendingFlush_) {
        write.unlock();
        return;
      }
      lines.swap(pendingLines_);
      flush = pendingFlush_ || !lines.empty();
      pendingFlush_ = false;
    }
    for (const std::string& line : lines) writeLine_(line);
    if (flush && flush_) {
      flush_();
      flushDeferred_ = false;
      mainFlushPosted_ = false;
    }
  }
}

void LMRPageChannel::flushDeferred() {
  std::unique_lock<std::mutex> g(writeMutex_);
  if (flushDeferred_ && flush_) {
    flush_();
    flushDeferred_ = false;
  }
  releaseWrite(g);
}

void LMRPageChannel::reply(vor::Json line) {
  bool now, more;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (closed_) return;
    // Only the page thread queues lines, so nothing earlier can start waiting meanwhile.
    now = linesInFlight_ == 0;
    more = !inbox_.empty() || !pagechannel::blank(unfed_);
  }
  if (now) {
    write(line, more);
  } else {
    post(0, [this, line = std::move(line)] { write(line); });
  }
}

void LMRPageChannel::deliverAnswer(const LMRPageAnswer& answer) {
  std::string_view start = answer.sharedText ? std::string_view(answer.sharedText->head) : answer.text;
  if (start.starts_with('{')) {
    // The answer's text is {"status", "message", "keepCallback"} already: the line is
    // that text after the two keys of its own, so a large payload is neither copied
    // into a line object nor escaped a second time.
    std::string head = "{\"webview\":" + qx_JSONFragment(vor::Json(answer.webview)) +
                       ",\"callback\":" + qx_JSONFragment(vor::Json(answer.callbackId)) + ",";
    if (answer.sharedText) {
      writeShared(head, start.substr(1), *answer.sharedText);
    } else {
      const std::string_view parts[] = {head, start.substr(1)};
      writeParts(parts);
    }
  } else {
    vor::Json line = vor::Json::object();
    line["webview"] = answer.webview;
    line["callback"] = answer.callbackId;
    line["status"] = answer.status;
    if (!answer.message.is_null()) line["message"] = answer.message;
    line["keepCallback"] = answer.keepCallback;
    write(line);
  }
  // Whoever awaited it hears only once its line is out.
  noteAnswer(answer.callbackId);
}

void LMRPageChannel::evaluateScript(const std::string& webview, uint64_t scriptId, const std::string& script) {
  write(vor::Json{{"webview", webview}, {"scriptId", scriptId}, {"script", script}});
}

void LMRPageChannel::notice(const vor::Json& line) { write(line); }

void LMRPageChannel::pageError(const LMRPageError& error) {
  if (error.ownPage) {
    ++pageErrors_;
    std::lock_guard<std::mutex> g(pageErrorMutex_);
    if (firstPageError_.empty()) firstPageError_ = "[" + error.webview + "] " + error.text;
  }
  if (LMRWebEngine::pageDiagnostics()) LMRLOG::NSLog("vorland: [" + error.webview + "] " + error.text);
}

void LMRPageChannel::post(size_t bytes, std::function<void()> work) {
  postHeld(bytes, [work = std::move(work)](const std::shared_ptr<void>&) { work(); });
}

void LMRPageChannel::postHeld(size_t bytes, std::function<void(const std::shared_ptr<void>& inFlight)> work) {
  size_t cost = bytes + pagechannel::kLineOverhead;
  {
    std::unique_lock<std::mutex> g(mutex_);
    // One line alone always goes, however long.
    bool full = linesInFlight_ > 0 &&
                (linesInFlight_ >= kMaxLinesInFlight || bytesInFlight_ + cost > kMaxBytesInFlight);
    if (full && !vor::isMainThread()) {
      g.unlock();
      flushDeferred();
      g.lock();
      // Woken once half has drained, not for every line the main thread finishes.
      waitingForRoom_ = true;
      cv_.wait(g, [&] { return closed_ || roomAfterDrain(cost); });
      waitingForRoom_ = false;
    }
    if (closed_) return;
    ++linesInFlight_;
    bytesInFlight_ += cost;
  }
  vor::dispatchMain([this, cost, work = std::move(work)] {
    struct Done {
      LMRPageChannel* self;
      size_t cost;
      ~Done() {
        std::lock_guard<std::mutex> g(self->mutex_);
        --self->linesInFlight_;
        self->bytesInFlight_ -= cost;
        if (self->linesInFlight_ == 0 || (self->waitingForRoom_ && self->roomAfterDrain(0))) self->cv_.notify_all();
      }
    };
    // A deferred answer outlives the work; the channel then outlives it too, when shared.
    std::shared_ptr<LMRPageChannel> owner = weak_from_this().lock();
    std::shared_ptr<void> done(new Done{this, cost}, [owner](Done* d) { delete d; });
    work(done);
  });
}

bool LMRPageChannel::roomAfterDrain(size_t cost) const {
  return linesInFlight_ == 0 ||
         (linesInFlight_ <= kMaxLinesInFlight / 2 && bytesInFlight_ + cost <= kMaxBytesInFlight / 2);
}

void LMRPageChannel::waitForMainToCatchUp() {
  if (vor::isMainThread()) return;
  flushDeferred();
  std::unique_lock<std::mutex> g(mutex_);
  cv_.wait(g, [&] { return closed_ || linesInFlight_ == 0; });
}

bool LMRPageChannel::settle(std::chrono::milliseconds limit) {
  flushDeferred();
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    auto d = deadline - std::chrono::steady_clock::now();
    return d.count() > 0 ? std::chrono::duration_cast<vor::Duration>(d) : vor::Duration(0);
  };
  // One turn of the main loop, unless it no longer runs (then `close` ends the wait).
  auto mainTurn = [&] {
    if (vor::isMainThread()) return;
    auto turned = std::make_shared<bool>(false);
    vor::dispatchMain([this, turned] {
      std::lock_guard<std::mutex> g(mutex_);
      *turned = true;
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> g(mutex_);
    cv_.wait_until(g, deadline, [&] { return closed_ || *turned; });
  };
  // The workers' waits have no way to hear `close`: taken in short slices.
  bool settled = true;
  auto idle = [&](const std::function<bool(vor::Duration)>& wait) {
    while (!closed()) {
      vor::Duration slice = std::min<vor::Duration>(left(), std::chrono::milliseconds(50));
      if (wait(slice)) return;
      if (left() == vor::Duration(0)) {
        settled = false;
        return;
      }
    }
  };
  // Work hops between the main loop and the workers; a few rounds let a chain settle.
  for (int round = 0; round < 3 && !closed(); ++round) {
    mainTurn();
    idle([](vor::Duration d) { return LMRCore::waitForBackgroundIdle(d); });
    idle([](vor::Duration d) { return vor::waitGlobalQueuesIdle(d); });
    idle([](vor::Duration d) { return KWNetConnection::waitUntilIdle(d); });
  }
  if (!closed()) mainTurn();
  return settled && !closed();
}
