// The headless web engine of one frame.
//
// Loads a page from a file (file URL or path) or over http(s), reads its <title>, keeps
// a history, and reports will-load / did-load / load-failed / title / progress through
// its frame. There is no script engine: every script handed to `evaluateJavaScript` is
// recorded, sent to the page channel's peer, and completed when an answer comes
// (`answerScript`, from the channel or a test) or by a test evaluator; a script nobody
// answers never completes.
//
// Threads: main thread, except `answerScript`, which may be called from any thread (the
// completion then runs on the main loop). HTTP loads run on a worker; their result is
// applied on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIView.h"
#include "runtime/Class.h"
#include "runtime/Json.h"

class LMRCoreAppFrame;

class LMRWebEngine : public rt::Object {
  RT_DECLARE(LMRWebEngine)

  // (result, error text); the error is set when the script failed.
  using ScriptCompletion = std::function<void(const vor::Json& result, const std::optional<std::string>& error)>;
  // A test's evaluator: gives (result, error) at once, or nothing to leave the script
  // pending.
  using ScriptEvaluator =
      std::function<std::optional<std::pair<vor::Json, std::optional<std::string>>>(const std::string& script)>;

  LMRWebEngine();
  ~LMRWebEngine() override;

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

 private:
  void navigate(const std::string& url, bool record);
  void finishLoad(uint64_t generation, const std::string& url, bool ok, std::string content);

  rt::Ref<UIView> webview_;
  LMRCoreAppFrame* frame_ = nullptr;  // the owner
  std::vector<std::string> history_;
  int64_t index_ = -1;
  bool loading_ = false;
  uint64_t generation_ = 0;
  std::string loadingURL_;
  std::string title_;
  std::string content_;
  std::vector<std::string> scripts_;
  std::map<uint64_t, ScriptCompletion> pending_;
  ScriptEvaluator evaluator_;
};
