// The browser page's DevTools session: the events the browser sends on it, each to its
// handler by name (a table, read on the browser's reader thread), and what they keep
// track of: the page's frames and the documents (execution contexts) in them, which the
// caller policy judges; its loads' progress and end; its console and uncaught errors.
// The page's calls (the binding and the synchronous prompt) are handled in +Calls.cpp,
// its paused requests in +Requests.cpp.
#include <string_view>
#include <unordered_map>

#include "core/engine/LMRHostApp.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/base/LMRLOG.h"
#include "core/web/LMRBrowser.h"
#include "core/web/LMRBrowserPage.h"
#include "core/web/LMRBrowserPageParts.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/web/LMRWebEngine.h"
#include "platform/foundation/Dispatch.h"

using namespace browserpage;

namespace {

// What a console argument shows.
std::string textOf(const vor::Json& remote) {
  if (!remote.is_object()) return std::string();
  auto v = remote.find("value");
  if (v != remote.end()) return v->is_string() ? v->get<std::string>() : literal(*v);
  for (const char* key : {"unserializableValue", "description"}) {
    auto d = remote.find(key);
    if (d != remote.end() && d->is_string()) return d->get<std::string>();
  }
  return remote.value("type", "");
}

}  // namespace

void LMRBrowserPage::handleEvent(const std::string& sessionId, const std::string& method, vor::Json& params) {
  bool frameSession;
  {
    std::lock_guard<std::mutex> g(mutex_);
    frameSession = frameSessions_.count(sessionId) > 0;
  }
  if (frameSession) {
    // A frame in another process: only its requests and its own frames are heard.
    if (method == "Fetch.requestPaused") return decideRequest(sessionId, params);
    if (method == "Target.attachedToTarget") return onAttachedToTarget(params);
    if (method == "Target.detachedFromTarget") return onDetachedFromTarget(params);
    return;
  }
  using Handler = void (LMRBrowserPage::*)(vor::Json& params);
  // Events of no interest to the page have no entry.
  static const std::unordered_map<std::string_view, Handler> handlers = {
      {"Runtime.bindingCalled", &LMRBrowserPage::onBindingCalled},
      {"Page.javascriptDialogOpening", &LMRBrowserPage::onDialogOpening},
      {"Runtime.executionContextCreated", &LMRBrowserPage::onContextCreated},
      {"Runtime.executionContextDestroyed", &LMRBrowserPage::onContextDestroyed},
      {"Runtime.executionContextsCleared", &LMRBrowserPage::onContextsCleared},
      {"Page.frameNavigated", &LMRBrowserPage::onFrameNavigated},
      {"Page.navigatedWithinDocument", &LMRBrowserPage::onNavigatedWithinDocument},
      {"Page.frameDetached", &LMRBrowserPage::onFrameDetached},
      {"Page.frameRequestedNavigation", &LMRBrowserPage::onFrameRequestedNavigation},
      {"Fetch.requestPaused", &LMRBrowserPage::onRequestPaused},
      {"Page.frameStartedNavigating", &LMRBrowserPage::onFrameStartedNavigating},
      {"Page.frameStartedLoading", &LMRBrowserPage::onFrameStartedLoading},
      {"Page.domContentEventFired", &LMRBrowserPage::onDomContentEventFired},
      {"Page.loadEventFired", &LMRBrowserPage::onLoadEventFired},
      {"Runtime.consoleAPICalled", &LMRBrowserPage::onConsoleAPICalled},
      {"Runtime.exceptionThrown", &LMRBrowserPage::onExceptionThrown},
      {"Inspector.targetCrashed", &LMRBrowserPage::onTargetCrashed},
      {"Target.detachedFromTarget", &LMRBrowserPage::onDetachedFromTarget},
      {"Target.attachedToTarget", &LMRBrowserPage::onAttachedToTarget},
  };
  auto handler = handlers.find(method);
  if (handler != handlers.end()) (this->*handler->second)(params);
}

// --- documents and frames -------------------------------------------------------------

bool LMRBrowserPage::consoleMayPass(int64_t contextId) const {
  std::lock_guard<std::mutex> g(mutex_);
  return contextMayCall(contextId);
}

bool LMRBrowserPage::contextMayCall(int64_t contextId) const {
  auto c = contexts_.find(contextId);
  if (c == contexts_.end()) return false;
  auto f = frames_.find(c->second);
  if (f == frames_.end()) return false;
  return policy_.documentMayCall(f->second.url, c->second == mainFrameId_, opaqueContexts_.count(contextId) > 0);
}

int64_t LMRBrowserPage::contextOfFrame(const std::string& frameId) const {
  for (const auto& [id, frame] : contexts_) {
    if (frame == frameId) return id;
  }
  return 0;
}

void LMRBrowserPage::onContextCreated(vor::Json& params) {
  const vor::Json& ctx = params["context"];
  if (!ctx.is_object() || !ctx.contains("auxData")) return;
  const vor::Json& aux = ctx["auxData"];
  if (!aux.value("isDefault", false)) return;
  int64_t id = ctx.value("id", int64_t{0});
  std::string frameId = aux.value("frameId", "");
  // Opaque origins (sandboxed frames, data: documents) are "://" or "null".
  std::string origin = ctx.value("origin", "");
  bool opaque = origin.empty() || origin == "null" || origin == "://";
  std::lock_guard<std::mutex> g(mutex_);
  contexts_[id] = frameId;
  if (opaque) opaqueContexts_.insert(id); else opaqueContexts_.erase(id);
  if (frameId == mainFrameId_) mainContextId_ = id;
}

void LMRBrowserPage::onContextDestroyed(vor::Json& params) {
  int64_t id = params.value("executionContextId", int64_t{0});
  std::lock_guard<std::mutex> g(mutex_);
  if (contexts_.erase(id)) ++contextsGone_;
  opaqueContexts_.erase(id);
  if (mainContextId_ == id) mainContextId_ = 0;
}

void LMRBrowserPage::onContextsCleared(vor::Json&) {
  std::lock_guard<std::mutex> g(mutex_);
  if (!contexts_.empty()) ++contextsGone_;
  contexts_.clear();
  opaqueContexts_.clear();
  mainContextId_ = 0;
}

void LMRBrowserPage::onFrameNavigated(vor::Json& params) {
  const vor::Json& frame = params["frame"];
  if (!frame.is_object()) return;
  std::string id = frame.value("id", "");
  std::string url = frame.value("url", "") + frame.value("urlFragment", "");
  bool main;
  {
    std::lock_guard<std::mutex> g(mutex_);
    main = id == mainFrameId_;
    frames_[id] = {url, main};
    if (main && url != "about:blank") policy_.setCoreHTML(false);
    if (main) awaitingDocument_ = false;
  }
  if (main) refreshHistory();
}

void LMRBrowserPage::onNavigatedWithinDocument(vor::Json& params) {
  std::string id = params.value("frameId", "");
  bool main;
  {
    std::lock_guard<std::mutex> g(mutex_);
    main = id == mainFrameId_;
    frames_[id] = {params.value("url", ""), main};
    // A move within the document (to a history entry of it) keeps the document.
    if (main) awaitingDocument_ = false;
  }
  if (main) refreshHistory();
}

void LMRBrowserPage::onFrameDetached(vor::Json& params) {
  std::lock_guard<std::mutex> g(mutex_);
  frames_.erase(params.value("frameId", ""));
}

// --- loads ----------------------------------------------------------------------------

void LMRBrowserPage::onFrameRequestedNavigation(vor::Json& params) {
  std::lock_guard<std::mutex> g(mutex_);
  if (params.value("frameId", "") != mainFrameId_ || params.value("disposition", "") != "currentTab") return;
  pageRequested_.push_back(params.value("url", ""));
  if (pageRequested_.size() > kRememberedNavigations) pageRequested_.pop_front();
}

void LMRBrowserPage::onFrameStartedNavigating(vor::Json& params) {
  std::string url = params.value("url", "");
  bool pageOwn;
  std::shared_ptr<const LMRRequestRules> rules;
  Rules application;
  {
    std::lock_guard<std::mutex> g(mutex_);
    pageOwn = params.value("frameId", "") == mainFrameId_ && loadGeneration_ == 0;
    rules = navigationRules_;
    if (pageOwn) application = policy_.rules();
  }
  // One refused never starts for the engine: its paused request fails.
  if (pageOwn &&
      (rules->rejects(withoutFragment(url)) || !LMRCallerPolicy::mayNavigate(withoutFragment(url), application))) {
    pageOwn = false;
  }
  // A navigation the page started itself (a link, a script): the engine hears of it.
  if (pageOwn) toEngine([url](LMRWebEngine& e) { e.pageStartedLoading(url); });
}

void LMRBrowserPage::onFrameStartedLoading(vor::Json& params) {
  if (params.value("frameId", "") == mainFrameId_) toEngine([](LMRWebEngine& e) { e.pageProgress(0.1); });
}

void LMRBrowserPage::onDomContentEventFired(vor::Json&) {
  toEngine([](LMRWebEngine& e) { e.pageProgress(0.7); });
}

void LMRBrowserPage::onLoadEventFired(vor::Json&) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto f = frames_.find(mainFrameId_);
    // An error page of the browser's own: the failed navigation reported it.
    if (f != frames_.end() && startsWith(f->second.url, "chrome-error:")) return;
    generation = loadGeneration_;
    if (generation == kUnreportedLoad || awaitingDocument_) return;
    loadGeneration_ = 0;
  }
  loadFinished(generation, true, std::string());
}

void LMRBrowserPage::onTargetCrashed(vor::Json&) { browserEnded("the page crashed", connection().get()); }

void LMRBrowserPage::onDetachedFromTarget(vor::Json& params) {
  std::string gone = params.value("sessionId", "");
  {
    std::lock_guard<std::mutex> g(mutex_);
    // One of the page's frames in another process went (it left, or moved back into
    // the page's process), or one of its workers ended.
    if (frameSessions_.erase(gone)) {
      LMRBrowser::shared().removeSession(gone);
      return;
    }
    if (gone != sessionId_) return;
  }
  browserEnded("the page was closed", connection().get());
}

// --- console --------------------------------------------------------------------------

void LMRBrowserPage::onConsoleAPICalled(vor::Json& params) {
  std::string type = params.value("type", "log");
  std::string text;
  if (params.contains("args") && params["args"].is_array()) {
    for (const auto& a : params["args"]) {
      if (!text.empty()) text += ' ';
      text += textOf(a);
    }
  }
  std::string level = type == "warning" ? "warn" : (type == "error" || type == "assert") ? "error"
                      : type == "debug" ? "debug" : type == "info" ? "info" : "log";
  console(level, text);
}

void LMRBrowserPage::onExceptionThrown(vor::Json& params) {
  const vor::Json& d = params["exceptionDetails"];
  std::string text = d.is_object() ? d.value("text", "") : std::string();
  // Appended in two steps: gcc 12's optimiser takes " " + a temporary for an overlapping
  // copy (-Wrestrict).
  if (d.is_object() && d.contains("exception")) text.append(" ").append(textOf(d["exception"]));
  std::string source;
  if (d.is_object() && d.contains("lineNumber") && d["lineNumber"].is_number_integer()) {
    std::string url = d.value("url", "");
    source = (url.empty() ? std::string("(script)") : url) + ":" + std::to_string(d["lineNumber"].get<int64_t>() + 1);
  }
  uncaught(text, source);
}

void LMRBrowserPage::console(const std::string& level, const std::string& text) {
  std::string frame;
  rt::WeakRef<LMRHostApp> weakApp;
  {
    std::lock_guard<std::mutex> g(mutex_);
    frame = frameID_;
    weakApp = app_;
  }
  if ((level == "warn" || level == "error") && LMRWebEngine::pageDiagnostics()) {
    LMRLOG::NSLog("vorland: [" + frame + "] console." + level + ": " + text);
  }
  vor::dispatchMain([weakApp, frame, level, text] {
    if (rt::Ref<LMRHostApp> app = weakApp.lock()) {
      app->feature()->deliverConsoleMessage(frame, vor::Json{{"l", level}, {"m", text}});
    }
  });
}

void LMRBrowserPage::sayPageError(LMRHostApp& app, const rt::WeakRef<LMRWebEngine>& engine, const LMRPageError& error) {
  rt::Ref<LMRWebEngine> e = engine.lock();
  if (e && e->frame()) return e->frame()->pageReply()->pageError(error);
  app.pageSink()->pageError(error);
}

void LMRBrowserPage::uncaught(const std::string& text, const std::string& source) {
  std::string frame;
  rt::WeakRef<LMRHostApp> weakApp;
  {
    std::lock_guard<std::mutex> g(mutex_);
    frame = frameID_;
    weakApp = app_;
  }
  vor::dispatchMain([weakApp, engine = engine_, frame, text, source] {
    rt::Ref<LMRHostApp> app = weakApp.lock();
    if (!app) return;
    // Not "console.error": a page's own console errors are said so and fail nothing.
    sayPageError(*app, engine, {frame, "page error: " + text + (source.empty() ? "" : " (" + source + ")")});
    app->feature()->deliverConsoleMessage(frame, vor::Json{{"l", "error"}, {"m", text}});
  });
}

