// The page's calls: the page object's batched calls (the binding `__quibPost`) and its
// synchronous ones (a prompt the core answers), read from their wire forms and handed to
// LMRCallDispatcher with the caller policy's verdict on the document that made them; the
// callback ids they carry, bound to that document; and the refusals the page hears.
// Events arrive on the browser's reader thread; asynchronous calls run on the main
// thread, synchronous ones on the browser's page thread.
#include <atomic>
#include <memory>
#include <mutex>

#include "core/engine/LMRHostApp.h"
#include "core/engine/LMRCallDispatcher.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/base/LMRLOG.h"
#include "core/base/QXJSON.h"
#include "core/web/LMRBrowser.h"
#include "core/web/LMRBrowserPage.h"
#include "core/web/LMRBrowserPageParts.h"
#include "platform/foundation/Dispatch.h"

using namespace browserpage;

namespace {

// A smaller bound on the callback ids waiting, for tests (0: none).
std::atomic<size_t> gMaxCallbackOwnersForTesting{0};

// The verdict a call of the document at `url` carries.
LMRCaller callerAt(const std::string& url, bool allowed) {
  return {url, allowed ? std::nullopt : std::optional<std::string>(LMRCallerPolicy::refusal(url))};
}

// A refused document hears nothing of its calls; the log tells of them.
void logRefusal(const std::string& why) { LMRLOG::NSLog("vorland: " + why); }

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

void LMRBrowserPage::setMaxCallbackOwnersForTesting(size_t bound) { gMaxCallbackOwnersForTesting = bound; }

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

void LMRBrowserPage::onBindingCalled(vor::Json& params) {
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
  LMRCaller caller = callerAt(url, allowed);
  if (payload.size() > LMRCallDispatcher::kMaxCallBytes) {
    return allowed ? console("error", "quib.exec: the calls are too large") : logRefusal(*caller.refusal);
  }
  auto calls = qx_parseJSON(payload, LMRCallDispatcher::kMaxCallValues);
  if (!calls || !calls.value().is_array()) {
    return allowed ? console("error", "quib.exec: the calls could not be read") : logRefusal(*caller.refusal);
  }
  std::vector<size_t> noRoom;
  if (allowed) {
    // A refused document binds no ids: nothing of its calls runs.
    std::lock_guard<std::mutex> g(mutex_);
    for (size_t i = 0; i < calls.value().size(); ++i) {
      const vor::Json& call = calls.value()[i];
      if (call.is_array() && call.size() == 3 && !ownCallbacks(call[2], contextId)) noRoom.push_back(i);
    }
  }
  postCalls(std::move(calls.value()), std::move(caller), std::move(noRoom));
}

void LMRBrowserPage::onDialogOpening(vor::Json& params) {
  std::string type = params.value("type", "");
  if (type != "prompt" || params.value("message", "") != kSyncMarker) {
    // The page's own dialogs: nobody is there to answer them, and a page must not hang.
    return answerDialog(type == "alert" || type == "beforeunload", std::string());
  }
  std::string url = params.value("url", "");
  std::string frameId = params.value("frameId", "");
  bool allowed;
  int64_t context;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (frameId.empty()) frameId = mainFrameId_;
    context = contextOfFrame(frameId);
    allowed = policy_.urlMayCall(url, frameId == mainFrameId_) && (context == 0 || contextMayCall(context));
  }
  LMRCaller caller = callerAt(url, allowed);
  auto call = qx_parseJSON(params.value("defaultPrompt", ""), LMRCallDispatcher::kMaxCallValues);
  if (!call) {
    if (!allowed) return refuseDialog(*caller.refusal);
    return answerDialog(true, "ethe call is not JSON");
  }
  bool room = true;
  if (allowed && call.value().is_array() && call.value().size() == 3 && context != 0) {
    std::lock_guard<std::mutex> g(mutex_);
    room = ownCallbacks(call.value()[2], context);
  }
  if (!room) return answerDialog(true, "e" + std::string(kNoRoomText));
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  LMRBrowser::shared().pageQueue().async([weak, call = std::move(call.value()), caller = std::move(caller)]() mutable {
    if (auto self = weak.lock()) self->syncCall(std::move(call), std::move(caller));
  });
}

void LMRBrowserPage::postCalls(vor::Json calls, LMRCaller caller, std::vector<size_t> noRoom) {
  std::string frame;
  rt::WeakRef<LMRHostApp> weakApp;
  {
    std::lock_guard<std::mutex> g(mutex_);
    frame = frameID_;
    weakApp = app_;
  }
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  vor::dispatchMain([weak, weakApp, engine = engine_, frame, caller = std::move(caller), calls = std::move(calls),
                     noRoom = std::move(noRoom)]() mutable {
    rt::Ref<LMRHostApp> app = weakApp.lock();
    auto self = weak.lock();
    // Refusals of one batch reach the page's hook together, once every call of it has
    // run; each is said as it comes. A call the page could not have meant (no such
    // feature or action, not a call at all) is its mistake, counted as a page error; a
    // full table of callbacks is not. A refused caller's batch is told of once, in the log.
    auto refusals = std::make_shared<std::string>();
    auto callerRefused = std::make_shared<std::optional<std::string>>(caller.refusal);
    auto full = noRoom.begin();
    for (size_t i = 0; i < calls.size(); ++i) {
      std::string why;
      auto call = pageCallOf(calls[i], why);
      auto refuse = [refusals, call, app, self, engine, frame, where = caller.address](const std::string& why,
                                                                                      bool mistake) {
        std::string feature = call ? call->feature : "", action = call ? call->action : "";
        *refusals += "quib.refused(" + literal(feature) + "," + literal(action) + "," + literal(why) + ");";
        std::string text = "quib.exec(" + vor::Json(feature).dump() + ", " + vor::Json(action).dump() + "): " + why;
        if (!mistake) {
          if (self) self->console("error", text);
          return;
        }
        if (!app) return;
        sayPageError(*app, engine, {frame, text + (where.empty() ? "" : " (" + where + ")")});
        app->feature()->deliverConsoleMessage(frame, vor::Json{{"l", "error"}, {"m", text}});
      };
      bool roomless = full != noRoom.end() && *full == i;
      if (roomless) ++full;
      if (!call || roomless) {
        if (!caller.refusal) refuse(call ? std::string(kNoRoomText) : why, !call);
        continue;
      }
      LMRCallDispatcher::dispatch(app, {call->feature, call->action, std::move(call->args), frame, LMRCallMode::Async, caller},
                                  [refuse, callerRefused](LMRCallResult r) {
                                    if (r) return;
                                    if (r.error().code != LMRCallDispatcher::kRefusedCaller) {
                                      return refuse(r.error().message, r.error().code == LMRCallDispatcher::kNoSuchAction);
                                    }
                                    *callerRefused = r.error().message;
                                  });
    }
    if (*callerRefused) logRefusal(**callerRefused);
    if (self && !refusals->empty()) self->evaluate("window.quib&&(function(){" + *refusals + "})()", nullptr);
  });
}

void LMRBrowserPage::syncCall(vor::Json raw, LMRCaller caller) {
  VOR_CHECK_SEQUENCE(LMRBrowser::shared().pageSequence(), "synchronous page calls (the page queue)");
  std::string why;
  auto call = pageCallOf(raw, why);
  if (!call) return caller.refusal ? refuseDialog(*caller.refusal) : answerDialog(true, "e" + why);
  std::string frame;
  rt::Ref<LMRHostApp> app;
  {
    std::lock_guard<std::mutex> g(mutex_);
    frame = frameID_;
    app = app_.lock();
  }
  // An action that answers through callbacks runs on the main thread; the page hears once
  // it has run there.
  std::weak_ptr<LMRBrowserPage> weak = weak_from_this();
  LMRCallDispatcher::dispatch(app,
                              {call->feature, call->action, std::move(call->args), frame, LMRCallMode::Sync, std::move(caller)},
                              [weak](LMRCallResult r) {
                                auto self = weak.lock();
                                if (!self) return;
                                if (!r && r.error().code == LMRCallDispatcher::kRefusedCaller) {
                                  return self->refuseDialog(r.error().message);
                                }
                                if (!r) return self->answerDialog(true, "e" + r.error().message);
                                self->answerDialog(true, r.value() ? "r" + *r.value() : "n");
                              });
}

void LMRBrowserPage::refuseDialog(const std::string& why) {
  logRefusal(why);
  answerDialog(false, std::string());
}

void LMRBrowserPage::answerDialog(bool accept, const std::string& text) {
  command("Page.handleJavaScriptDialog", {{"accept", accept}, {"promptText", text}});
}

