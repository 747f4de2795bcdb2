// The browser page's target life cycle and its commands: opening the target (made,
// attached, set up, then the commands that waited), closing it, the end of its browser,
// and the loads, scripts, pictures and additions the engine asks for. The page's other
// jobs have files of their own: LMRBrowserPage+Session.cpp (the session's events),
// +Calls.cpp (the page's calls), +Answers.cpp (answers to the page), +Requests.cpp
// (request interception); who may call is LMRCallerPolicy.
#include "core/web/LMRBrowserPage.h"

#include <atomic>
#include <cmath>

#include "core/engine/KWPathUtil.h"
#include "core/engine/LMRHostApp.h"
#include "core/web/LMRBrowser.h"
#include "core/web/LMRBrowserPageParts.h"
#include "core/base/LMRLOG.h"
#include "core/web/LMRWebEngine.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"

using namespace browserpage;

namespace {

// Another time limit for pictures, for tests (0: none).
std::atomic<int64_t> gPictureTimeoutMsForTesting{0};
// Patterns the browser refuses, for tests.
std::atomic<bool> gRefusedPatternsForTesting{false};

}  // namespace

namespace browserpage {

std::string originOf(const std::string& url) {
  auto u = vor::URL::parse(url);
  if (!u || !u->host) return std::string();
  std::string scheme = vor::asciiLower(u->scheme);
  uint16_t port = u->port ? *u->port : scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
  return scheme + "://" + vor::asciiLower(*u->host) + ":" + std::to_string(port);
}

std::pair<vor::Json, std::optional<std::string>> evaluation(const vor::Json& result, const std::string& error) {
  if (!error.empty()) return {vor::Json(), error};
  if (auto ex = result.find("exceptionDetails"); ex != result.end()) {
    std::string why = ex->value("text", "the script failed");
    if (auto e = ex->find("exception"); e != ex->end() && e->is_object() && e->contains("description") &&
                                         (*e)["description"].is_string()) {
      why = (*e)["description"].get<std::string>();
    }
    return {vor::Json(), why};
  }
  auto r = result.find("result");
  if (r == result.end() || !r->is_object()) return {vor::Json(), std::nullopt};
  if (auto v = r->find("value"); v != r->end()) return {*v, std::nullopt};
  if (auto u = r->find("unserializableValue"); u != r->end()) return {*u, std::nullopt};
  return {vor::Json(), std::nullopt};  // undefined, functions, symbols
}

vor::Json fetchPatterns(bool all) {
  if (gRefusedPatternsForTesting) return {{"patterns", vor::Json::array({{{"urlPattern", "*"}, {"requestStage", "Never"}}})}};
  vor::Json every = {{"urlPattern", "*"}, {"requestStage", "Request"}};
  if (all) return {{"patterns", vor::Json::array({every})}};
  every["resourceType"] = "Document";
  // Files whatever asks for them; http(s) requests other than documents go on untouched.
  vor::Json files = {{"urlPattern", "file:*"}, {"requestStage", "Request"}};
  return {{"patterns", vor::Json::array({every, files})}};
}

vor::Json autoAttachParams() {
  // Every kind the browser would hold for the session: workers are held too, and only
  // run once told.
  return {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
}

}  // namespace browserpage

std::string LMRBrowserPage::pageAPIScript(const Rules& rules) {
  // The script is compiled in once; only the hosts differ between pages.
  return std::string(lmr_pageObjectScript()) + "(" + literal(rules.hosts) + ");";
}
LMRBrowserPage::LMRBrowserPage(LMRWebEngine* engine) : engine_(engine) {}

LMRBrowserPage::~LMRBrowserPage() { close(); }

std::shared_ptr<LMRDevTools> LMRBrowserPage::connection() const {
  std::lock_guard<std::mutex> g(mutex_);
  return connection_;
}

std::string LMRBrowserPage::session() const {
  std::lock_guard<std::mutex> g(mutex_);
  return sessionId_;
}

bool LMRBrowserPage::isOpen() const {
  std::lock_guard<std::mutex> g(mutex_);
  if (state_ == State::Opening) return true;
  return state_ == State::Open && connection_ && connection_->alive() && !sessionId_.empty();
}

void LMRBrowserPage::open(const std::string& frameID, Rules rules, rt::Ref<LMRHostApp> app) {
  uint64_t attempt;
  std::string oldSession;
  std::vector<std::string> oldFrames;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (state_ == State::Opening || (state_ == State::Open && connection_ && connection_->alive() && !sessionId_.empty())) {
      return;
    }
    attempt = ++openAttempt_;
    state_ = State::Opening;
    openError_.clear();
    waiting_.clear();
    oldSession = std::move(sessionId_);
    sessionId_.clear();
    targetId_.clear();
    connection_.reset();
    frameID_ = frameID;
    app_ = app;
    readRoots_ = KWPathUtil::readRoots(app.get());
    policy_ = LMRCallerPolicy(std::move(rules));
    mainFrameId_.clear();
    frames_.clear();
    oldFrames.assign(frameSessions_.begin(), frameSessions_.end());
    frameSessions_.clear();
    contexts_.clear();
    opaqueContexts_.clear();
    callbackOwners_.clear();
    growing_.clear();
    mainContextId_ = 0;
    loadGeneration_ = 0;
    awaitingDocument_ = false;
    headerLoad_.reset();
    serving_.reset();
    served_.clear();
    additionIds_.clear();
    answers_ = vor::Json::array();
    answersInFlight_ = false;
  }
  if (!oldSession.empty()) LMRBrowser::shared().removeSession(oldSession);
  for (const std::string& s : oldFrames) LMRBrowser::shared().removeSession(s);
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  LMRBrowser::shared().connect([weak, attempt](std::shared_ptr<LMRDevTools> conn, const std::string& error) {
    auto self = weak.lock();
    if (!self) return;
    if (!conn) return self->openFailed(attempt, error);
    self->createTarget(conn, attempt);
  });
}

void LMRBrowserPage::createTarget(const std::shared_ptr<LMRDevTools>& conn, uint64_t attempt) {
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  std::weak_ptr<LMRDevTools> weakConn = conn;
  conn->send(
      "Target.createTarget", {{"url", "about:blank"}}, {},
      [weak, weakConn, attempt](vor::Json target, const std::string& e1) {
        auto conn = weakConn.lock();
        auto self = weak.lock();
        bool made = e1.empty() && target.contains("targetId") && target["targetId"].is_string();
        std::string targetId = made ? target["targetId"].get<std::string>() : std::string();
        if (!self || !conn) {
          // Nobody wants the page any more.
          if (made && conn) conn->send("Target.closeTarget", {{"targetId", targetId}});
          return;
        }
        if (!made) return self->openFailed(attempt, "the browser made no page: " + e1);
        conn->send(
            "Target.attachToTarget", {{"targetId", targetId}, {"flatten", true}}, {},
            [weak, weakConn, attempt, targetId](vor::Json attached, const std::string& e2) {
              auto conn = weakConn.lock();
              auto self = weak.lock();
              bool ok = e2.empty() && attached.contains("sessionId") && attached["sessionId"].is_string();
              if (!self || !conn || !ok) {
                if (conn) conn->send("Target.closeTarget", {{"targetId", targetId}});
                if (self) self->openFailed(attempt, "the browser's page cannot be reached: " + e2);
                return;
              }
              self->attached(conn, attempt, targetId, attached["sessionId"].get<std::string>());
            },
            kSetUpTimeout);
      },
      kSetUpTimeout);
}

void LMRBrowserPage::attached(const std::shared_ptr<LMRDevTools>& conn, uint64_t attempt, const std::string& targetId,
                              const std::string& sessionId) {
  std::string script;
  bool pauseAll;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (attempt != openAttempt_ || state_ != State::Opening) {
      conn->send("Target.closeTarget", {{"targetId", targetId}});
      return;
    }
    connection_ = conn;
    targetId_ = targetId;
    sessionId_ = sessionId;
    mainFrameId_ = targetId;  // a page target's main frame has the target's id
    script = pageAPIScript(policy_.rules());
    // The rules given while the page opened: its requests are paused before it runs.
    pauseAll = !resourceRules_->empty();
    pausingSession_ = sessionId;
    pausing_ = pauseAll ? Pausing::All : Pausing::Documents;
    // Under the lock, so that a close meanwhile removes it.
    LMRBrowser::shared().addSession(sessionId, weak_from_this());
  }
  // Commands on one session run in order: the last one's answer means all are set up.
  conn->send("Page.enable", vor::Json::object(), sessionId, nullptr, kSetUpTimeout);
  conn->send("Runtime.enable", vor::Json::object(), sessionId, nullptr, kSetUpTimeout);
  conn->send("Log.enable", vor::Json::object(), sessionId, nullptr, kSetUpTimeout);
  conn->send("Runtime.addBinding", {{"name", kBinding}}, sessionId, nullptr, kSetUpTimeout);
  conn->send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, sessionId, nullptr, kSetUpTimeout);
  conn->send("Emulation.setTouchEmulationEnabled", {{"enabled", true}, {"maxTouchPoints", 5}}, sessionId, nullptr,
             kSetUpTimeout);
  // The checks on the page's requests are in force before anything loads, or nothing
  // does: a page whose requests the browser will not pause does not open.
  auto refused = std::make_shared<std::string>();
  auto noted = [refused](vor::Json, const std::string& error) {
    if (!error.empty() && refused->empty()) *refused = error;
  };
  conn->send("Fetch.enable", fetchPatterns(pauseAll), sessionId, noted, kSetUpTimeout);
  conn->send("Target.setAutoAttach", autoAttachParams(), sessionId, noted, kSetUpTimeout);
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  conn->send(
      "Runtime.runIfWaitingForDebugger", vor::Json::object(), sessionId,
      [weak, attempt, refused](vor::Json, const std::string& error) {
        auto self = weak.lock();
        if (!self) return;
        if (!error.empty()) return self->openFailed(attempt, "the browser's page was not set up: " + error);
        if (!refused->empty()) {
          return self->openFailed(attempt, "the browser refused to pause the page's requests: " + *refused);
        }
        self->opened(attempt);
      },
      kSetUpTimeout);
}

void LMRBrowserPage::opened(uint64_t attempt) {
  // What waited goes in order; what is given while it goes waits behind it.
  for (;;) {
    std::vector<Waiting> batch;
    std::shared_ptr<LMRDevTools> conn;
    std::string sessionId;
    bool answers = false;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (attempt != openAttempt_ || state_ != State::Opening) return;
      if (waiting_.empty()) {
        state_ = State::Open;
        answers = !answers_.empty() && !answersInFlight_;
        if (answers) answersInFlight_ = true;
      } else {
        batch.swap(waiting_);
        conn = connection_;
        sessionId = sessionId_;
      }
    }
    if (batch.empty()) {
      if (answers) sendAnswers();
      return;
    }
    for (auto& w : batch) conn->send(w.method, std::move(w.params), sessionId, std::move(w.completion), w.timeout);
  }
}

void LMRBrowserPage::openFailed(uint64_t attempt, const std::string& why) {
  std::vector<Waiting> waiting;
  std::vector<std::string> frames;
  std::shared_ptr<LMRDevTools> conn;
  std::string targetId, sessionId;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (attempt != openAttempt_ || state_ != State::Opening) return;
    state_ = State::Closed;
    openError_ = why;
    frames.assign(frameSessions_.begin(), frameSessions_.end());
    frameSessions_.clear();
    waiting.swap(waiting_);
    conn = std::move(connection_);
    targetId = std::move(targetId_);
    sessionId = std::move(sessionId_);
    connection_.reset();
    targetId_.clear();
    sessionId_.clear();
    answers_ = vor::Json::array();
    answersInFlight_ = false;
  }
  if (!sessionId.empty()) LMRBrowser::shared().removeSession(sessionId);
  for (const std::string& s : frames) LMRBrowser::shared().removeSession(s);
  if (conn && conn->alive() && !targetId.empty()) conn->send("Target.closeTarget", {{"targetId", targetId}});
  failWaiting(std::move(waiting), why);
}

void LMRBrowserPage::failWaiting(std::vector<Waiting> waiting, const std::string& why) {
  for (auto& w : waiting) {
    if (w.completion) w.completion(vor::Json(), why);
  }
}

void LMRBrowserPage::command(const std::string& method, vor::Json params, LMRDevTools::Completion completion,
                             std::chrono::milliseconds timeout) {
  std::shared_ptr<LMRDevTools> conn;
  std::string sessionId, why;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (state_ == State::Opening) {
      waiting_.push_back({method, std::move(params), std::move(completion), timeout});
      return;
    }
    conn = connection_;
    sessionId = sessionId_;
    if (!conn || sessionId.empty()) why = openError_.empty() ? "the page is not open in the browser" : openError_;
  }
  if (!conn || sessionId.empty()) {
    if (completion) completion(vor::Json(), why);
    return;
  }
  conn->send(method, std::move(params), sessionId, std::move(completion), timeout);
}

void LMRBrowserPage::setRefusedPausingForTesting(bool refused) { gRefusedPatternsForTesting = refused; }

void LMRBrowserPage::setPictureTimeoutForTesting(std::chrono::milliseconds timeout) {
  gPictureTimeoutMsForTesting = timeout.count();
}

void LMRBrowserPage::toEngine(std::function<void(LMRWebEngine&)> fn) {
  vor::dispatchMain([engine = engine_, fn = std::move(fn)] {
    if (rt::Ref<LMRWebEngine> e = engine.lock()) fn(*e);
  });
}

void LMRBrowserPage::close() {
  std::shared_ptr<LMRDevTools> conn;
  std::string targetId, sessionId;
  std::vector<Waiting> waiting;
  std::vector<std::string> frames;
  {
    std::lock_guard<std::mutex> g(mutex_);
    frames.assign(frameSessions_.begin(), frameSessions_.end());
    frameSessions_.clear();
    // An open on its way makes no page now.
    ++openAttempt_;
    openError_.clear();
    waiting.swap(waiting_);
    state_ = State::Closed;
    conn = std::move(connection_);
    targetId = std::move(targetId_);
    sessionId = std::move(sessionId_);
    targetId_.clear();
    sessionId_.clear();
  }
  if (!sessionId.empty()) LMRBrowser::shared().removeSession(sessionId);
  for (const std::string& s : frames) LMRBrowser::shared().removeSession(s);
  // The browser may never answer a closed page's commands (a picture waits for a frame
  // that will not be drawn): each ends now.
  if (conn && !sessionId.empty()) conn->failSession(sessionId, "the page was closed");
  if (conn && conn->alive() && !targetId.empty()) conn->send("Target.closeTarget", {{"targetId", targetId}});
  failWaiting(std::move(waiting), "the page was closed");
}

void LMRBrowserPage::browserEnded(const std::string& why, const LMRDevTools* connection) {
  std::vector<Waiting> waiting;
  std::vector<std::string> frames;
  uint64_t generation;
  std::string sessionId;
  {
    std::shared_ptr<LMRDevTools> conn;
    {
      std::lock_guard<std::mutex> g(mutex_);
      // A page that opens anew (its old browser ended) is not this end's.
      if (!connection || connection_.get() != connection) return;
      conn = connection_;
      sessionId = sessionId_;
    }
    // A crashed or detached page's session answers nothing more. Its commands end
    // first: a load's own command reports the load's end.
    if (!sessionId.empty()) conn->failSession(sessionId, why);
  }
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (connection_.get() != connection) return;
    // While the page opened, every load waited for it and reports its own end.
    generation = state_ == State::Opening ? 0 : loadGeneration_;
    waiting.swap(waiting_);
    state_ = State::Closed;
    if (generation != 0) loadGeneration_ = 0;
    sessionId = std::move(sessionId_);
    sessionId_.clear();
    targetId_.clear();
    connection_.reset();
    frames.assign(frameSessions_.begin(), frameSessions_.end());
    frameSessions_.clear();
    contexts_.clear();
    opaqueContexts_.clear();
    callbackOwners_.clear();
    growing_.clear();
    additionIds_.clear();
    mainContextId_ = 0;
    answers_ = vor::Json::array();
    answersInFlight_ = false;
  }
  failWaiting(std::move(waiting), why);
  if (!sessionId.empty()) LMRBrowser::shared().removeSession(sessionId);
  for (const std::string& s : frames) LMRBrowser::shared().removeSession(s);
  if (generation != 0 && generation != kUnreportedLoad) loadFinished(generation, false, why);
  toEngine([why](LMRWebEngine& e) { e.pageEnded(why); });
}

void LMRBrowserPage::loadFinished(uint64_t generation, bool ok, const std::string& error) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (headerLoad_ && headerLoad_->generation == generation) headerLoad_.reset();
    // A load that failed brings no document (an answer the browser would not show, a
    // download): the one before stays, and can be pictured. A later load's still comes.
    if (!ok && (loadGeneration_ == 0 || loadGeneration_ == generation)) awaitingDocument_ = false;
  }
  if (!ok) {
    // The document the frame still shows, whose address the web view keeps.
    std::string stays;
    {
      std::lock_guard<std::mutex> g(mutex_);
      auto f = frames_.find(mainFrameId_);
      if (f != frames_.end() && f->second.url != "about:blank" && !startsWith(f->second.url, "chrome-error:")) {
        stays = f->second.url;
      }
    }
    toEngine([generation, error, stays](LMRWebEngine& e) { e.pageFinishedLoading(generation, false, error, {}, stays); });
    return;
  }
  // The history as of this load reaches the engine before the load's end does.
  refreshHistory();
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  // The title, and the HTTP status the document was answered with (0 for a file).
  const char* kLoaded = "[document.title, (performance.getEntriesByType('navigation')[0] || {}).responseStatus || 0]";
  command("Runtime.evaluate", {{"expression", kLoaded}, {"returnByValue", true}},
          [weak, generation](vor::Json result, const std::string& err) {
            auto [value, failed] = evaluation(result, err);
            bool pair = value.is_array() && value.size() == 2;
            std::string title = pair && value[0].is_string() ? value[0].get<std::string>() : std::string();
            int status = pair && value[1].is_number_integer() ? value[1].get<int>() : 0;
            auto self = weak.lock();
            if (!self) return;
            std::string url;
            {
              std::lock_guard<std::mutex> g(self->mutex_);
              auto f = self->frames_.find(self->mainFrameId_);
              if (f != self->frames_.end() && f->second.url != "about:blank") url = f->second.url;
            }
            self->toEngine([generation, title, url, status](LMRWebEngine& e) {
              e.pageFinishedLoading(generation, true, {}, title, url);
              if (status >= 400) e.pageAnsweredHTTPError(status, url);
            });
          });
}

void LMRBrowserPage::navigate(const std::string& url, uint64_t generation, const LMRLoadHeaders& headers) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    loadGeneration_ = generation;
    awaitingDocument_ = true;
    headerLoad_.reset();
    serving_.reset();
    if (!headers.empty()) headerLoad_ = HeaderLoad{generation, headers, originOf(url), {}};
  }
  go(url, generation);
}

void LMRBrowserPage::go(const std::string& url, uint64_t generation) {
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  command(
      "Page.navigate", {{"url", url}},
      [weak, generation](vor::Json result, const std::string& error) {
        auto self = weak.lock();
        if (!self) return;
        std::string why = error;
        if (why.empty() && result.contains("errorText") && result["errorText"].is_string()) {
          why = result["errorText"].get<std::string>();
        }
        if (why.empty()) return;  // the load event finishes it
        {
          std::lock_guard<std::mutex> g(self->mutex_);
          // Ended already (the frame stopped first), or superseded: said once.
          if (self->loadGeneration_ != generation) return;
          self->loadGeneration_ = 0;
        }
        self->loadFinished(generation, false, why);
      },
      kLoadTimeout);
}

void LMRBrowserPage::loadHTML(const std::string& html, const std::string& baseURL, const std::string& mimeType,
                              uint64_t generation) {
  if (baseURL != "about:blank") {
    {
      std::lock_guard<std::mutex> g(mutex_);
      loadGeneration_ = generation;
      awaitingDocument_ = true;
      policy_.setCoreHTML(false);
      headerLoad_.reset();
      serving_ = ServedDocument{generation, {}, std::make_shared<const std::string>(html), mimeType};
    }
    // A fragment is never requested; the document is the address's without it.
    return go(withoutFragment(baseURL), generation);
  }
  {
    std::lock_guard<std::mutex> g(mutex_);
    loadGeneration_ = kUnreportedLoad;
    policy_.setCoreHTML(true);
    serving_.reset();
  }
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  command(
      "Page.navigate", {{"url", "about:blank"}},
      [weak, generation, html](vor::Json, const std::string& error) {
        auto self = weak.lock();
        if (!self) return;
        if (!error.empty()) return self->loadFinished(generation, false, error);
        std::string frameId;
        {
          std::lock_guard<std::mutex> g(self->mutex_);
          frameId = self->mainFrameId_;
        }
        self->command("Page.setDocumentContent", {{"frameId", frameId}, {"html", html}},
                      [weak, generation](vor::Json, const std::string& err) {
                        auto s = weak.lock();
                        if (!s) return;
                        {
                          std::lock_guard<std::mutex> g(s->mutex_);
                          if (s->loadGeneration_ == kUnreportedLoad) s->loadGeneration_ = 0;
                        }
                        s->loadFinished(generation, err.empty(), err);
                      });
      },
      kLoadTimeout);
}

void LMRBrowserPage::reload(uint64_t generation) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    loadGeneration_ = generation;
    awaitingDocument_ = true;
    serving_.reset();
  }
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  command("Page.reload", vor::Json::object(), [weak, generation](vor::Json, const std::string& error) {
    if (auto self = weak.lock(); self && !error.empty()) self->loadFinished(generation, false, error);
  });
}

void LMRBrowserPage::stop() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    loadGeneration_ = 0;
    awaitingDocument_ = false;
    serving_.reset();
  }
  command("Page.stopLoading", vor::Json::object());
}

void LMRBrowserPage::goToOffset(int offset, uint64_t generation) {
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  command("Page.getNavigationHistory", vor::Json::object(),
          [weak, offset, generation](vor::Json result, const std::string& error) {
            auto self = weak.lock();
            if (!self) return;
            const vor::Json* entries = result.contains("entries") ? &result["entries"] : nullptr;
            int64_t index = result.value("currentIndex", int64_t{-1}) + offset;
            if (!error.empty() || !entries || !entries->is_array() || index < 0 ||
                index >= static_cast<int64_t>(entries->size())) {
              return self->loadFinished(generation, false, error.empty() ? "no such page in the history" : error);
            }
            {
              std::lock_guard<std::mutex> g(self->mutex_);
              self->loadGeneration_ = generation;
              self->awaitingDocument_ = true;
              self->serving_.reset();
            }
            self->command("Page.navigateToHistoryEntry", {{"entryId", (*entries)[static_cast<size_t>(index)]["id"]}},
                          [weak, generation](vor::Json, const std::string& err) {
                            if (auto s = weak.lock(); s && !err.empty()) s->loadFinished(generation, false, err);
                          });
          });
}

void LMRBrowserPage::refreshHistory() {
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  command("Page.getNavigationHistory", vor::Json::object(), [weak](vor::Json result, const std::string& error) {
    auto self = weak.lock();
    if (!self || !error.empty() || !result.contains("entries") || !result["entries"].is_array()) return;
    std::vector<std::string> urls;
    int64_t index = result.value("currentIndex", int64_t{-1});
    // The blank page every target starts with is not the application's history.
    size_t first = 0;
    const auto& entries = result["entries"];
    while (first < entries.size() && entries[first].value("url", "") == "about:blank" &&
           static_cast<int64_t>(first) < index) {
      ++first;
    }
    for (size_t i = first; i < entries.size(); ++i) urls.push_back(entries[i].value("url", ""));
    index -= static_cast<int64_t>(first);
    self->toEngine([urls = std::move(urls), index](LMRWebEngine& e) { e.pageHistoryChanged(urls, index); });
  });
}

void LMRBrowserPage::evaluate(const std::string& script, EvalCompletion completion) {
  command(
      "Runtime.evaluate", {{"expression", script}, {"returnByValue", true}, {"userGesture", true}},
      [completion = std::move(completion)](vor::Json result, const std::string& error) {
        if (!completion) return;
        auto [value, failed] = evaluation(result, error);
        vor::dispatchMain([completion, value = std::move(value), failed = std::move(failed)] { completion(value, failed); });
      });
}

void LMRBrowserPage::setViewport(double width, double height, double scale) {
  if (width < 1 || height < 1) return;
  command("Emulation.setDeviceMetricsOverride", {{"width", std::lround(width)},
                                                 {"height", std::lround(height)},
                                                 {"deviceScaleFactor", scale > 0 ? scale : 1},
                                                 {"mobile", true}});
}

void LMRBrowserPage::setUserAgent(const std::string& userAgent) {
  if (!userAgent.empty()) command("Emulation.setUserAgentOverride", {{"userAgent", userAgent}});
}

void LMRBrowserPage::capturePNG(std::function<void(std::optional<std::string> png)> then) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    // A navigation whose document has not come yet has nothing to show, and the browser
    // never answers a picture asked then (the view it would draw goes with the document
    // being replaced): only the time limit would end the wait.
    if (awaitingDocument_) return vor::dispatchMain([then = std::move(then)] { then(std::nullopt); });
  }
  int64_t forTesting = gPictureTimeoutMsForTesting;
  auto timeout = forTesting ? std::chrono::milliseconds(forTesting) : kPictureTimeout;
  command("Page.captureScreenshot", {{"format", "png"}},
          [then = std::move(then)](vor::Json result, const std::string& error) mutable {
            bool ok = error.empty() && result.contains("data") && result["data"].is_string();
            // A picture is megabytes of text: decoded by a worker, not the browser's reader.
            vor::globalQueue(vor::QueuePriority::Background).async([then = std::move(then), ok, result = std::move(result)]() mutable {
              std::optional<std::string> png;
              if (ok) png = vor::base64Decode(result["data"].get_ref<const std::string&>());
              vor::dispatchMain([then = std::move(then), png = std::move(png)]() mutable { then(std::move(png)); });
            });
          },
          timeout);
}

// --- what the frame adds --------------------------------------------------------------

namespace {

// Makes the main frame's document adopt `sheets` in place of those it adopted from here
// before (kept on the document under a name of the core's).
std::string styleSheetsScript(const std::vector<std::string>& sheets) {
  return R"JS((function (sheets) {
  if (window.top !== window) return;
  var d = document, key = '__vorlandStyleSheets', old = d[key] || [];
  var made = [];
  sheets.forEach(function (css) {
    try { var s = new CSSStyleSheet(); s.replaceSync(css); made.push(s); } catch (e) {}
  });
  d.adoptedStyleSheets = d.adoptedStyleSheets.filter(function (s) { return old.indexOf(s) < 0; }).concat(made);
  Object.defineProperty(d, key, { value: made, configurable: true });
}))JS" + std::string("(") + literal(sheets) + ");";
}

// A preload script as a block of the main frame's document.
std::string preloadScript(const std::string& name, const std::string& text) {
  std::string out = "if (window.top === window) {\n" + text + "\n}\n";
  // The browser names the script in its errors by this address.
  if (name.find_first_of("\r\n") == std::string::npos) out += "//# sourceURL=" + name + "\n";
  return out;
}

}  // namespace

void LMRBrowserPage::setPageAdditions(const LMRPageAdditions& additions) {
  std::vector<std::string> sources;
  if (!additions.styleSheets.empty()) sources.push_back(styleSheetsScript(additions.styleSheets));
  for (const auto& [name, text] : additions.scripts) sources.push_back(preloadScript(name, text));
  std::vector<std::string> earlier;
  uint64_t change;
  {
    std::lock_guard<std::mutex> g(mutex_);
    change = ++additionsChange_;
    earlier.swap(additionIds_);
  }
  for (const std::string& id : earlier) command("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", id}});
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  for (std::string& source : sources) {
    command("Page.addScriptToEvaluateOnNewDocument", {{"source", std::move(source)}},
            [weak, change](vor::Json result, const std::string& error) {
              auto self = weak.lock();
              if (!self || !error.empty() || !result.contains("identifier") || !result["identifier"].is_string()) return;
              std::string id = result["identifier"].get<std::string>();
              {
                std::lock_guard<std::mutex> g(self->mutex_);
                if (change == self->additionsChange_) return self->additionIds_.push_back(std::move(id));
              }
              // A later change came first: this one's script is not wanted any more.
              self->command("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", id}});
            });
  }
  // The document shown changes its look at once; its scripts have run already.
  evaluate(styleSheetsScript(additions.styleSheets), nullptr);
}

