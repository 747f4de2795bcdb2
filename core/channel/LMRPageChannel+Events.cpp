// The shell's system events, the world's events, console lines, script answers and
// natively rendered pages' module lines: each handled on the main thread (see
// LMRPageChannel.h).
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/app/LMRAppContext.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/modules/LMRNativeModule.h"
#include "core/channel/LMRPageChannel.h"
#include "core/channel/LMRPageChannelLines.h"
#include "core/web/LMRWebEngine.h"
#include "platform/foundation/RunLoop.h"

using pagechannel::field;

namespace {

// Guards the registry alone; never held while taking the channel's own locks.
std::mutex gHandlersMutex;
// A function-local static is built on first use, so a handler can be set even during static
// initialisation. The caller gets a reference and must hold gHandlersMutex while using it.
LMRPageChannel::EventHandler& systemHandler() {
  static LMRPageChannel::EventHandler h;
  return h;
}
// An empty `handler` stands for an unknown kind in worldEvent; an empty `ready` means the line is
// dispatched without waiting.
struct WorldKind {
  LMRPageChannel::EventHandler handler;
  LMRPageChannel::Readiness ready;
};
std::map<std::string, WorldKind>& worldHandlers() {
  static std::map<std::string, WorldKind> m;
  return m;
}

}  // namespace

// The event line whose handler runs now on this thread, for `deferAnswer`.
struct LMRPageChannel::Deferral {
  LMRPageChannel* channel;
  // Shared because a deferred answer can be given after the queued work is gone and still needs
  // the line's "id".
  std::shared_ptr<const vor::Json> line;
  size_t lineNumber;
  // While a copy of this token lives, the line counts as in flight and waitForMainToCatchUp keeps
  // waiting.
  std::shared_ptr<void> inFlight;
  // Once set, a second deferAnswer gets null and the error the handler returns is ignored: the
  // deferred answer speaks for the line.
  bool taken = false;

  vor::Json errorLine(const std::string& error) const {
    vor::Json out = outputOf(field(*line, "id"), lineNumber);
    out["error"] = error;
    return out;
  }
};
// Points at a Deferral on the stack of the running event work, so it is valid only while the
// handler runs and only on that thread.
thread_local LMRPageChannel::Deferral* LMRPageChannel::tDeferral = nullptr;

void LMRPageChannel::setSystemEventHandler(EventHandler handler) {
  std::lock_guard<std::mutex> g(gHandlersMutex);
  systemHandler() = std::move(handler);
}

// Registering a kind again replaces both its handler and its readiness.
void LMRPageChannel::registerWorldEvent(const std::string& kind, EventHandler handler, Readiness ready) {
  std::lock_guard<std::mutex> g(gHandlersMutex);
  worldHandlers()[kind] = {std::move(handler), std::move(ready)};
}

// Builds a readiness test out of a handler. When `shown` is false the handler itself is run, and
// only the exact error `absent` means "wait for `what`"; success or another error lets the line go
// on. dispatchEvent then runs the handler again, so a handler given here can run more than once
// for one line.
LMRPageChannel::Readiness LMRPageChannel::waitsFor(std::function<bool()> shown, EventHandler handler, std::string absent,
                                                   std::string what) {
  return [shown = std::move(shown), handler = std::move(handler), absent = std::move(absent),
          what = std::move(what)](const vor::Json& line) -> std::optional<std::string> {
    if (shown()) return std::nullopt;
    if (handler(line) == absent) return what;
    return std::nullopt;
  };
}

std::vector<std::string> LMRPageChannel::worldEventKinds() {
  std::lock_guard<std::mutex> g(gHandlersMutex);
  std::vector<std::string> kinds;
  // The registry is a std::map, so the kinds come out sorted by name.
  for (const auto& [kind, _] : worldHandlers()) kinds.push_back(kind);
  return kinds;
}

void LMRPageChannel::systemEvent(const vor::Json& line, size_t bytes) {
  const vor::Json* id = field(line, "id");
  const vor::Json* system = field(line, "system");
  if (!system->is_string()) return refuse(id, "\"system\" must be a name");
  EventHandler handler;
  {
    std::lock_guard<std::mutex> g(gHandlersMutex);
    // Copied so that the registry lock is gone before dispatchEvent, which takes the channel's
    // locks and waits for the handler on the main thread.
    handler = systemHandler();
  }
  if (!handler) return refuse(id, "system events are not handled here");
  dispatchEvent(line, handler, bytes);
}

void LMRPageChannel::worldEvent(const vor::Json& line, size_t bytes) {
  const vor::Json* id = field(line, "id");
  const vor::Json* world = field(line, "world");
  WorldKind kind;
  if (world->is_string()) {
    std::lock_guard<std::mutex> g(gHandlersMutex);
    auto it = worldHandlers().find(world->get<std::string>());
    if (it != worldHandlers().end()) kind = it->second;
  }
  // A "world" that is not a string skips the lookup and ends here too, so both cases share one
  // refusal.
  if (!kind.handler) return refuse(id, "unknown world event " + world->dump());
  if (kind.ready && !waitUntilReady(line, kind.ready)) return;
  dispatchEvent(line, kind.handler, bytes);
}

// Asks `ready` on the main thread again and again until nothing is missing. True means the caller
// should dispatch the line; false means it must drop it, because the line was answered here or the
// channel closed.
bool LMRPageChannel::waitUntilReady(const vor::Json& line, const Readiness& ready) {
  // On the main thread itself (tests) nothing can appear while this waits.
  if (vor::isMainThread()) return true;
  auto deadline = std::chrono::steady_clock::now() + awaitLimit_;
  std::optional<std::string> missing;
  for (;;) {
    auto answer = std::make_shared<std::optional<std::string>>();
    // The answer is shared and `ready` and `line` are copied, since a close can end the wait below
    // before this work has run. If post drops the work on a closed channel, the answer stays empty
    // and the line counts as ready, but dispatchEvent's own post is then dropped as well.
    post(pagechannel::kLineOverhead, [answer, ready, line] { *answer = ready(line); });
    waitForMainToCatchUp();
    missing = *answer;
    if (!missing) return true;
    std::unique_lock<std::mutex> g(mutex_);
    if (outcomeDecided()) {
      g.unlock();
      notRun(field(line, "id"), *missing);
      return false;
    }
    // Polled: what appears is a dialog, a view, a prompt, with no one place to hear it from.
    cv_.wait_until(g, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                   [&] { return closed_ || (!awaitsOutliveInput_ && inputDone()); });
    if (closed_) return false;
    // A peer that ended its input waits for nothing more: the line acts as it finds things.
    if (!awaitsOutliveInput_ && inputDone()) return true;
    // Tested after a probe, so even a very short limit gives the line one look at the main
    // thread's state.
    if (std::chrono::steady_clock::now() >= deadline) {
      vor::Json where = outputOf(field(line, "id"), lineNumber_);
      std::string which = where.contains("id") ? "the line of id " + where["id"].dump() : "line " + where["line"].dump();
      noteTimeout(1, which + " (a \"" + line.value("world", "") + "\" line) waited for " + *missing);
      break;
    }
  }
  vor::Json out = outputOf(field(line, "id"), lineNumber_);
  // Sent as a notice without an "error", so write does not count it among the refused lines.
  out["notice"] = "timeout";
  out["world"] = line.at("world");
  out["waited"] = *missing;
  reply(std::move(out));
  return false;
}

void LMRPageChannel::moduleLine(const vor::Json& line, size_t bytes) {
  // The module's answers come back here, to the channel that carried the call.
  std::shared_ptr<LMRPageSink> self = weak_from_this().lock();
  if (!self) self = std::shared_ptr<LMRPageSink>(std::shared_ptr<void>(), this);  // not owned: lives on a stack
  // The application is looked up now, on the page thread, so the line goes to the one served when
  // it was read, not when the handler runs.
  dispatchEvent(
      line, [app = application(), self](const vor::Json& l) { return LMRModuleRegistry::handleChannelLine(app, l, self); },
      bytes);
}

// Unlike an event, a console line is only queued: the next line is read without waiting for its
// delivery, and a failure is written later under the head built here.
void LMRPageChannel::consoleLine(vor::Json& line, size_t bytes) {
  const vor::Json* id = field(line, "id");
  const vor::Json* console = field(line, "console");
  if (!console->is_object()) return refuse(id, "\"console\" must be an object {\"l\": level, \"m\": message}");
  const vor::Json* webview = field(line, "webview");
  if (webview && !webview->is_string()) return refuse(id, "\"webview\" must be a string");
  rt::Ref<LMRAppContext> app = application();
  if (!app) return refuse(id, "no application is running");
  vor::Json head = outputOf(id, lineNumber_);
  // Without a "webview" the message goes to the frame named by the application's own id.
  std::string frame = webview ? webview->get<std::string>() : app->appInfo()->appID();
  post(bytes, [this, app, message = std::move(line["console"]), head, frame] {
    if (!app->feature()->deliverConsoleMessage(frame, message)) {
      vor::Json out = head;
      out["error"] = "no feature takes console messages";
      write(out);
    }
  });
}

// Answers directly on the page thread, with nothing queued. A missing "result" is passed as null,
// an "error" that is not a string is ignored, and success writes no line.
void LMRPageChannel::scriptAnswer(const vor::Json& line) {
  const vor::Json* id = field(line, "id");
  const vor::Json* script = field(line, "scriptId");
  if (!script->is_number_unsigned()) return refuse(id, "\"scriptId\" must be a script id");
  const vor::Json* result = field(line, "result");
  const vor::Json* err = field(line, "error");
  std::optional<std::string> errText;
  if (err && err->is_string()) errText = err->get<std::string>();
  if (!LMRWebEngine::answerScriptWithId(script->get<uint64_t>(), result ? *result : vor::Json(), errText)) {
    refuse(id, "no script " + script->dump() + " is waiting");
  }
}

// Lets a running handler answer later. It returns null outside a handler, or when this line's
// answer was already taken. The line stays in flight until the answer is called; if every copy is
// dropped uncalled, the token goes with them and the line ends without output.
LMRPageChannel::Answer LMRPageChannel::deferAnswer() {
  Deferral* d = tDeferral;
  if (!d || d->taken) return nullptr;
  d->taken = true;
  // Shared by every copy of the answer: the first one given counts.
  struct Pending {
    std::mutex mutex;
    std::shared_ptr<void> inFlight;
  };
  auto pending = std::make_shared<Pending>();
  pending->inFlight = d->inFlight;
  // The copied Deferral carries a null token on purpose: the only one sits in `pending`, so the
  // first call can release it however many copies of the answer exist.
  return [deferral = Deferral{d->channel, d->line, d->lineNumber, nullptr}, pending](std::optional<std::string> err) {
    std::shared_ptr<void> inFlight;
    {
      std::lock_guard<std::mutex> g(pending->mutex);
      // Moving leaves the shared token null, which is how later calls know they are late. The
      // local lives outside this block, so the token is released after the error is written and
      // without pending->mutex held; releasing it can lock the channel's mutex_.
      inFlight = std::move(pending->inFlight);
    }
    if (!inFlight) return;  // answered already
    if (err) deferral.channel->write(deferral.errorLine(*err));
  };
}

void LMRPageChannel::dispatchEvent(const vor::Json& line, const EventHandler& handler, size_t bytes) {
  // The line and its number are captured because the work runs on another thread, while
  // lineNumber_ moves on with the page thread.
  postHeld(bytes, [this, line = std::make_shared<const vor::Json>(line), number = lineNumber_,
                   handler](const std::shared_ptr<void>& inFlight) {
    Deferral deferral{this, line, number, inFlight};
    // The previous value is put back afterwards, so an event handled inside another handler, as in
    // a nested main loop, does not lose the outer one's deferral.
    Deferral* outer = std::exchange(tDeferral, &deferral);
    std::optional<std::string> err = handler(*line);
    tDeferral = outer;
    if (err && !deferral.taken) write(deferral.errorLine(*err));
  });
  // An event changes what later lines find (a terminated application, another state), so
  // the next line is read only once it has been handled.
  waitForMainToCatchUp();
}
