// The web engine of one frame, with one of two backends chosen at start (`setBackend`):
//
// - browser: the page runs in the browser (LMRBrowserPage): its scripts run, it reaches
//   the features through the page API, the core's scripts get real values, and the view
//   shows the page's pixels. The browser starts with the first load.
// - recording (the default, for tests that need no browser): loads a page from a file
//   or over http(s) and reads its <title>, but runs no script: every script handed to
//   `evaluateJavaScript` is recorded and completed when an answer comes (`answerScript`,
//   from the channel or a test) or by a test evaluator; a script nobody answers never
//   completes.
//
// Both keep a history and report will-load / did-load / load-failed / title / progress
// through the frame, load only files the application may read, and echo every script to
// the page sink (the channel writes it out for automation).
//
// Threads: main thread, except `answerScript` and `deliverAnswerToPage`, which may be
// called from any thread (completions run on the main loop). HTTP loads of the
// recording backend run on a worker; their result is applied on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIView.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class LMRBrowserPage;
class LMRCoreAppFrame;
class LMRWebEngine;
struct LMRPageAnswer;

// The view that stands for the page's pixels. With the browser it draws the page as
// shown and gives the page its size (the frame's rectangle at the screen's scale).
class LMRWebContentView : public UIView {
  RT_DECLARE(LMRWebContentView)

  LMRWebContentView() = default;
  explicit LMRWebContentView(LMRWebEngine* engine) : engine_(engine) {}
  void setFrame(CGRect frame) override;
  void setBounds(CGRect bounds) override;
  void drawRect(CGRect rect) override;

 private:
  rt::WeakRef<LMRWebEngine> engine_;
};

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

  LMRWebEngine();
  ~LMRWebEngine() override;

  // The page in the browser; null with the recording backend.
  LMRBrowserPage* browserPage() const { return page_.get(); }
  // Sends a plugin's answer to the page of the web view it names, when that page runs in
  // the browser and may call features. Any thread.
  static void deliverAnswerToPage(const LMRPageAnswer& answer);

  // The engine's view (a plain view standing for the page's pixels).
  UIView* webview() const { return webview_.get(); }
  LMRCoreAppFrame* frame() const { return frame_; }
  void setFrame(LMRCoreAppFrame* frame) { frame_ = frame; }

  // Starts loading `url` (absolute URL or absolute file path). Posts will-load at once;
  // did-load or load-failed follows on a later turn.
  void loadURL(const std::string& url);
  // Shows `html` as a page whose address is `baseURL`.
  void loadHTMLString(const std::string& html, const std::string& baseURL);
  void reload();
  void stopLoading();
  bool canGoBack() const { return index_ > 0; }
  bool canGoForward() const { return index_ + 1 < static_cast<int64_t>(history_.size()); }
  void goBack();
  void goForward();

  // The address of the page shown (or being loaded); "" before the first load.
  std::string pageurl() const;
  const std::vector<std::string>& history() const { return history_; }
  bool isLoading() const { return loading_; }
  const std::string& title() const { return title_; }
  // The page's text as last loaded.
  const std::string& content() const { return content_; }

  uint64_t evaluateJavaScript(const std::string& script, ScriptCompletion completion = nullptr);
  void answerScript(uint64_t scriptId, vor::Json result, std::optional<std::string> error = std::nullopt);
  // Script ids are unique in the process; this finds the engine that owns one. False
  // when no live engine waits for it.
  static bool answerScriptWithId(uint64_t scriptId, vor::Json result, std::optional<std::string> error);
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
  void setScriptEvaluatorForTesting(ScriptEvaluator evaluator) { evaluator_ = std::move(evaluator); }

  // Reads the text of the first <title> element, entities decoded, blanks trimmed.
  static std::string titleOfHTML(const std::string& html);

  // From the browser page, on the main thread. `generation` 0: a load the page began.
  void pageStartedLoading(const std::string& url);
  void pageFinishedLoading(uint64_t generation, bool ok, const std::string& error, const std::string& title,
                           const std::string& url = {});
  void pageHistoryChanged(std::vector<std::string> urls, int64_t index);
  void pageProgress(double progress);
  void pageEnded(const std::string& why);
  // The frame's navigation rules or the application's resource rules for it changed:
  // the browser page decides its requests by them from now on (and each time it opens).
  // Nothing with the recording backend, whose loads are all the core's own.
  void applyRequestRules();
  // The view's size changed.
  void viewSizeChanged();
  // While set, size changes do not reach the page (a closing web view).
  bool preventLayout() const { return preventLayout_; }
  void setPreventLayout(bool prevent) { preventLayout_ = prevent; }

 private:
  // Opens the browser page when it is not (a first load, or after the browser ended).
  bool openPage(std::string& error);
  void navigate(const std::string& url, bool record);
  void moveInHistory(int offset);
  void finishLoad(uint64_t generation, const std::string& url, bool ok, std::string content);

  std::shared_ptr<LMRBrowserPage> page_;
  rt::Ref<UIView> webview_;
  LMRCoreAppFrame* frame_ = nullptr;  // the owner
  std::vector<std::string> history_;
  int64_t index_ = -1;
  bool loading_ = false;
  uint64_t generation_ = 0;
  std::string loadingURL_;
  std::string pageURL_;  // the browser's page as last loaded
  std::string title_;
  std::string content_;
  std::vector<std::string> scripts_;
  std::map<uint64_t, ScriptCompletion> pending_;
  ScriptEvaluator evaluator_;
  bool preventLayout_ = false;
};
