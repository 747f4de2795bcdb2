// Request interception: the requests the browser pauses for the page (documents and
// files always, every request once the web view has resource rules) are each decided as
// they arrive, on the browser's reader thread, so none stays paused: continued (with a
// load's extra headers where they may go), answered with a text the core shows at the
// address, or failed when the read gate, the navigation or resource rules, or the caller
// policy refuse them.
#include <algorithm>
#include <mutex>

#include "core/base/LMRLOG.h"
#include "core/engine/LMRHostApp.h"
#include "core/web/LMRBrowser.h"
#include "core/web/LMRBrowserPage.h"
#include "core/web/LMRBrowserPageParts.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/web/LMRWebEngine.h"
#include "platform/foundation/Data.h"

using namespace browserpage;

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
  std::vector<std::string> frames;
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Documents and files always: the page's own navigations are held to who may call,
    // and whatever reads a file to the read gate. Pausing every request costs each a
    // detour (a synchronous page call or a loopback XHR took half as long again with it
    // on), so that starts with the session's first resource rules.
    want = !resourceRules_->empty() ? Pausing::All : Pausing::Documents;
    bool on = !sessionId_.empty() && pausingSession_ == sessionId_;
    if (sessionId_.empty() || (on && pausing_ == want)) return;
    pausingSession_ = sessionId_;
    pausing_ = want;
    frames.assign(frameSessions_.begin(), frameSessions_.end());
  }
  // Nothing waits on a change: each paused request was decided as it arrived. The
  // page's frames in other processes follow the page.
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  command("Fetch.enable", fetchPatterns(want == Pausing::All), [weak](vor::Json, const std::string& error) {
    if (auto self = weak.lock(); self && !error.empty()) {
      self->interceptionFailed("the browser refused to pause them: " + error);
    }
  });
  for (const std::string& frame : frames) {
    commandOn(frame, "Fetch.enable", fetchPatterns(want == Pausing::All), [weak, frame](vor::Json, const std::string& error) {
      if (error.empty()) return;
      auto self = weak.lock();
      if (!self) return;
      {
        // A frame that went took its requests with it (the browser says so before it
        // answers a command on its session).
        std::lock_guard<std::mutex> g(self->mutex_);
        if (!self->frameSessions_.count(frame)) return;
      }
      // It would run without the web view's block rules.
      self->interceptionFailed("a frame of the page did not take the resource rules: " + error);
    });
  }
}

void LMRBrowserPage::interceptionFailed(const std::string& why) {
  std::shared_ptr<LMRDevTools> conn;
  std::string targetId, frame;
  {
    std::lock_guard<std::mutex> g(mutex_);
    conn = connection_;
    targetId = targetId_;
    frame = frameID_;
  }
  if (!conn) return;
  LMRLOG::NSLog("vorland: [" + frame + "] the page's requests cannot be checked (" + why + "); the page is closed");
  browserEnded("the page's requests could not be checked: " + why, conn.get());
  if (conn->alive() && !targetId.empty()) conn->send("Target.closeTarget", {{"targetId", targetId}});
}

void LMRBrowserPage::commandOn(const std::string& session, const std::string& method, vor::Json params,
                               LMRDevTools::Completion completion) {
  std::shared_ptr<LMRDevTools> conn;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (session == sessionId_) conn = nullptr;
    else if (frameSessions_.count(session)) conn = connection_;
    else {
      // A frame that went: its requests went with it.
      if (completion) completion(vor::Json(), "the frame is gone");
      return;
    }
  }
  if (!conn) return command(method, std::move(params), std::move(completion));
  conn->send(method, std::move(params), session, std::move(completion));
}

void LMRBrowserPage::onAttachedToTarget(vor::Json& params) {
  std::string child = params.value("sessionId", "");
  if (child.empty()) return;
  const vor::Json& info = params["targetInfo"];
  std::string type = info.is_object() ? info.value("type", "") : std::string();
  std::string url = info.is_object() ? info.value("url", "") : std::string();
  const bool waiting = params.value("waitingForDebugger", false);
  const bool held = type != "iframe" && type != "worker";
  std::shared_ptr<LMRDevTools> conn;
  bool all;
  std::string frame;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!connection_ || sessionId_.empty()) return;
    conn = connection_;
    all = pausing_ == Pausing::All;
    frame = frameID_;
    if (type == "iframe") {
      frameSessions_.insert(child);
      LMRBrowser::shared().addSession(child, weak_from_this());
    }
  }
  if (held) {
    // Only frames and dedicated workers are known to be under the request checks (a
    // worker's loads are its frame's, paused there). Any other kind (a service or
    // shared worker, a prerendered or fenced page, what a later browser adds) would
    // load unchecked: it is never told to run.
    std::string what = "a target of the page of the kind \"" + type + "\"" + (url.empty() ? "" : " (" + url + ")");
    if (waiting) {
      LMRLOG::NSLog("vorland: [" + frame + "] " + what + " is held and does not run: its requests cannot be checked");
      return;
    }
    // Already running, it cannot be held: the page goes, as one whose requests cannot
    // be checked.
    return interceptionFailed(what + " runs where its requests cannot be checked");
  }
  if (type != "iframe") {
    // A dedicated worker (the browser holds those too): what it loads is its frame's,
    // paused there, and it reads no file: it runs at once.
    conn->send("Runtime.runIfWaitingForDebugger", vor::Json::object(), child);
    return;
  }
  // It waits to run until told: first its requests are paused as the page's are, then
  // its own frames in other processes are attached the same way. Commands on one session
  // run in order; it runs only when both were taken.
  auto refused = std::make_shared<std::string>();
  auto stays = [frame](const std::string& why) {
    LMRLOG::NSLog("vorland: [" + frame + "] a frame of the page in another browser process could not be put under "
                  "the request checks (" + why + "); it stays stopped");
  };
  conn->send("Fetch.enable", fetchPatterns(all), child, [refused](vor::Json, const std::string& error) {
    if (!error.empty()) *refused = error;
  });
  std::weak_ptr<LMRDevTools> weakConn = conn;
  conn->send("Target.setAutoAttach", autoAttachParams(), child,
             [refused, weakConn, child, stays](vor::Json, const std::string& error) {
               if (!error.empty() && refused->empty()) *refused = error;
               if (!refused->empty()) return stays(*refused);
               if (auto c = weakConn.lock()) c->send("Runtime.runIfWaitingForDebugger", vor::Json::object(), child);
             });
}

void LMRBrowserPage::onRequestPaused(vor::Json& params) { decideRequest(session(), params); }

void LMRBrowserPage::decideRequest(const std::string& session, vor::Json& params) {
  std::string requestId = params.value("requestId", "");
  auto request = params.find("request");
  if (requestId.empty() || request == params.end() || !request->is_object()) return;
  std::string url = request->value("url", "");
  std::string address = url + request->value("urlFragment", "");
  std::string redirectedFrom = params.value("redirectedRequestId", "");
  bool navigation, pageOwn = false, startReported = false;
  bool document = params.value("resourceType", "") == "Document";
  bool file = LMRCallerPolicy::isFileAddress(url);
  std::vector<std::string> readRoots;  // where a file may be read
  std::shared_ptr<const LMRRequestRules> rules;
  std::optional<LMRLoadHeaders> extra;  // the core's load's headers, when this request carries them
  Rules application;                     // who may call, for the page's own navigations
  std::optional<ServedDocument> text;    // a text shown at this address, answered in its place
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (file) readRoots = readRoots_;
    navigation = document && params.value("frameId", "") == mainFrameId_;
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
        application = policy_.rules();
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
  bool outside = pageOwn && !refused && !LMRCallerPolicy::mayNavigate(url, application);
  // A file reaches no page unless the application may read it, whoever asked for it:
  // the core's loads, the page's frames and everything they load.
  bool unreadable = !refused && !outside && file && !LMRCallerPolicy::mayReadFile(url, readRoots);
  if (!refused && !outside && !unreadable) {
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
        return std::any_of(extra->begin(), extra->end(), [&](const auto& f) { return vor::asciiLower(f.first) == vor::asciiLower(name); });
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
    return commandOn(session, "Fetch.continueRequest", {{"requestId", requestId}});
  }
  // Aborted: the page stays as it is, without an error page.
  commandOn(session, "Fetch.failRequest",
            {{"requestId", requestId}, {"errorReason", navigation ? "Aborted" : "BlockedByClient"}});
  if (unreadable && document) {
    LMRLOG::NSLog("vorland: the page's " + std::string(navigation ? "navigation to" : "frame") + " \"" + address +
                  "\" is not a file the application may read; refused");
  } else if (unreadable) {
    sayFailedResource(address, "it is not a file the application may read; refused");
  }
  if (!navigation) return;
  if (outside) LMRLOG::NSLog("vorland: the page's navigation to \"" + address + "\" leaves the application; refused");
  toEngine([address, startReported, refused](LMRWebEngine& e) {
    if (startReported) e.pageNavigationRefused("the navigation to " + address + " was intercepted");
    // The page's rules hear only what they refused.
    if (LMRCoreAppFrame* frame = e.frame(); frame && refused) frame->reportOverrideUrlLoading(address);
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

