/*
 * Provides the sink that drops everything, the reading of an answer's payload from its text, and
 * the recording sink that tests question. In the recording sink an answer passes the test's hook,
 * is turned into a self-contained copy, is stored in arrival order and then wakes the waiting
 * threads. One mutex guards the hook and all the records, and the getters return copies, so a
 * caller can keep a result while other threads deliver.
 */
#include "core/base/LMRPageSink.h"

#include <algorithm>

namespace {
class DroppingSink : public LMRPageSink {
 public:
  void deliverAnswer(const LMRPageAnswer&) override {}
  void evaluateScript(const std::string&, uint64_t, const std::string&) override {}
};
}  // namespace

std::shared_ptr<LMRPageSink> LMRPageSink::none() {
  static const std::shared_ptr<LMRPageSink> sink = std::make_shared<DroppingSink>();
  return sink;
}

// A non-null `message` wins. Otherwise the text is parsed, so {"status":1,"message":[1,2]} gives
// [1,2]; text that is malformed, is no object or has no "message" gives null instead of throwing.
vor::Json LMRPageAnswer::payload() const {
  std::string scratch;
  std::string_view whole = wholeText(scratch);
  if (!message.is_null() || !whole.starts_with('{')) return message;
  vor::Json parsed = vor::Json::parse(whole, nullptr, false);
  if (!parsed.is_object() || !parsed.contains("message")) return nullptr;
  return std::move(parsed["message"]);
}

// The returned view points into `text` or into `scratch`, so both the answer and `scratch` must
// outlive it.
std::string_view LMRPageAnswer::wholeText(std::string& scratch) const {
  if (!sharedText) return text;
  scratch = sharedText->joined();
  return scratch;
}

void LMRRecordingPageSink::setOnAnswerForTesting(std::function<void(const LMRPageAnswer&)> fn) {
  std::lock_guard<std::mutex> g(mutex_);
  onAnswer_ = std::move(fn);
}

void LMRRecordingPageSink::deliverAnswer(const LMRPageAnswer& answer) {
  // The hook is copied under the lock and called without it, so it can question this sink without
  // deadlock.
  std::function<void(const LMRPageAnswer&)> onAnswer;
  {
    std::lock_guard<std::mutex> g(mutex_);
    onAnswer = onAnswer_;
  }
  if (onAnswer) onAnswer(answer);
  LMRPageAnswer kept = answer;
  // Must come before sharedText is reset below, since the payload may have to be read from it.
  kept.message = answer.payload();
  // Kept whole: a test reads the text, and holds no plugin's buffer.
  if (kept.sharedText) {
    kept.text = kept.sharedText->joined();
    kept.sharedText.reset();
  }
  {
    std::lock_guard<std::mutex> g(mutex_);
    answers_.push_back(std::move(kept));
  }
  // Waiters may want different callback ids, so all of them are woken to check.
  cv_.notify_all();
}

void LMRRecordingPageSink::evaluateScript(const std::string& webview, uint64_t scriptId, const std::string& script) {
  std::lock_guard<std::mutex> g(mutex_);
  scripts_.push_back({webview, scriptId, script});
}

void LMRRecordingPageSink::notice(const vor::Json& line) {
  std::lock_guard<std::mutex> g(mutex_);
  notices_.push_back(line);
}

void LMRRecordingPageSink::pageError(const LMRPageError& error) {
  std::lock_guard<std::mutex> g(mutex_);
  pageErrors_.push_back(error);
}

std::vector<LMRPageError> LMRRecordingPageSink::pageErrors() const {
  std::lock_guard<std::mutex> g(mutex_);
  return pageErrors_;
}

std::vector<LMRPageAnswer> LMRRecordingPageSink::answers() const {
  std::lock_guard<std::mutex> g(mutex_);
  return answers_;
}

std::vector<LMRPageAnswer> LMRRecordingPageSink::answersFor(const std::string& callbackId) const {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<LMRPageAnswer> out;
  for (const auto& a : answers_) {
    if (a.callbackId == callbackId) out.push_back(a);
  }
  return out;
}

size_t LMRRecordingPageSink::countFor(const std::string& callbackId) const {
  std::lock_guard<std::mutex> g(mutex_);
  return static_cast<size_t>(
      std::count_if(answers_.begin(), answers_.end(), [&](const LMRPageAnswer& a) { return a.callbackId == callbackId; }));
}

bool LMRRecordingPageSink::endedFor(const std::string& callbackId) const {
  std::lock_guard<std::mutex> g(mutex_);
  // The newest answer decides, so the search runs backwards. An id without answers has not ended.
  for (auto a = answers_.rbegin(); a != answers_.rend(); ++a) {
    if (a->callbackId == callbackId) return !a->keepCallback;
  }
  return false;
}

std::vector<LMRRecordingPageSink::Script> LMRRecordingPageSink::scripts() const {
  std::lock_guard<std::mutex> g(mutex_);
  return scripts_;
}

std::vector<vor::Json> LMRRecordingPageSink::notices() const {
  std::lock_guard<std::mutex> g(mutex_);
  return notices_;
}

// The hook stays set; only the records go.
void LMRRecordingPageSink::clear() {
  std::lock_guard<std::mutex> g(mutex_);
  answers_.clear();
  scripts_.clear();
  notices_.clear();
  pageErrors_.clear();
}

std::optional<std::vector<LMRPageAnswer>> LMRRecordingPageSink::waitForAnswers(const std::string& callbackId,
                                                                               size_t count,
                                                                               std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(mutex_);
  std::vector<LMRPageAnswer> found;
  // Runs under the lock at each wake-up, also for answers to other ids, so `found` is rebuilt from
  // the start. It may end up with more than `count` answers; a `count` of 0 returns at once.
  bool ok = cv_.wait_for(g, limit, [&] {
    found.clear();
    for (const auto& a : answers_) {
      if (a.callbackId == callbackId) found.push_back(a);
    }
    return found.size() >= count;
  });
  if (!ok) return std::nullopt;
  return found;
}
