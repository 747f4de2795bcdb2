// The web engine of one frame. What runs the page is its backend (LMRWebBackend), made
// once in the constructor from the program's start-up choice (`setBackend`):
//
// - browser (LMRBrowserBackend): the page runs in the browser: its scripts run, it
//   reaches the features through the page API, the core's scripts get real values, and
//   the view shows the page's pixels. The browser starts with the first load.
// - recording (LMRRecordingBackend, the default, for tests that need no browser): loads
//   a page from a file or over http(s) and reads its <title>, but runs no script: every
//   script handed to `evaluateJavaScript` is recorded and completed when an answer comes
//   (`answerScript`, from the channel or a test) or by a test evaluator; a script nobody
//   answers never completes.
//
// The engine announces every load (will-load) and keeps what both share: the history as
// shown (moved as the backend reports through the page events), the loading state, the
// title, the scripts evaluated and those waiting for an answer. Both report
// will-load / did-load / load-failed / title / progress through the frame, load only
// files the application may read, and echo every script to the page sink (the channel
// writes it out for automation). A test evaluator, when set, answers scripts before any
// backend sees them.
//
// Ownership: the frame owns the engine (and is told of it by `setFrame`); the engine
// owns its view and its backend.
//
// Threads: main thread, except `answerScript` and `deliverAnswer`, which may be called
// from any thread (completions run on the main loop). HTTP loads of the recording
// backend run on a worker; their result is applied on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIImage.h"
#include "platform/ui/UIView.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class LMRCoreAppFrame;
class LMRWebBackend;

// The extra request headers of one load (name, value), in order, already checked.
using LMRLoadHeaders = std::vector<std::pair<std::string, std::string>>;

// What a frame adds to the documents of its page: style sheets (CSS texts, in order) and
// preload scripts (the script's address for diagnostics, its text), read by the engine.
struct LMRPageAdditions {
  std::vector<std::string> styleSheets;
  std::vector<std::pair<std::string, std::string>> scripts;
};
class LMRWebEngine;
struct LMRPageAnswer;

// The view that stands for the page's pixels. With the browser it draws the page as
// shown and gives the page its size (the frame's rectangle at the screen's scale).
// Drawing never asks the browser: it draws the picture `lmr_withPagePictures` took,
// and nothing outside of it.
class LMRWebContentView : public UIView {
  RT_DECLARE(LMRWebContentView)

  LMRWebContentView() = default;
  explicit LMRWebContentView(LMRWebEngine* engine) : engine_(engine) {}
  void setFrame(CGRect frame) override;
  void setBounds(CGRect bounds) override;
  void drawRect(CGRect rect) override;

  void setPictureForTesting(rt::Ref<UIImage> picture) { picture_ = std::move(picture); }

 private:
  friend void lmr_withPagePictures(UIView* root, std::function<void(bool everyPage)> then);
  friend rt::Ref<UIImage> lmr_pagePictureAlone(UIView* view);
  rt::WeakRef<LMRWebEngine> engine_;
  // The page's picture, while a `lmr_withPagePictures` draws.
  rt::Ref<UIImage> picture_;
};

// Asks the pages shown under `root` (itself included) for their pictures, without
// waiting, and runs `then` on the main thread once every one answered (or could not):
// views drawn in `then` show them. At once when no page is shown there. A page closed
// meanwhile, or one whose picture could not be taken (a load on its way with no
// document yet, a browser that did not answer), draws nothing, and `everyPage` is then
// false: a caller that promises a page's picture fails rather than answer without it.
// Main thread.
void lmr_withPagePictures(UIView* root, std::function<void(bool everyPage)> then);

// The picture `view` shows, when it is a page's view showing its picture and nothing
// else that draws (no visible subview, border, shadow, rounded corners or transparency
// of its own): drawing the view then only copies that picture. Null otherwise. Inside a
// `lmr_withPagePictures` completion. Main thread.
rt::Ref<UIImage> lmr_pagePictureAlone(UIView* view);

class LMRWebEngine : public rt::Object {
  RT_DECLARE(LMRWebEngine)

  // (result, error text); the error is set when the script failed.
  using ScriptCompletion = std::function<void(const vor::Json& result, const std::optional<std::string>& error)>;
  // A test's evaluator: gives (result, error) at once, or nothing to leave the script
  // pending.
  using ScriptEvaluator =
      std::function<std::optional<std::pair<vor::Json, std::optional<std::string>>>(const std::string& script)>;

  enum class Backend { Recording, Browser };
  // The backend of engines made from now on; recording until the program chooses.
  static void setBackend(Backend backend);
  static Backend backend();
  static std::string defaultUserAgent();
  // Pages' console warnings and errors, their uncaught exceptions (with the source line)
  // and their refused feature calls also go to standard error, with the web view's id
  // (on by default; the program's --quiet turns it off). Any thread.
  static void setPageDiagnostics(bool on);
  static bool pageDiagnostics();

  LMRWebEngine();
  ~LMRWebEngine() override;

  // Sends a plugin's answer to this engine's page, when it runs in the browser and may
  // call features. Any thread.
  void deliverAnswer(const LMRPageAnswer& answer);

  // The engine's view (a plain view standing for the page's pixels).
  UIView* webview() const { return webview_.get(); }
  LMRCoreAppFrame* frame() const { return frame_; }
  void setFrame(LMRCoreAppFrame* frame) { frame_ = frame; }

  // Starts loading `url` (absolute URL or absolute file path). Posts will-load at once;
  // did-load or load-failed follows on a later turn. `headers` go with this load's
  // request over http(s), and with its redirects while they stay on the address's
  // origin (scheme, host and port); never to another origin, never with later loads.
  void loadURL(const std::string& url, const LMRLoadHeaders& headers = {});
  // Shows `html` (UTF-8 text of `mimeType`) as the page at `baseURL`: an http(s) or
  // file URL, or "about:blank". At an http(s) or file address the document is that
  // address's (its relative links and resources resolve there and its history entry is
  // that address) without the address being fetched: the browser is answered with the
  // text; a file address must be one the application may read, like a file page's. At
  // "about:blank" the text is always HTML.
  void loadHTMLString(const std::string& html, const std::string& baseURL, const std::string& mimeType = "text/html");
  void reload();
  void stopLoading();
  bool canGoBack() const { return index_ > 0; }
  bool canGoForward() const { return index_ + 1 < static_cast<int64_t>(history_.size()); }
  void goBack();
  void goForward();

  // The address of the page shown (or being loaded); "" before the first load.
  std::string pageurl() const;
  const std::vector<std::string>& history() const { return history_; }
  // The page's place in `history`; -1 when it is empty.
  int64_t historyIndex() const { return index_; }
  bool isLoading() const { return loading_; }
  // The backend's page went away under the view (the browser or the page crashed) and
  // no load has opened a new one since.
  bool isPageLost() const { return pageLost_; }
  // Loads the lost page's address again in a new page; false when nothing was lost.
  bool recoverLostPage();
  const std::string& title() const { return title_; }
  // The page's text as last loaded.
  const std::string& content() const { return content_; }

  uint64_t evaluateJavaScript(const std::string& script, ScriptCompletion completion = nullptr);
  // Keeps script `id` until `answerScript` (or the channel) answers it, and echoes it to
  // the page sink: for a backend that runs no script, and for a test evaluator's
  // unanswered ones.
  void holdScript(uint64_t id, const std::string& script, ScriptCompletion completion);
  void answerScript(uint64_t scriptId, vor::Json result, std::optional<std::string> error = std::nullopt);
  // Script ids are unique in the process; this finds the engine that owns one. False
  // when no live engine waits for it.
  static bool answerScriptWithId(uint64_t scriptId, vor::Json result, std::optional<std::string> error);
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
  void setScriptEvaluatorForTesting(ScriptEvaluator evaluator) { evaluator_ = std::move(evaluator); }

  // Reads the text of the first <title> element, entities decoded, blanks trimmed.
  static std::string titleOfHTML(const std::string& html);

  // The page events, from the backend on the main thread. A load's end for a
  // `generation` that is no longer the engine's is dropped; 0: a load the page began.
  void pageStartedLoading(const std::string& url);
  // A load ended; after success the page's address is `url` (the address loaded when
  // empty), after a failure `url` is the page that stays, when the backend knows it.
  void pageFinishedLoading(uint64_t generation, bool ok, const std::string& error, const std::string& title,
                           const std::string& url = {});
  // A failed load is a page error too (LMRPageSink::pageError: the web view and the
  // address), but for a navigation the page's own rules refused once it had begun.
  void pageNavigationRefused(const std::string& why);
  // The page loaded, but its server answered it with an HTTP error: a page error, the
  // load's events as they were (the server's page is shown, as the platform does).
  void pageAnsweredHTTPError(int status, const std::string& url);
  // A load ended with the page's text (kept as `content`, its title read from it); the
  // address stays as it was.
  void pageRead(uint64_t generation, bool ok, std::string content);
  // The history the backend keeps, and the page's place in it.
  void pageHistoryChanged(std::vector<std::string> urls, int64_t index);
  // The page's address is `url` from now on, whatever the load in progress does.
  void pageMoved(const std::string& url);
  void pageProgress(double progress);
  void pageEnded(const std::string& why);
  // The frame's navigation rules or the application's resource rules for it changed:
  // the browser page decides its requests by them from now on (and each time it opens).
  // Nothing with the recording backend, whose loads are all the core's own.
  void applyRequestRules();
  // The frame's style sheets or preload scripts changed (LMRCoreAppFrame+Style.cpp):
  // their files are read again (each at most kMaxPageAdditionBytes; one that cannot be
  // read is left out and the system log says why) and handed to the backend. The browser
  // gives the style sheets to the main frame's document shown and to every later one,
  // and runs the preload scripts, in order, in every later main-frame document before
  // its own scripts (after the page object). The recording backend keeps none.
  void applyPageAdditions();
  // A style sheet or preload script of the application is a few hundred KiB at most;
  // each is compiled again in every document the web view loads.
  static constexpr uint64_t kMaxPageAdditionBytes = uint64_t{2} << 20;
  // The view's size changed.
  void viewSizeChanged();
  void setUserAgent(const std::string& userAgent);
  // A PNG of the page as shown, or nothing when the backend has no pixels: `then` runs
  // once on the main thread (at once when there is nothing to wait for); the engine may
  // be gone by then. Nothing waits for the browser.
  using PNGCompletion = std::function<void(std::optional<std::string> png)>;
  void capturePNG(PNGCompletion then);
  // Whether its pages can be pictured at all (the recording engine draws none).
  bool hasPictures() const;
  // While set, size changes do not reach the page (a closing web view).
  bool preventLayout() const { return preventLayout_; }
  void setPreventLayout(bool prevent) { preventLayout_ = prevent; }

 private:
  // Starts a load of `url`: a new generation, loading, will-load.
  uint64_t beginLoad(const std::string& url);
  void moveInHistory(int offset);
  // The end of a successful load whose title is `title`.
  void finishLoad(std::string title);
  // The end of a failed load.
  void failLoad(const std::string& error);

  // Set in the constructor and kept to the end, so any thread may use it.
  std::unique_ptr<LMRWebBackend> backend_;
  rt::Ref<UIView> webview_;
  LMRCoreAppFrame* frame_ = nullptr;  // the owner
  std::vector<std::string> history_;
  int64_t index_ = -1;
  bool loading_ = false;
  bool pageLost_ = false;
  uint64_t generation_ = 0;
  std::string loadingURL_;
  std::string pageURL_;  // the page's address, as the backend last reported it
  std::string title_;
  std::string content_;
  std::vector<std::string> scripts_;
  std::map<uint64_t, ScriptCompletion> pending_;
  ScriptEvaluator evaluator_;
  bool preventLayout_ = false;
};
