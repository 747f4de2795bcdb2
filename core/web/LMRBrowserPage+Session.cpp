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
      {"Page.frameStoppedLoading", &LMRBrowserPage::onFrameStoppedLoading},
      {"Runtime.consoleAPICalled", &LMRBrowserPage::onConsoleAPICalled},
      {"Log.entryAdded", &LMRBrowserPage::onLogEntryAdded},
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
    if (main) pageOwnLoading_ = false;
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
    bool main = params.value("frameId", "") == mainFrameId_;
    if (main) lastNavigation_ = url;
    pageOwn = main && loadGeneration_ == 0;
    rules = navigationRules_;
    if (pageOwn) application = policy_.rules();
  }
  // One refused never starts for the engine: its paused request fails.
  if (pageOwn &&
      (rules->rejects(withoutFragment(url)) || !LMRCallerPolicy::mayNavigate(withoutFragment(url), application))) {
    pageOwn = false;
  }
  // A navigation the page started itself (a link, a script): the engine hears of it.
  if (pageOwn) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      pageOwnLoading_ = true;
    }
    toEngine([url](LMRWebEngine& e) { e.pageStartedLoading(url); });
  }
}

void LMRBrowserPage::onFrameStartedLoading(vor::Json& params) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (params.value("frameId", "") != mainFrameId_) return;
    loadingStartedFor_ = loadGeneration_;
  }
  toEngine([](LMRWebEngine& e) { e.pageProgress(0.1); });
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

void LMRBrowserPage::onFrameStoppedLoading(vor::Json& params) {
  uint64_t generation;
  std::string why;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (params.value("frameId", "") != mainFrameId_) return;
    auto f = frames_.find(mainFrameId_);
    // An error page of the browser's own: the failed navigation reported it.
    if (f != frames_.end() && startsWith(f->second.url, "chrome-error:")) return;
    generation = loadGeneration_;
    bool coreLoad = generation != 0 && generation != kUnreportedLoad && loadingStartedFor_ == generation;
    bool pageLoad = generation == 0 && pageOwnLoading_;
    if (!coreLoad && !pageLoad) return;
    // The load event ends a load before the frame stops: this one never had it.
    loadGeneration_ = 0;
    pageOwnLoading_ = false;
    why = lastNavigation_.empty() ? "the browser stopped it without showing a page"
                                  : "the browser went on to " + lastNavigation_ +
                                        " and showed no page of it (a download, or a navigation it aborted)";
  }
  loadFinished(generation, false, why);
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
  auto placeOf = [](const vor::Json& where) -> std::string {
    if (!where.is_object() || !where.contains("lineNumber") || !where["lineNumber"].is_number_integer()) return {};
    const vor::Json* url = where.contains("url") && where["url"].is_string() ? &where["url"] : nullptr;
    std::string file = url && !url->get_ref<const std::string&>().empty() ? url->get<std::string>() : "(script)";
    return file + ":" + std::to_string(where["lineNumber"].get<int64_t>() + 1);
  };
  // Where it threw: the stack's top frame, when it names a script (a script file's
  // error is otherwise placed where the document was, at its first line).
  if (d.is_object() && d.contains("stackTrace") && d["stackTrace"].is_object()) {
    const vor::Json& frames = d["stackTrace"].value("callFrames", vor::Json::array());
    if (frames.is_array() && !frames.empty() && frames[0].is_object() && !frames[0].value("url", "").empty()) {
      source = placeOf(frames[0]);
    }
  }
  if (source.empty() && d.is_object()) source = placeOf(d);
  uncaught(text, source);
}

void LMRBrowserPage::onLogEntryAdded(vor::Json& params) {
  const vor::Json& entry = params["entry"];
  if (!entry.is_object() || entry.value("source", "") != "network" || entry.value("level", "") != "error") return;
  std::string url = entry.value("url", "");
  std::string text = entry.value("text", "");
  // Refused by the page's own resource rules (what they are for) or by the read gate
  // (said as it refused); a navigation the browser aborts ends its load instead.
  if (url.empty() || text.find("ERR_BLOCKED_BY_CLIENT") != std::string::npos ||
      text.find("ERR_ABORTED") != std::string::npos) {
    return;
  }
  static const std::string kPrefix = "Failed to load resource: ";
  if (text.rfind(kPrefix, 0) == 0) text.erase(0, kPrefix.size());
  sayFailedResource(url, text);
}

void LMRBrowserPage::sayFailedResource(const std::string& address, const std::string& why) {
  if (!LMRWebEngine::pageDiagnostics()) return;
  std::string frame;
  bool full = false;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (saidResources_.size() > kMaxSaidResources) return;
    if (saidResources_.size() == kMaxSaidResources) {
      saidResources_.insert(std::string());  // over the bound: said once, below
      full = true;
    } else if (!saidResources_.insert(address).second) {
      return;
    }
    frame = frameID_;
  }
  if (full) {
    LMRLOG::NSLog("vorland: [" + frame + "] the page's further resources that could not be loaded are not said: " +
                  std::to_string(kMaxSaidResources) + " were");
    return;
  }
  LMRLOG::NSLog("vorland: [" + frame + "] the page's resource " + address + " could not be loaded: " + why);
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

