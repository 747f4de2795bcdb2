// The web engine's backend in the browser: the frame's page runs in LMRBrowserPage (see
// there for the page API and who may call). Its scripts run, it reaches the features,
// the core's scripts get real values and the view shows the page's pixels.
//
// The page opens with the first load, and again after the browser ended; it is given
// the application's rules (its pages folder and manifest "hosts"), user agent, the
// view's size, the request rules and what the frame adds to its documents. The browser keeps the history: the engine mirrors what the page reports
// (`pageHistoryChanged`), and the page reports the ends of loads itself. Files are
// confined as in the recording backend: the browser is given only files the
// application may read.
//
// Ownership: the engine owns this backend, which owns the page (shared with the page's
// own callbacks, which hold it weakly). The page holds the engine weakly.
//
// Threads: main thread, except `deliverAnswer` (any thread).
#pragma once

#include <memory>

#include "core/web/LMRWebBackend.h"

class LMRBrowserPage;

class LMRBrowserBackend : public LMRWebBackend {
 public:
  explicit LMRBrowserBackend(LMRWebEngine& engine);
  ~LMRBrowserBackend() override;

  void navigate(const std::string& url, uint64_t generation, const LMRLoadHeaders& headers) override;
  void loadHTML(const std::string& html, const std::string& baseURL, const std::string& mimeType,
                uint64_t generation) override;
  void reload(const std::string& url, uint64_t generation) override;
  void stop() override;
  void moveInHistory(int offset, const std::string& url, uint64_t generation) override;

  void evaluate(uint64_t id, const std::string& script, ScriptCompletion completion) override;
  void deliverAnswer(const LMRPageAnswer& answer) override;

  void setViewport(double width, double height) override;
  void setUserAgent(const std::string& userAgent) override;
  void setRequestRules(const LMRRequestRules& navigation, const LMRRequestRules& resources) override;
  void setPageAdditions(const LMRPageAdditions& additions) override;
  void capturePNG(LMRWebEngine::PNGCompletion then) override;
  void close() override;

 private:
  // Opens the page when it is not (a first load, or after the browser ended); the load
  // that follows waits for it, and fails with why when it cannot be opened.
  void openPage();
  // Fails the load of `generation` on a later turn.
  void fail(uint64_t generation, const std::string& error);

  LMRWebEngine& engine_;  // the owner
  const std::shared_ptr<LMRBrowserPage> page_;
};
