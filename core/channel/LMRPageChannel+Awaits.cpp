// Awaits: a line that waits for callbacks to be answered, and the answers that came
// before a line awaited them (see LMRPageChannel.h).
#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/channel/LMRPageChannel.h"
#include "core/channel/LMRPageChannelLines.h"

// Turns ids into awaited entries, using up any remembered answer for them. This has to come before
// awaitAnswers, which looks only at awaited_ and would miss an answer that is merely remembered.
void LMRPageChannel::expectAnswers(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  std::lock_guard<std::mutex> g(mutex_);
  for (const std::string& cb : ids) {
    bool earlier = false;
    auto it = rememberedIndex_.find(cb);
    if (it != rememberedIndex_.end()) {
      remembered_.erase(it->second);
      rememberedIndex_.erase(it);
      earlier = true;
    }
    // An id listed twice finds its remembered answer only the first time; the "or" keeps that true
    // from being overwritten by the second pass.
    awaited_[cb] = awaited_[cb] || earlier;
  }
}

// Takes no lock itself; awaitAnswers calls it from the wait's predicate, where mutex_ is held.
bool LMRPageChannel::inputDone() const { return inputEnded_ && inbox_.empty() && pagechannel::blank(unfed_); }

void LMRPageChannel::awaitAnswers(const std::vector<std::string>& ids, const std::shared_ptr<LineFate>& fate,
                                  const vor::Json* id) {
  if (ids.empty()) return;
  flushDeferred();
  std::vector<std::string> missing;
  {
    std::unique_lock<std::mutex> g(mutex_);
    auto answered = [&] {
      for (const std::string& cb : ids) {
        if (!awaited_[cb]) return false;
      }
      return true;
    };
    // False only if the limit passes with the predicate still false. Closing, refusal or the end
    // of input therefore end the wait without a timeout notice, even with answers outstanding.
    bool done = cv_.wait_for(g, awaitLimit_, [&] {
      return closed_ || fate->refused || (!awaitsOutliveInput_ && inputDone()) || answered();
    });
    if (!done) {
      for (const std::string& cb : ids) {
        // Each id is reported once: for a, b, a with only b answered, missing holds just a and the
        // count is 1.
        if (!awaited_[cb] && std::find(missing.begin(), missing.end(), cb) == missing.end()) missing.push_back(cb);
      }
      if (!missing.empty()) {
        vor::Json where = outputOf(id, lineNumber_);
        std::string line = where.contains("id") ? "the line of id " + where["id"].dump() : "line " + where["line"].dump();
        noteTimeout(missing.size(), line + "'s await for \"" + missing.front() + "\"");
      }
    }
    // Dropped however the wait ended, so an answer arriving later goes to the remembered ones.
    for (const std::string& cb : ids) awaited_.erase(cb);
  }
  for (const std::string& cb : missing) {
    vor::Json out = outputOf(id, lineNumber_);
    out["notice"] = "timeout";
    out["callback"] = cb;
    reply(std::move(out));
  }
  flushDeferred();
}

// The lookup and the update share one lock with expectAnswers, so an answer is seen either as
// awaited or as remembered and cannot fall between the two.
void LMRPageChannel::noteAnswer(const std::string& callbackId) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = awaited_.find(callbackId);
  if (it != awaited_.end()) {
    it->second = true;
    cv_.notify_all();
  } else {
    remember(callbackId);
  }
}

size_t LMRPageChannel::timeoutCount() const {
  std::lock_guard<std::mutex> g(mutex_);
  return timeouts_;
}

size_t LMRPageChannel::pageErrorCount() const { return pageErrors_.load(); }

// Expects mutex_ to be held, as awaitAnswers does; locking it again here would deadlock.
void LMRPageChannel::noteTimeout(size_t count, const std::string& what) {
  timeouts_ += count;
  if (firstTimeout_.empty()) firstTimeout_ = what;
}

std::string LMRPageChannel::firstTimeout() const {
  std::lock_guard<std::mutex> g(mutex_);
  return firstTimeout_;
}

std::string LMRPageChannel::firstPageError() const {
  std::lock_guard<std::mutex> g(pageErrorMutex_);
  return firstPageError_;
}

size_t LMRPageChannel::refusedLineCount() const { return refusedLines_.load(); }

std::string LMRPageChannel::firstRefusal() const {
  std::lock_guard<std::mutex> g(pageErrorMutex_);
  return firstRefusal_;
}

size_t LMRPageChannel::notRunLineCount() const {
  std::lock_guard<std::mutex> g(mutex_);
  return notRunLines_;
}

void LMRPageChannel::notRun(const vor::Json* id, const std::string& waitsFor) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    ++notRunLines_;
  }
  vor::Json out = outputOf(id, lineNumber_);
  out["notice"] = "not run";
  out["waits for"] = waitsFor;
  reply(std::move(out));
}

// Only looks at the remembered answers without using them up. An empty list gives false.
bool LMRPageChannel::awaitWouldWait(const std::vector<std::string>& ids) {
  std::lock_guard<std::mutex> g(mutex_);
  if (!outcomeDecided()) return false;
  // Answered before: the line would not wait.
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& cb) { return !rememberedIndex_.contains(cb); });
}

size_t LMRPageChannel::rememberedCountForTesting() const {
  std::lock_guard<std::mutex> g(mutex_);
  return remembered_.size();
}

// Called with mutex_ held. The list runs from oldest to newest, and a repeated id is spliced to
// the end, which leaves its stored iterator valid.
void LMRPageChannel::remember(const std::string& callbackId) {
  auto it = rememberedIndex_.find(callbackId);
  if (it != rememberedIndex_.end()) {
    remembered_.splice(remembered_.end(), remembered_, it->second);
    return;
  }
  remembered_.push_back(callbackId);
  rememberedIndex_.emplace(callbackId, std::prev(remembered_.end()));
  if (remembered_.size() > kMaxRememberedAnswers) {
    // The index entry goes first because its key is read from the list's front node.
    rememberedIndex_.erase(remembered_.front());
    remembered_.pop_front();
  }
}
