#include "core/web/LMRBrowserPage.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>

#include "core/engine/KWPathUtil.h"
#include "core/engine/LMRAppContext.h"
#include "core/engine/LMRCallDispatcher.h"
#include "core/web/LMRBrowser.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/web/LMRLargeAnswer.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/base/LMRLOG.h"
#include "core/web/LMRWebEngine.h"
#include "core/base/QXJSON.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"

namespace {

constexpr const char* kBinding = "__quibPost";
constexpr const char* kSyncMarker = "quib:execSync";
// A load the engine does not wait for (the blank page under core-loaded HTML).
constexpr uint64_t kUnreportedLoad = UINT64_MAX;
// The callback ids the page object makes ("quib-<document>-<n>").
constexpr std::string_view kPageCallbackPrefix = "quib-";
// A smaller bound on the callback ids waiting, for tests (0: none).
std::atomic<size_t> gMaxCallbackOwnersForTesting{0};
// Another time limit for pictures, for tests (0: none).
std::atomic<int64_t> gPictureTimeoutMsForTesting{0};

// Why a call whose callbacks find no room in the page's table is refused.
constexpr std::string_view kNoRoomText =
    "the page has too many calls waiting for their answers; call again once some are answered";

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// What the browser requests for an address: a fragment is never sent.
std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

// Scheme, host and port of an address (ports spelled out); "" when it has no host.
std::string originOf(const std::string& url) {
  auto u = vor::URL::parse(url);
  if (!u || !u->host) return std::string();
  std::string scheme = lower(u->scheme);
  uint16_t port = u->port ? *u->port : scheme == "https" ? 443 : scheme == "http" ? 80 : 0;
  return scheme + "://" + lower(*u->host) + ":" + std::to_string(port);
}

// The page's navigations kept in mind at a time (addresses asked for, requests made).
constexpr size_t kRememberedNavigations = 8;

// JSON text that is also a valid script literal (invalid UTF-8 replaced).
std::string literal(const vor::Json& value) { return value.dump(-1, ' ', false, vor::Json::error_handler_t::replace); }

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

// The value of a Runtime.evaluate result, or why the script failed.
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

}  // namespace

std::string LMRBrowserPage::pageAPIScript(const Rules& rules) {
  // The core checks every call; the page side only keeps the object away from
  // documents that could not use it.
  static const std::string script = R"JS((function (hosts) {
  'use strict';
  var post = window.__quibPost;
  try { delete window.__quibPost; } catch (e) {}
  if (typeof post !== 'function' || window.quib) return;
  var l = window.location, web = l.protocol === 'http:' || l.protocol === 'https:';
  // A host the manifest names bare is https only; plain http is written out.
  function named(host) {
    return hosts.indexOf(l.protocol + '//' + host) >= 0 || (l.protocol === 'https:' && hosts.indexOf(host) >= 0);
  }
  if (web ? !named(l.hostname.toLowerCase()) && !named(l.host.toLowerCase())
          : l.protocol !== 'file:' && l.href !== 'about:blank') return;
  // A sandboxed frame at an allowed address has an opaque origin: not the application's
  // (the core refuses its calls too). A file: page's origin reads "null" as well, but only
  // a sandboxed document is refused its cookies.
  if (web && window.origin === 'null') return;
  if (l.href !== 'about:blank') { try { void document.cookie; } catch (e) { return; } }
  var prompt = window.prompt.bind(window), stringify = JSON.stringify, parse = JSON.parse;
  var queue = [], scheduled = false, seq = 0, callbacks = Object.create(null);
  // Callback ids are this document's own, so frames of one web view never share one.
  var doc = (function () {
    try { var a = new Uint32Array(2); crypto.getRandomValues(a); return a[0].toString(36) + a[1].toString(36); }
    catch (e) { return Math.random().toString(36).slice(2); }
  })();
  function flush() { scheduled = false; if (!queue.length) return; var calls = queue; queue = []; post(stringify(calls)); }
  function prepare(args) {
    if (args === undefined || args === null) return null;
    if (!Array.isArray(args)) args = [args];
    return args.map(function (a) { return withCallbacks(a, 0); });
  }
  // A function anywhere in the arguments is a callback (dialogs take theirs inside a
  // list); plain lists and objects are copied to find them, as deep as a call may nest.
  function withCallbacks(a, depth) {
    if (typeof a === 'function') {
      var id = 'quib-' + doc + '-' + (++seq);
      callbacks[id] = a;
      return id;
    }
    if (a === null || typeof a !== 'object' || depth >= 32) return a;
    if (Array.isArray(a)) return a.map(function (e) { return withCallbacks(e, depth + 1); });
    var proto = Object.getPrototypeOf(a);
    if (proto !== Object.prototype && proto !== null) return a;
    var out = {};
    Object.keys(a).forEach(function (k) { out[k] = withCallbacks(a[k], depth + 1); });
    return out;
  }
  var quib = {
    exec: function (feature, action, args) {
      queue.push([String(feature), String(action), prepare(args)]);
      // Calls made in one task travel together, a bounded number at a time.
      if (queue.length >= 1000) { var calls = queue; queue = []; post(stringify(calls)); }
      else if (!scheduled) { scheduled = true; Promise.resolve().then(flush); }
    },
    execSync: function (feature, action, args) {
      var r = prompt('quib:execSync', stringify([String(feature), String(action), prepare(args)]));
      if (typeof r !== 'string') throw new Error('quib.execSync: the call was not answered');
      var tag = r.charAt(0), text = r.slice(1);
      if (tag === 'e') throw new Error(text);
      if (tag === 'n' || text === 'undefined') return undefined;
      try { return parse(text); } catch (e) { return text; }
    },
    callbacks: callbacks,
    callback: function (id, status, message, keep) {
      var f = callbacks[id];
      if (!keep) delete callbacks[id];
      if (typeof f === 'function') f(status, message, keep);
      else if (typeof quib.onanswer === 'function') quib.onanswer(id, status, message, keep);
    },
    refused: function (feature, action, why) {
      console.error('quib.exec("' + feature + '", "' + action + '"): ' + why);
    }
  };
  // A large answer comes in pieces (each its own script) before the answer naming them;
  // a kept callback's long string that grew is sent only as what was added.
  var pieces = [], grown = {};
  Object.defineProperty(quib, '__piece', { value: function (s) { pieces.push(s); } });
  function joined(a) {
    var id = a[0], message = a[2], g = grown[id] || {};
    a[4].forEach(function (p) {
      var key = p[0], mode = p[1], s = pieces.splice(0, p[2]).join('');
      if (mode === 2) { message = JSON.parse(s).message; return; }
      if (mode === 1) s = g[key] + s;
      g[key] = s;
      if (key === '') message = s; else message[key] = s;
    });
    if (a[3]) grown[id] = g;
    return message;
  }
  Object.defineProperty(quib, '__deliver', { value: function (answers) {
    for (var i = 0; i < answers.length; i++) {
      var a = answers[i];
      try {
        var message = a.length > 4 ? joined(a) : a[2];
        if (!a[3] || a.length <= 4) delete grown[a[0]];
        quib.callback(a[0], a[1], message, a[3]);
      }
      catch (e) { setTimeout(function () { throw e; }); }
    }
  } });
  window.quib = quib;
}))JS";
  return script + "(" + literal(rules.hosts) + ");";
}

LMRBrowserPage::LMRBrowserPage(LMRWebEngine* engine) : engine_(engine) {}

LMRBrowserPage::~LMRBrowserPage() { close(); }

bool LMRBrowserPage::pageMayCall(const std::string& url, const Rules& rules, bool coreHTML) {
  std::string l = lower(url.substr(0, 12));
  if (startsWith(l, "file:")) {
    if (rules.wwwPath.empty()) return false;
    auto u = vor::URL::parse(url);
    auto path = u ? u->filePath() : std::nullopt;
    return path && KWPathUtil::isInsideFolder(*path, rules.wwwPath);
  }
  if (startsWith(l, "http://") || startsWith(l, "https://")) {
    auto u = vor::URL::parse(url);
    if (!u || !u->host) return false;
    std::string host = lower(*u->host);
    std::string hostPort = u->port ? host + ":" + std::to_string(*u->port) : host;
    std::string scheme = startsWith(l, "https://") ? "https://" : "http://";
    // A host named bare is https only: plain http is open to anyone on the path.
    return std::any_of(rules.hosts.begin(), rules.hosts.end(), [&](const std::string& h) {
      return h == scheme + host || h == scheme + hostPort || (scheme == "https://" && (h == host || h == hostPort));
    });
  }
  return coreHTML && url == "about:blank";
}

bool LMRBrowserPage::pageMayNavigate(const std::string& url, const Rules& rules) {
  // about: documents hold nothing from outside the page.
  return pageMayCall(url, rules, false) || startsWith(lower(url.substr(0, 6)), "about:");
}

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

namespace {

// What the browser pauses for the core to decide: documents, or every request.
vor::Json fetchPatterns(bool all) {
  vor::Json pattern = {{"urlPattern", "*"}, {"requestStage", "Request"}};
  if (!all) pattern["resourceType"] = "Document";
  return {{"patterns", vor::Json::array({pattern})}};
}

}  // namespace

void LMRBrowserPage::open(const std::string& frameID, Rules rules, rt::Ref<LMRAppContext> app) {
  uint64_t attempt;
  std::string oldSession;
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
    rules_ = std::move(rules);
    mainFrameId_.clear();
    frames_.clear();
    contexts_.clear();
    opaqueContexts_.clear();
    callbackOwners_.clear();
    growing_.clear();
    mainContextId_ = 0;
    coreHTML_ = false;
    mayCallCache_.clear();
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
    script = pageAPIScript(rules_);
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
  conn->send("Runtime.addBinding", {{"name", kBinding}}, sessionId, nullptr, kSetUpTimeout);
  conn->send("Page.addScriptToEvaluateOnNewDocument", {{"source", script}}, sessionId, nullptr, kSetUpTimeout);
  conn->send("Emulation.setTouchEmulationEnabled", {{"enabled", true}, {"maxTouchPoints", 5}}, sessionId, nullptr,
             kSetUpTimeout);
  conn->send("Fetch.enable", fetchPatterns(pauseAll), sessionId);
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  conn->send(
      "Runtime.runIfWaitingForDebugger", vor::Json::object(), sessionId,
      [weak, attempt](vor::Json, const std::string& error) {
        auto self = weak.lock();
        if (!self) return;
        if (!error.empty()) return self->openFailed(attempt, "the browser's page was not set up: " + error);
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
  std::shared_ptr<LMRDevTools> conn;
  std::string targetId, sessionId;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (attempt != openAttempt_ || state_ != State::Opening) return;
    state_ = State::Closed;
    openError_ = why;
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

void LMRBrowserPage::toEngine(std::function<void(LMRWebEngine&)> fn) {
  vor::dispatchMain([engine = engine_, fn = std::move(fn)] {
    if (rt::Ref<LMRWebEngine> e = engine.lock()) fn(*e);
  });
}

void LMRBrowserPage::loadFinished(uint64_t generation, bool ok, const std::string& error) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (headerLoad_ && headerLoad_->generation == generation) headerLoad_.reset();
  }
  if (!ok) {
    toEngine([generation, error](LMRWebEngine& e) { e.pageFinishedLoading(generation, false, error, {}); });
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
          if (self->loadGeneration_ == generation) self->loadGeneration_ = 0;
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
      coreHTML_ = false;
      headerLoad_.reset();
      serving_ = ServedDocument{generation, {}, std::make_shared<const std::string>(html), mimeType};
    }
    // A fragment is never requested; the document is the address's without it.
    return go(withoutFragment(baseURL), generation);
  }
  {
    std::lock_guard<std::mutex> g(mutex_);
    loadGeneration_ = kUnreportedLoad;
    coreHTML_ = true;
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

void LMRBrowserPage::serve(const std::string& requestId, const std::string& html, const std::string& mimeType) {
  vor::Json headers = vor::Json::array({{{"name", "Content-Type"}, {"value", mimeType + "; charset=utf-8"}}});
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  command("Fetch.fulfillRequest",
          {{"requestId", requestId}, {"responseCode", 200}, {"responseHeaders", std::move(headers)},
           {"body", vor::base64Encode(html)}},
          [weak, requestId](vor::Json, const std::string& error) {
            auto self = weak.lock();
            if (!self || error.empty()) return;
            // Never left paused: the load fails rather than hang.
            LMRLOG::NSLog("vorland: the browser did not take a text shown at an address: " + error);
            self->command("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Failed"}});
          });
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

void LMRBrowserPage::close() {
  std::shared_ptr<LMRDevTools> conn;
  std::string targetId, sessionId;
  std::vector<Waiting> waiting;
  {
    std::lock_guard<std::mutex> g(mutex_);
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
  // The browser may never answer a closed page's commands (a picture waits for a frame
  // that will not be drawn): each ends now.
  if (conn && !sessionId.empty()) conn->failSession(sessionId, "the page was closed");
  if (conn && conn->alive() && !targetId.empty()) conn->send("Target.closeTarget", {{"targetId", targetId}});
  failWaiting(std::move(waiting), "the page was closed");
}

// --- answers -------------------------------------------------------------------------

void LMRBrowserPage::deliverAnswer(const LMRPageAnswer& answer) {
  if (answer.textSize() > vor::web::kLargeAnswerBytes) {
    deliverLargeAnswer(answer);
    return;
  }
  // Read from a large answer's text on the answering thread, outside the lock.
  vor::Json message = answer.payload();
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (state_ == State::Closed) return;
    growing_.forget(answer.callbackId);
    answers_.push_back(vor::Json::array({answer.callbackId, answer.status, std::move(message), answer.keepCallback}));
    // They go with the next batch, or once the page is open.
    if (answersInFlight_ || state_ == State::Opening) return;
    answersInFlight_ = true;
  }
  sendAnswers();
}

// The answer's skeleton goes as usual, its long strings (or, when it has no such shape,
// its whole text) as pieces the page joins; a string the page holds a prefix of goes as
// what follows that prefix. All of it is cut here, on the answering thread.
void LMRBrowserPage::deliverLargeAnswer(const LMRPageAnswer& answer) {
  std::string joined;
  std::string_view text = answer.wholeText(joined);
  std::optional<vor::web::SplitAnswer> split = vor::web::splitAnswer(text);
  vor::Json message;
  if (split) {
    vor::Json skeleton = vor::Json::parse(split->skeleton, nullptr, false);
    if (skeleton.is_object()) message = std::move(skeleton["message"]);
    if (skeleton.is_discarded() || split->skeleton.size() > vor::web::kLargeAnswerBytes) split.reset();
  }
  // [key, mode, pieces...]: mode 0 a string, 1 what follows the string the page holds,
  // 2 the whole answer's JSON text.
  vor::Json parts = vor::Json::array();
  auto addPieces = [](vor::Json& part, std::string_view piece, bool escaped) {
    for (size_t from = 0; from < piece.size();) {
      size_t to = vor::web::pieceEnd(piece, from, vor::web::kPieceBytes, escaped);
      std::string_view cut = piece.substr(from, to - from);
      if (escaped) {
        std::string quoted;
        quoted.reserve(cut.size() + 2);
        quoted.append("\"").append(cut).append("\"");
        part.push_back(std::move(quoted));
      } else {
        part.push_back(literal(vor::Json(std::string(cut))));
      }
      from = to;
    }
  };
  // What the page holds is decided under the lock; the pieces are cut outside it.
  int64_t context;
  std::vector<size_t> held;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (state_ == State::Closed) return;
    context = answerContext(answer.callbackId, answer.keepCallback, false);
    if (split) {
      for (const auto& s : split->strings) {
        held.push_back(growing_.given(answer.callbackId, context, s.key, text.substr(s.begin, s.end - s.begin)));
      }
    }
    if (!split || !answer.keepCallback) growing_.forget(answer.callbackId);
  }
  if (!split) {
    vor::Json part = vor::Json::array({"", 2});
    addPieces(part, text, false);
    parts.push_back(std::move(part));
  } else {
    for (size_t i = 0; i < split->strings.size(); ++i) {
      const auto& s = split->strings[i];
      vor::Json part = vor::Json::array({s.key, held[i] ? 1 : 0});
      addPieces(part, text.substr(s.begin + held[i], s.end - s.begin - held[i]), true);
      parts.push_back(std::move(part));
    }
  }
  std::unique_lock<std::mutex> g(mutex_);
  if (state_ == State::Closed) return;
  answers_.push_back(vor::Json::array(
      {answer.callbackId, answer.status, std::move(message), answer.keepCallback, std::move(parts), context}));
  if (answersInFlight_ || state_ == State::Opening) return;
  answersInFlight_ = true;
  g.unlock();
  sendAnswers();
}

int64_t LMRBrowserPage::answerContext(const std::string& id, bool keep, bool take) {
  // An answer to a page-made callback goes to the document that made the call, and
  // nowhere once that document is gone; the page's own ids go to the main document.
  if (!startsWith(id, kPageCallbackPrefix)) return mainContextId_;
  auto owner = callbackOwners_.find(id);
  int64_t context = owner != callbackOwners_.end() && contexts_.count(owner->second) ? owner->second : 0;
  if (take && owner != callbackOwners_.end() && (!keep || context == 0)) callbackOwners_.erase(owner);
  return context;
}
void LMRBrowserPage::sendAnswers() {
  for (;;) {
    // context -> its answers, in order
    std::vector<std::pair<int64_t, vor::Json>> batches;
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (answers_.empty()) {
        answersInFlight_ = false;
        return;
      }
      vor::Json answers;
      answers.swap(answers_);
      answers_ = vor::Json::array();
      for (auto& answer : answers) {
        const std::string id = answer[0].is_string() ? answer[0].get<std::string>() : std::string();
        bool keep = answer[3].is_boolean() && answer[3].get<bool>();
        int64_t context = answerContext(id, keep, true);
        // A document that may not call gets no answers (they are on the channel still);
        // pieces cut for another document are no use to this one.
        bool cutForIt = answer.size() < 6 || answer[5].get<int64_t>() == context;
        if (!cutForIt) growing_.forget(id);
        if (context == 0 || !cutForIt || !contextMayCall(context)) continue;
        if (answer.size() >= 6) answer.erase(5);
        auto b = std::find_if(batches.begin(), batches.end(), [context](const auto& x) { return x.first == context; });
        if (b == batches.end()) b = batches.emplace(batches.end(), context, vor::Json::array());
        b->second.push_back(std::move(answer));
      }
    }
    if (batches.empty()) continue;
    std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
    for (size_t i = 0; i < batches.size(); ++i) {
      bool last = i + 1 == batches.size();
      // Pieces first, in order, each its own script; the answer then names how many.
      for (auto& answer : batches[i].second) {
        if (answer.size() < 5) continue;
        for (auto& part : answer[4]) {
          size_t count = part.size() - 2;
          for (size_t p = 2; p < part.size(); ++p) {
            std::string expression = "quib.__piece(";
            expression.append(part[p].get_ref<const std::string&>()).append(")");
            part[p] = nullptr;
            command("Runtime.evaluate", {{"expression", std::move(expression)}, {"contextId", batches[i].first}});
          }
          part = vor::Json::array({part[0], part[1], count});
        }
      }
      command("Runtime.evaluate",
              {{"expression", "quib.__deliver(" + literal(batches[i].second) + ")"}, {"contextId", batches[i].first}},
              [weak, last](vor::Json, const std::string&) {
                if (auto self = weak.lock(); self && last) self->sendAnswers();
              });
    }
    return;
  }
}

// --- events --------------------------------------------------------------------------

bool LMRBrowserPage::urlMayCall(const std::string& url, bool mainFrame) const {
  if (url == "about:blank") return mainFrame && coreHTML_;
  auto cached = mayCallCache_.find(url);
  if (cached != mayCallCache_.end()) return cached->second;
  bool ok = pageMayCall(url, rules_, false);
  if (mayCallCache_.size() > 256) mayCallCache_.clear();
  mayCallCache_[url] = ok;
  return ok;
}

bool LMRBrowserPage::consoleMayPass(int64_t contextId) const {
  std::lock_guard<std::mutex> g(mutex_);
  return contextMayCall(contextId);
}

bool LMRBrowserPage::contextMayCall(int64_t contextId) const {
  auto c = contexts_.find(contextId);
  if (c == contexts_.end()) return false;
  auto f = frames_.find(c->second);
  if (f == frames_.end()) return false;
  bool main = c->second == mainFrameId_;
  // The address is not enough: a sandboxed frame at the application's address has an
  // opaque origin. The core's own HTML (about:blank) has one too.
  if (opaqueContexts_.count(contextId) && !(main && f->second.url == "about:blank")) return false;
  return urlMayCall(f->second.url, main);
}

int64_t LMRBrowserPage::contextOfFrame(const std::string& frameId) const {
  for (const auto& [id, frame] : contexts_) {
    if (frame == frameId) return id;
  }
  return 0;
}

void LMRBrowserPage::setMaxCallbackOwnersForTesting(size_t bound) { gMaxCallbackOwnersForTesting = bound; }

void LMRBrowserPage::setPictureTimeoutForTesting(std::chrono::milliseconds timeout) {
  gPictureTimeoutMsForTesting = timeout.count();
}

bool LMRBrowserPage::ownCallbacks(const vor::Json& args, int64_t contextId) {
  if (!args.is_array()) return true;
  // Callback ids sit where the page object put its functions: anywhere in the arguments,
  // as deep as it looks for them.
  std::vector<const std::string*> ids;
  auto find = [&](auto& self, const vor::Json& a, int depth) -> void {
    if (a.is_array() || a.is_object()) {
      if (depth >= 32) return;
      for (const auto& e : a) self(self, e, depth + 1);
      return;
    }
    if (a.is_string() && startsWith(a.get_ref<const std::string&>(), kPageCallbackPrefix)) {
      ids.push_back(&a.get_ref<const std::string&>());
    }
  };
  for (const auto& a : args) find(find, a, 0);
  size_t fresh = 0;
  for (const std::string* id : ids) fresh += callbackOwners_.count(*id) ? 0 : 1;
  size_t forTesting = gMaxCallbackOwnersForTesting;
  const size_t bound = forTesting ? forTesting : kMaxCallbackOwners;
  if (callbackOwners_.size() + fresh > bound && ownersSweptAt_ != contextsGone_) {
    // Owners of gone documents go first; answers to them are dropped either way.
    ownersSweptAt_ = contextsGone_;
    for (auto it = callbackOwners_.begin(); it != callbackOwners_.end();) {
      it = contexts_.count(it->second) ? std::next(it) : callbackOwners_.erase(it);
    }
  }
  if (callbackOwners_.size() + fresh > bound) return false;
  // The first document to use an id keeps it: another cannot take its answers.
  for (const std::string* id : ids) callbackOwners_.emplace(*id, contextId);
  return true;
}

void LMRBrowserPage::handleEvent(const std::string& method, vor::Json& params) {
  if (method == "Runtime.bindingCalled") {
    if (params.value("name", "") != kBinding) return;
    int64_t contextId = params.value("executionContextId", int64_t{0});
    std::string payload = params.value("payload", "");
    std::string url;
    bool allowed;
    {
      std::lock_guard<std::mutex> g(mutex_);
      allowed = contextMayCall(contextId);
      auto c = contexts_.find(contextId);
      if (c != contexts_.end() && frames_.count(c->second)) url = frames_[c->second].url;
    }
    if (!allowed) {
      LMRLOG::NSLog("vorland: a page at \"" + url + "\" is not the application's; its feature calls are refused");
      return;
    }
    if (payload.size() > LMRCallDispatcher::kMaxCallBytes) return console("error", "quib.exec: the calls are too large");
    auto calls = qx_parseJSON(payload, LMRCallDispatcher::kMaxCallValues);
    if (!calls || !calls.value().is_array()) return console("error", "quib.exec: the calls could not be read");
    std::vector<size_t> noRoom;
    {
      std::lock_guard<std::mutex> g(mutex_);
      for (size_t i = 0; i < calls.value().size(); ++i) {
        const vor::Json& call = calls.value()[i];
        if (call.is_array() && call.size() == 3 && !ownCallbacks(call[2], contextId)) noRoom.push_back(i);
      }
    }
    postCalls(std::move(calls.value()), std::move(url), std::move(noRoom));
    return;
  }
  if (method == "Page.javascriptDialogOpening") {
    std::string type = params.value("type", "");
    if (type == "prompt" && params.value("message", "") == kSyncMarker) {
      std::string url = params.value("url", "");
      std::string frameId = params.value("frameId", "");
      bool allowed;
      int64_t context;
      {
        std::lock_guard<std::mutex> g(mutex_);
        if (frameId.empty()) frameId = mainFrameId_;
        context = contextOfFrame(frameId);
        allowed = urlMayCall(url, frameId == mainFrameId_) && (context == 0 || contextMayCall(context));
      }
      if (!allowed) {
        LMRLOG::NSLog("vorland: a page at \"" + url + "\" is not the application's; its feature calls are refused");
        return answerDialog(false, std::string());
      }
      auto call = qx_parseJSON(params.value("defaultPrompt", ""), LMRCallDispatcher::kMaxCallValues);
      if (!call) return answerDialog(true, "ethe call is not JSON");
      bool room = true;
      if (call.value().is_array() && call.value().size() == 3 && context != 0) {
        std::lock_guard<std::mutex> g(mutex_);
        room = ownCallbacks(call.value()[2], context);
      }
      if (!room) return answerDialog(true, "e" + std::string(kNoRoomText));
      std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
      LMRBrowser::shared().pageQueue().async([weak, call = std::move(call.value()), url]() mutable {
        if (auto self = weak.lock()) self->syncCall(std::move(call), url);
      });
      return;
    }
    // The page's own dialogs: nobody is there to answer them, and a page must not hang.
    answerDialog(type == "alert" || type == "beforeunload", std::string());
    return;
  }
  if (method == "Runtime.executionContextCreated") {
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
    return;
  }
  if (method == "Runtime.executionContextDestroyed") {
    int64_t id = params.value("executionContextId", int64_t{0});
    std::lock_guard<std::mutex> g(mutex_);
    if (contexts_.erase(id)) ++contextsGone_;
    opaqueContexts_.erase(id);
    if (mainContextId_ == id) mainContextId_ = 0;
    return;
  }
  if (method == "Runtime.executionContextsCleared") {
    std::lock_guard<std::mutex> g(mutex_);
    if (!contexts_.empty()) ++contextsGone_;
    contexts_.clear();
    opaqueContexts_.clear();
    mainContextId_ = 0;
    return;
  }
  if (method == "Page.frameNavigated") {
    const vor::Json& frame = params["frame"];
    if (!frame.is_object()) return;
    std::string id = frame.value("id", "");
    std::string url = frame.value("url", "") + frame.value("urlFragment", "");
    bool main;
    {
      std::lock_guard<std::mutex> g(mutex_);
      main = id == mainFrameId_;
      frames_[id] = {url, main};
      if (main && url != "about:blank") coreHTML_ = false;
      if (main) awaitingDocument_ = false;
    }
    if (main) refreshHistory();
    return;
  }
  if (method == "Page.navigatedWithinDocument") {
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
    return;
  }
  if (method == "Page.frameDetached") {
    std::lock_guard<std::mutex> g(mutex_);
    frames_.erase(params.value("frameId", ""));
    return;
  }
  if (method == "Page.frameRequestedNavigation") {
    std::lock_guard<std::mutex> g(mutex_);
    if (params.value("frameId", "") != mainFrameId_ || params.value("disposition", "") != "currentTab") return;
    pageRequested_.push_back(params.value("url", ""));
    if (pageRequested_.size() > kRememberedNavigations) pageRequested_.pop_front();
    return;
  }
  if (method == "Fetch.requestPaused") return requestPaused(params);
  if (method == "Page.frameStartedNavigating") {
    std::string url = params.value("url", "");
    bool pageOwn;
    std::shared_ptr<const LMRRequestRules> rules;
    Rules application;
    {
      std::lock_guard<std::mutex> g(mutex_);
      pageOwn = params.value("frameId", "") == mainFrameId_ && loadGeneration_ == 0;
      rules = navigationRules_;
      if (pageOwn) application = rules_;
    }
    // One refused never starts for the engine: its paused request fails.
    if (pageOwn && (rules->rejects(withoutFragment(url)) || !pageMayNavigate(withoutFragment(url), application))) {
      pageOwn = false;
    }
    // A navigation the page started itself (a link, a script): the engine hears of it.
    if (pageOwn) toEngine([url](LMRWebEngine& e) { e.pageStartedLoading(url); });
    return;
  }
  if (method == "Page.frameStartedLoading" || method == "Page.domContentEventFired") {
    bool main = method == "Page.domContentEventFired" || params.value("frameId", "") == mainFrameId_;
    double progress = method == "Page.domContentEventFired" ? 0.7 : 0.1;
    if (main) toEngine([progress](LMRWebEngine& e) { e.pageProgress(progress); });
    return;
  }
  if (method == "Page.loadEventFired") {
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
    return;
  }
  if (method == "Runtime.consoleAPICalled") {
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
    return;
  }
  if (method == "Runtime.exceptionThrown") {
    const vor::Json& d = params["exceptionDetails"];
    std::string text = d.is_object() ? d.value("text", "") : std::string();
    if (d.is_object() && d.contains("exception")) text += " " + textOf(d["exception"]);
    std::string source;
    if (d.is_object() && d.contains("lineNumber") && d["lineNumber"].is_number_integer()) {
      std::string url = d.value("url", "");
      source = (url.empty() ? std::string("(script)") : url) + ":" + std::to_string(d["lineNumber"].get<int64_t>() + 1);
    }
    uncaught(text, source);
    return;
  }
  if (method == "Inspector.targetCrashed" || method == "Target.detachedFromTarget") {
    browserEnded(method == "Inspector.targetCrashed" ? "the page crashed" : "the page was closed", connection().get());
    return;
  }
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

// --- requests ------------------------------------------------------------------------

void LMRBrowserPage::setRequestRules(LMRRequestRules navigation, LMRRequestRules resources) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    navigationRules_ = std::make_shared<const LMRRequestRules>(std::move(navigation));
    resourceRules_ = std::make_shared<const LMRRequestRules>(std::move(resources));
  }
  updatePausing();
}

void LMRBrowserPage::updatePausing() {
  Pausing want;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Documents always: the page's own navigations are held to who may call. Pausing
    // every request costs each a detour (a synchronous page call or a loopback XHR took
    // half as long again with it on), so that starts with the session's first resource
    // rules.
    want = !resourceRules_->empty() ? Pausing::All : Pausing::Documents;
    bool on = !sessionId_.empty() && pausingSession_ == sessionId_;
    if (sessionId_.empty() || (on && pausing_ == want)) return;
    pausingSession_ = sessionId_;
    pausing_ = want;
  }
  // Nothing waits on a change: each paused request was decided as it arrived.
  command("Fetch.enable", fetchPatterns(want == Pausing::All));
}

void LMRBrowserPage::requestPaused(const vor::Json& params) {
  std::string requestId = params.value("requestId", "");
  auto request = params.find("request");
  if (requestId.empty() || request == params.end() || !request->is_object()) return;
  std::string url = request->value("url", "");
  std::string address = url + request->value("urlFragment", "");
  std::string redirectedFrom = params.value("redirectedRequestId", "");
  bool navigation, pageOwn = false, startReported = false;
  std::shared_ptr<const LMRRequestRules> rules;
  std::optional<LMRLoadHeaders> extra;  // the core's load's headers, when this request carries them
  Rules application;                     // who may call, for the page's own navigations
  std::optional<ServedDocument> text;    // a text shown at this address, answered in its place
  {
    std::lock_guard<std::mutex> g(mutex_);
    navigation = params.value("resourceType", "") == "Document" && params.value("frameId", "") == mainFrameId_;
    if (navigation) {
      auto asked = std::find(pageRequested_.begin(), pageRequested_.end(), address);
      bool wasAsked = asked != pageRequested_.end();
      if (wasAsked) pageRequested_.erase(asked);
      bool pageRedirect = !redirectedFrom.empty() && std::find(pageNavigations_.begin(), pageNavigations_.end(),
                                                                redirectedFrom) != pageNavigations_.end();
      // The core's own loads are not the page's to be refused.
      pageOwn = wasAsked || pageRedirect || loadGeneration_ == 0;
      // The engine heard the navigation start before it was redirected here.
      startReported = pageRedirect && loadGeneration_ == 0;
      if (redirectedFrom.empty()) {
        if (!pageOwn && serving_ && serving_->generation == loadGeneration_) {
          // The load that shows a text: its address as the browser spells it is the one
          // known from now on.
          text = std::move(*serving_);
          serving_.reset();
          text->url = url;
          rememberServed(*text);
        } else {
          auto known = std::find_if(served_.begin(), served_.end(), [&](const auto& d) { return d.url == url; });
          if (known != served_.end()) text = *known;
        }
      }
      if (pageOwn) {
        rules = navigationRules_;
        application = rules_;
      } else if (headerLoad_ && headerLoad_->generation == loadGeneration_ &&
                 (redirectedFrom.empty() ? headerLoad_->requestId.empty() : redirectedFrom == headerLoad_->requestId)) {
        // The load's request, or a redirect of it: the headers stay on the address's
        // origin, and once the load has left it they are not sent again.
        if (originOf(url) == headerLoad_->origin) {
          extra = headerLoad_->headers;
          headerLoad_->requestId = requestId;
        } else {
          headerLoad_->headers.clear();
          headerLoad_->requestId = "-";
        }
      }
    } else {
      rules = resourceRules_;
    }
  }
  bool refused = rules && rules->rejects(url);
  bool outside = pageOwn && !refused && !pageMayNavigate(url, application);
  if (!refused && !outside) {
    if (pageOwn) {
      std::lock_guard<std::mutex> g(mutex_);
      pageNavigations_.push_back(requestId);
      if (pageNavigations_.size() > kRememberedNavigations) pageNavigations_.pop_front();
    }
    if (text) return serve(requestId, *text->html, text->mimeType);
    if (extra && !extra->empty()) {
      // The request's own fields, a page's field of the same name replaced.
      vor::Json fields = vor::Json::array();
      auto given = [&](const std::string& name) {
        return std::any_of(extra->begin(), extra->end(), [&](const auto& f) { return lower(f.first) == lower(name); });
      };
      if (auto h = request->find("headers"); h != request->end() && h->is_object()) {
        for (const auto& [name, value] : h->items()) {
          if (value.is_string() && !given(name)) fields.push_back({{"name", name}, {"value", value}});
        }
      }
      for (const auto& [name, value] : *extra) fields.push_back({{"name", name}, {"value", value}});
      // A request the browser will not change still goes on, as it is, rather than wait.
      std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
      return command("Fetch.continueRequest", {{"requestId", requestId}, {"headers", std::move(fields)}},
                     [weak, requestId](vor::Json, const std::string& error) {
                       auto self = weak.lock();
                       if (!self || error.empty()) return;
                       LMRLOG::NSLog("vorland: the browser did not take a load's headers: " + error);
                       self->command("Fetch.continueRequest", {{"requestId", requestId}});
                     });
    }
    return command("Fetch.continueRequest", {{"requestId", requestId}});
  }
  // Aborted: the page stays as it is, without an error page.
  command("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", navigation ? "Aborted" : "BlockedByClient"}});
  if (!navigation) return;
  if (outside) LMRLOG::NSLog("vorland: the page's navigation to \"" + address + "\" leaves the application; refused");
  toEngine([address, startReported, outside](LMRWebEngine& e) {
    if (startReported) e.pageNavigationRefused("the navigation to " + address + " was intercepted");
    // The page's rules hear only what they refused.
    if (LMRCoreAppFrame* frame = e.frame(); frame && !outside) frame->reportOverrideUrlLoading(address);
  });
}

void LMRBrowserPage::rememberServed(ServedDocument document) {
  document.generation = 0;
  served_.erase(std::remove_if(served_.begin(), served_.end(), [&](const auto& d) { return d.url == document.url; }),
                served_.end());
  served_.push_back(std::move(document));
  size_t bytes = 0;
  for (const auto& d : served_) bytes += d.html->size();
  while (served_.size() > kMaxServedDocuments || (served_.size() > 1 && bytes > kMaxServedBytes)) {
    bytes -= served_.front().html->size();
    served_.pop_front();
  }
}

void LMRBrowserPage::console(const std::string& level, const std::string& text) {
  std::string frame;
  rt::WeakRef<LMRAppContext> weakApp;
  {
    std::lock_guard<std::mutex> g(mutex_);
    frame = frameID_;
    weakApp = app_;
  }
  if ((level == "warn" || level == "error") && LMRWebEngine::pageDiagnostics()) {
    LMRLOG::NSLog("vorland: [" + frame + "] console." + level + ": " + text);
  }
  vor::dispatchMain([weakApp, frame, level, text] {
    if (rt::Ref<LMRAppContext> app = weakApp.lock()) {
      app->feature()->deliverConsoleMessage(frame, vor::Json{{"l", level}, {"m", text}});
    }
  });
}

void LMRBrowserPage::uncaught(const std::string& text, const std::string& source) {
  std::string frame;
  rt::WeakRef<LMRAppContext> weakApp;
  {
    std::lock_guard<std::mutex> g(mutex_);
    frame = frameID_;
    weakApp = app_;
  }
  vor::dispatchMain([weakApp, frame, text, source] {
    rt::Ref<LMRAppContext> app = weakApp.lock();
    if (!app) return;
    app->pageSink()->pageError({frame, "console.error: " + text + (source.empty() ? "" : " (" + source + ")")});
    app->feature()->deliverConsoleMessage(frame, vor::Json{{"l", "error"}, {"m", text}});
  });
}

// --- page calls ----------------------------------------------------------------------

namespace {

// [feature, action, args] of a page call, or why it cannot be one.
struct PageCall {
  std::string feature, action;
  std::optional<vor::Json> args;
};

std::optional<PageCall> pageCallOf(vor::Json& call, std::string& why) {
  if (!call.is_array() || call.size() != 3 || !call[0].is_string() || !call[1].is_string() ||
      !(call[2].is_array() || call[2].is_null())) {
    why = "a call is [feature, action, args]";
    return std::nullopt;
  }
  PageCall c{call[0].get<std::string>(), call[1].get<std::string>(), std::nullopt};
  if (call[2].is_array()) c.args = std::move(call[2]);
  return c;
}

}  // namespace

void LMRBrowserPage::postCalls(vor::Json calls, std::string caller, std::vector<size_t> noRoom) {
  std::string frame;
  rt::WeakRef<LMRAppContext> weakApp;
  {
    std::lock_guard<std::mutex> g(mutex_);
    frame = frameID_;
    weakApp = app_;
  }
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  vor::dispatchMain([weak, weakApp, frame, caller, calls = std::move(calls), noRoom = std::move(noRoom)]() mutable {
    rt::Ref<LMRAppContext> app = weakApp.lock();
    // Refusals of one batch reach the page together, once every call of it has run.
    auto refusals = std::make_shared<std::string>();
    auto full = noRoom.begin();
    for (size_t i = 0; i < calls.size(); ++i) {
      std::string why;
      auto call = pageCallOf(calls[i], why);
      auto refuse = [refusals, call](const std::string& why) {
        *refusals += "quib.refused(" + literal(call ? call->feature : "") + "," +
                     literal(call ? call->action : "") + "," + literal(why) + ");";
      };
      bool roomless = full != noRoom.end() && *full == i;
      if (roomless) ++full;
      if (!call || roomless) {
        refuse(call ? std::string(kNoRoomText) : why);
        continue;
      }
      LMRCallDispatcher::dispatch(app, {call->feature, call->action, std::move(call->args), frame, LMRCallMode::Async, caller},
                                  [refuse](LMRCallResult r) {
                                    if (!r) refuse(r.error().message);
                                  });
    }
    auto self = weak.lock();
    if (self && !refusals->empty()) self->evaluate("window.quib&&(function(){" + *refusals + "})()", nullptr);
  });
}

void LMRBrowserPage::syncCall(vor::Json raw, std::string caller) {
  std::string why;
  auto call = pageCallOf(raw, why);
  if (!call) return answerDialog(true, "e" + why);
  std::string frame;
  rt::Ref<LMRAppContext> app;
  {
    std::lock_guard<std::mutex> g(mutex_);
    frame = frameID_;
    app = app_.lock();
  }
  // An action that answers through callbacks runs on the main thread; the page hears once
  // it has run there.
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  LMRCallDispatcher::dispatch(app,
                              {call->feature, call->action, std::move(call->args), frame, LMRCallMode::Sync, caller},
                              [weak](LMRCallResult r) {
                                auto self = weak.lock();
                                if (!self) return;
                                if (!r) return self->answerDialog(true, "e" + r.error().message);
                                self->answerDialog(true, r.value() ? "r" + *r.value() : "n");
                              });
}

void LMRBrowserPage::answerDialog(bool accept, const std::string& text) {
  command("Page.handleJavaScriptDialog", {{"accept", accept}, {"promptText", text}});
}

void LMRBrowserPage::browserEnded(const std::string& why, const LMRDevTools* connection) {
  std::vector<Waiting> waiting;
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
  if (generation != 0 && generation != kUnreportedLoad) loadFinished(generation, false, why);
  toEngine([why](LMRWebEngine& e) { e.pageEnded(why); });
}
