// Where what the core sends to pages goes: answers to page callbacks and scripts
// evaluated in web views. A sink is handed over, never looked up: the application gets
// its output sink at launch (LMRLaunchConfiguration::pageSink: the page channel in the
// program, an `LMRRecordingPageSink` in tests), each frame makes its reply over that sink
// and its page when it is created (LMRCoreAppFrame::pageReply), and a plugin keeps its
// frame's reply from `initWithWebView` on.
//
// Threads: `deliverAnswer`, `evaluateScript` and `pageError` are called from any
// thread (plugins answer from workers); every sink must be thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/LMRSharedText.h"
#include "runtime/Json.h"

class LMRAppContext;

struct LMRPageAnswer {
  std::string webview;     // id of the web view the page lives in
  std::string callbackId;
  int status = 0;
  // Null when the answer has no payload, and also when `text` carries one too large to
  // hold twice (an XHR data event): `payload()` reads it from there.
  vor::Json message;
  bool keepCallback = false;
  std::string text;        // the result's `toJSONString`, unless `sharedText` holds it
  // A large text given in parts, its middle shared with the plugin rather than copied
  // (an XHR data event); `text` is then empty. Sinks that need it whole join it
  // (`wholeText`); a writer can write the parts as they are.
  std::optional<LMRSharedText> sharedText;
  std::thread::id thread;  // the thread that answered

  // `message`, or the payload read from the text when `message` is null.
  vor::Json payload() const;
  // The text, joined into `scratch` when it came in parts.
  std::string_view wholeText(std::string& scratch) const;
  size_t textSize() const { return sharedText ? sharedText->size() : text.size(); }
};

// A page's mistake: an uncaught exception or unhandled promise rejection, a page that
// did not load, a call whose arguments could not be read. `text` says what and names
// the call it belongs to; `webview` is the web view it happened in.
struct LMRPageError {
  std::string webview;
  std::string text;
  // False for a page that is not the application's (the advertising browser's): said,
  // but no mistake of the application's.
  bool ownPage = true;
};

class LMRPageSink {
 public:
  virtual ~LMRPageSink() = default;
  virtual void deliverAnswer(const LMRPageAnswer& answer) = 0;
  virtual void evaluateScript(const std::string& webview, uint64_t scriptId, const std::string& script) = 0;
  // A line for the channel's peer that is neither an answer nor a script (a shown
  // toast, a frame event); ignored unless a sink cares.
  virtual void notice(const vor::Json& line) { (void)line; }
  // A page's mistake that must not pass unseen (LMRPageError); ignored unless a sink
  // cares. The program's sink says it on standard error and counts it for the exit
  // status.
  virtual void pageError(const LMRPageError& error) { (void)error; }
  // The application whose sink this becomes (LMRAppContext::setPageSink). A sink that
  // also carries that application's page calls (the page channel) holds it weakly and
  // serves it; others ignore it.
  virtual void serveApplication(LMRAppContext* app) { (void)app; }

  // A sink that drops everything, for an application launched without one.
  static std::shared_ptr<LMRPageSink> none();
};

// Keeps everything in delivery order, so tests also see double answers; each answer's
// `message` is its payload, read from its text when it came without one.
class LMRRecordingPageSink : public LMRPageSink {
 public:
  struct Script {
    std::string webview;
    uint64_t id;
    std::string script;
  };

  void deliverAnswer(const LMRPageAnswer& answer) override;
  void evaluateScript(const std::string& webview, uint64_t scriptId, const std::string& script) override;
  void notice(const vor::Json& line) override;
  void pageError(const LMRPageError& error) override;

  std::vector<LMRPageAnswer> answers() const;
  std::vector<LMRPageAnswer> answersFor(const std::string& callbackId) const;
  // How many answers `callbackId` has, and whether its last one ended it (kept no
  // longer): without copies, for waits that ask on every turn of the loop while the
  // answers hold megabytes.
  size_t countFor(const std::string& callbackId) const;
  bool endedFor(const std::string& callbackId) const;
  std::vector<Script> scripts() const;
  std::vector<vor::Json> notices() const;
  std::vector<LMRPageError> pageErrors() const;
  void clear();

  // Waits (real time) until `count` answers for `callbackId` have arrived from other
  // threads; returns them, or nothing after `limit`. For answers delivered on the main
  // loop, run the loop instead (RunLoop::runUntil).
  std::optional<std::vector<LMRPageAnswer>> waitForAnswers(const std::string& callbackId, size_t count,
                                                           std::chrono::milliseconds limit);
  // Called on the answering thread as each answer arrives, before it is kept: a test
  // looks at what holds at the moment a page would hear it.
  void setOnAnswerForTesting(std::function<void(const LMRPageAnswer&)> fn);

 private:
  mutable std::mutex mutex_;
  std::function<void(const LMRPageAnswer&)> onAnswer_;  // guarded by mutex_
  std::condition_variable cv_;
  std::vector<LMRPageAnswer> answers_;
  std::vector<Script> scripts_;
  std::vector<vor::Json> notices_;
  std::vector<LMRPageError> pageErrors_;
};
