// What runs the page of one LMRWebEngine: the browser (LMRBrowserBackend) or the
// recording engine for tests without a browser (LMRRecordingBackend). The engine makes
// its backend once, in its constructor, from the program's start-up choice
// (`LMRWebEngine::setBackend`), and never asks which one it has.
//
// The engine announces every load itself (a new generation, loading, will-load) and then
// hands it to the backend with that generation. The backend reports through the engine's
// page events (`pageFinishedLoading` or `pageRead`, `pageHistoryChanged`, `pageMoved`,
// ...): the end of a load always on a later turn of the main loop, never from inside the
// call that started it; the engine drops an end whose generation is no longer its own.
// The engine keeps what both share: the history as shown (each backend reports how it
// moves), the loading state, the title, the scripts evaluated and those waiting for an
// answer.
//
// Ownership: the engine owns its backend and outlives it; a backend keeps a plain
// reference to its engine, and work that outlives a call holds the engine (rt::Ref).
//
// Threads: main thread, except `deliverAnswer`, which may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/web/LMRRequestRules.h"
#include "core/web/LMRWebEngine.h"

class LMRCoreAppFrame;
struct LMRPageAnswer;

class LMRWebBackend {
 public:
  using ScriptCompletion = LMRWebEngine::ScriptCompletion;

  virtual ~LMRWebBackend() = default;

  // A new page at `url` (absolute URL or absolute file path), after the one shown;
  // `headers` as LMRWebEngine::loadURL says.
  virtual void navigate(const std::string& url, uint64_t generation, const LMRLoadHeaders& headers) = 0;
  // `html` (UTF-8 text of `mimeType`) shown as a page whose address is `baseURL`
  // (LMRWebEngine::loadHTMLString).
  virtual void loadHTML(const std::string& html, const std::string& baseURL, const std::string& mimeType,
                        uint64_t generation) = 0;
  // The page at `url` (the one shown) again.
  virtual void reload(const std::string& url, uint64_t generation) = 0;
  // The engine gave up the load in progress.
  virtual void stop() = 0;
  // `offset` entries through the history; `url` is the entry the engine shows there.
  virtual void moveInHistory(int offset, const std::string& url, uint64_t generation) = 0;

  // Runs `script` (`id` is unique in the process) and completes on the main loop, or
  // leaves it to the engine to wait for an answer (LMRWebEngine::holdScript).
  virtual void evaluate(uint64_t id, const std::string& script, ScriptCompletion completion) = 0;
  // A plugin's answer for the page. Any thread.
  virtual void deliverAnswer(const LMRPageAnswer& answer) = 0;

  // The view's size in points (0 when it has none yet).
  virtual void setViewport(double width, double height) = 0;
  virtual void setUserAgent(const std::string& userAgent) = 0;
  // The rules the page's own navigations and its requests are decided by; nothing where
  // every load is the core's own.
  virtual void setRequestRules(const LMRRequestRules& navigation, const LMRRequestRules& resources) {
    (void)navigation;
    (void)resources;
  }
  // What the frame adds to its pages (LMRWebEngine::applyPageAdditions); nothing where
  // no script runs and nothing is drawn.
  virtual void setPageAdditions(const LMRPageAdditions& additions) { (void)additions; }
  // A PNG of the page as shown, for drawing the view, or nothing when there are no
  // pixels: `then` runs once on the main thread, at once when there is nothing to ask.
  virtual void capturePNG(LMRWebEngine::PNGCompletion then) = 0;
  // Whether its pages have pixels to picture at all (a backend without them draws none,
  // and is never asked).
  virtual bool hasPictures() const { return true; }
  // The engine is going away.
  virtual void close() = 0;

 protected:
  static bool isHttp(const std::string& url);
  // The path a file URL or an absolute path names; nothing for other addresses.
  static std::optional<std::string> filePathOf(const std::string& url);
  // Why `path` is no file the application of `frame` may read (outside its places, not
  // there, a folder), or nothing when it is one.
  static std::optional<std::string> whyUnreadable(const std::string& path, LMRCoreAppFrame* frame);
  // Whether a text may be shown as the document at `path`: a place the application of
  // `frame` may read (nothing need be there: a folder's address is a common base).
  static bool mayShowAt(const std::string& path, LMRCoreAppFrame* frame);
};
