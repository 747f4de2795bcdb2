#include "core/LMRPageChannel.h"

#include <mutex>
#include <string>

#include "core/KXMethod.h"
#include "core/LMRAppContext.h"
#include "core/LMRCore.h"
#include "core/LMRFeatureManager.h"
#include "core/LMRWebEngine.h"
#include "core/QXJSON.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

namespace {

std::mutex gHandlersMutex;
LMRPageChannel::EventHandler& systemHandler() {
  static LMRPageChannel::EventHandler h;
  return h;
}
std::map<std::string, LMRPageChannel::EventHandler>& worldHandlers() {
  static std::map<std::string, LMRPageChannel::EventHandler> m;
  return m;
}

const vor::Json* field(const vor::Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

}  // namespace

LMRPageChannel::LMRPageChannel(std::function<void(const std::string&)> writeLine) : writeLine_(std::move(writeLine)) {}

void LMRPageChannel::setSystemEventHandler(EventHandler handler) {
  std::lock_guard<std::mutex> g(gHandlersMutex);
  systemHandler() = std::move(handler);
}

void LMRPageChannel::registerWorldEvent(const std::string& kind, EventHandler handler) {
  std::lock_guard<std::mutex> g(gHandlersMutex);
  worldHandlers()[kind] = std::move(handler);
}

void LMRPageChannel::write(const vor::Json& line) {
  std::string text = qx_JSONFragment(line);
  std::lock_guard<std::mutex> g(writeMutex_);
  writeLine_(text);
}

void LMRPageChannel::error(const vor::Json* id, const std::string& text) {
  vor::Json line = vor::Json::object();
  if (id) line["id"] = *id;
  line["error"] = text;
  write(line);
}

void LMRPageChannel::deliverAnswer(const LMRPageAnswer& answer) {
  vor::Json line = vor::Json::object();
  line["webview"] = answer.webview;
  line["callback"] = answer.callbackId;
  line["status"] = answer.status;
  if (!answer.message.is_null()) line["message"] = answer.message;
  line["keepCallback"] = answer.keepCallback;
  write(line);
  {
    std::lock_guard<std::mutex> g(answeredMutex_);
    answered_.insert(answer.callbackId);
  }
  answeredCv_.notify_all();
}

void LMRPageChannel::evaluateScript(const std::string& webview, uint64_t scriptId, const std::string& script) {
  write(vor::Json{{"webview", webview}, {"scriptId", scriptId}, {"script", script}});
}

void LMRPageChannel::notice(const vor::Json& line) { write(line); }

void LMRPageChannel::handleLine(const std::string& text) {
  auto parsed = qx_JSONValue(text);
  if (!parsed || !parsed->is_object()) {
    error(nullptr, "a line must be one JSON object");
    return;
  }
  const vor::Json& line = *parsed;
  const vor::Json* id = field(line, "id");
  if (field(line, "feature")) {
    pageCall(line);
  } else if (const vor::Json* system = field(line, "system")) {
    if (!system->is_string()) return error(id, "\"system\" must be a name");
    EventHandler handler;
    {
      std::lock_guard<std::mutex> g(gHandlersMutex);
      handler = systemHandler();
    }
    if (!handler) return error(id, "system events are not handled here");
    runOnMain(line, handler);
  } else if (const vor::Json* world = field(line, "world")) {
    EventHandler handler;
    if (world->is_string()) {
      std::lock_guard<std::mutex> g(gHandlersMutex);
      auto it = worldHandlers().find(world->get<std::string>());
      if (it != worldHandlers().end()) handler = it->second;
    }
    if (!handler) return error(id, "unknown world event " + world->dump());
    runOnMain(line, handler);
  } else if (const vor::Json* console = field(line, "console")) {
    if (!console->is_object()) return error(id, "\"console\" must be an object {\"l\": level, \"m\": message}");
    const vor::Json* webview = field(line, "webview");
    if (webview && !webview->is_string()) return error(id, "\"webview\" must be a string");
    vor::Json message = *console;
    vor::Json idCopy = id ? *id : vor::Json();
    std::string frameID = webview ? webview->get<std::string>() : std::string();
    bool hasId = id != nullptr;
    vor::dispatchMain([this, message, idCopy, hasId, frameID] {
      rt::Ref<LMRAppContext> app = LMRAppContext::active();
      if (!app) return error(hasId ? &idCopy : nullptr, "no application is running");
      std::string frame = frameID.empty() ? app->appInfo()->appID() : frameID;
      if (!app->feature()->deliverConsoleMessage(frame, message)) {
        error(hasId ? &idCopy : nullptr, "no feature takes console messages");
      }
    });
  } else if (const vor::Json* script = field(line, "scriptId")) {
    if (!script->is_number_unsigned()) return error(id, "\"scriptId\" must be a script id");
    const vor::Json* result = field(line, "result");
    const vor::Json* err = field(line, "error");
    std::optional<std::string> errText;
    if (err && err->is_string()) errText = err->get<std::string>();
    if (!LMRWebEngine::answerScriptWithId(script->get<uint64_t>(), result ? *result : vor::Json(), errText)) {
      error(id, "no script " + script->dump() + " is waiting");
    }
  } else {
    error(id, "a line must name a \"feature\", a \"system\" or \"world\" event, a \"console\" message or a \"scriptId\"");
  }
}

void LMRPageChannel::runOnMain(const vor::Json& line, const EventHandler& handler) {
  vor::Json copy = line;
  vor::dispatchMain([this, copy, handler] {
    if (auto err = handler(copy)) {
      auto it = copy.find("id");
      error(it == copy.end() ? nullptr : &*it, *err);
    }
  });
}

void LMRPageChannel::pageCall(const vor::Json& line) {
  const vor::Json* id = field(line, "id");
  const vor::Json* feature = field(line, "feature");
  const vor::Json* action = field(line, "action");
  const vor::Json* args = field(line, "args");
  const vor::Json* webview = field(line, "webview");
  const vor::Json* sync = field(line, "sync");
  if (!feature->is_string()) return error(id, "\"feature\" must be a string");
  if (!action || !action->is_string() || action->get<std::string>().empty()) {
    return error(id, "\"action\" must be a non-empty string");
  }
  if (args && !args->is_array() && !args->is_null()) return error(id, "\"args\" must be an array");
  if (webview && !webview->is_string()) return error(id, "\"webview\" must be a string");
  if (sync && !sync->is_boolean()) return error(id, "\"sync\" must be true or false");

  rt::Ref<LMRAppContext> app = LMRAppContext::active();
  if (!app) return error(id, "no application is running");
  std::string frameID = webview ? webview->get<std::string>() : app->appInfo()->appID();
  std::optional<vor::Json> arguments;
  if (args && args->is_array()) arguments = *args;
  auto method = rt::make<KXMethod>(feature->get<std::string>(), action->get<std::string>(), std::move(arguments),
                                   frameID, sync && sync->get<bool>());
  vor::Json idCopy = id ? *id : vor::Json();
  bool hasId = id != nullptr;

  if (method->isSync()) {
    auto r = app->feature()->execMethod(method.get());
    if (!r) return error(id, r.error().message);
    vor::Json out = vor::Json::object();
    if (hasId) out["id"] = idCopy;
    out["result"] = r.value() ? vor::Json(*r.value()) : vor::Json();
    write(out);
  } else {
    vor::dispatchMain([this, app, method, idCopy, hasId] {
      auto r = app->feature()->execMethod(method.get());
      if (!r) error(hasId ? &idCopy : nullptr, r.error().message);
    });
  }
  if (const vor::Json* awaited = field(line, "await")) awaitCallbacks(*awaited);
}

void LMRPageChannel::awaitCallbacks(const vor::Json& awaited) {
  std::vector<std::string> ids;
  if (awaited.is_string()) ids.push_back(awaited.get<std::string>());
  if (awaited.is_array()) {
    for (const auto& a : awaited) {
      if (a.is_string()) ids.push_back(a.get<std::string>());
    }
  }
  std::unique_lock<std::mutex> g(answeredMutex_);
  for (const std::string& cb : ids) {
    bool ok = answeredCv_.wait_for(g, awaitLimit_, [&] { return closed_ || answered_.count(cb) > 0; });
    if (closed_) return;
    if (ok) {
      answered_.erase(answered_.find(cb));
    } else {
      g.unlock();
      write(vor::Json{{"notice", "timeout"}, {"callback", cb}});
      g.lock();
    }
  }
}

void LMRPageChannel::close() {
  {
    std::lock_guard<std::mutex> g(answeredMutex_);
    closed_ = true;
  }
  answeredCv_.notify_all();
}

bool LMRPageChannel::closed() const {
  std::lock_guard<std::mutex> g(answeredMutex_);
  return closed_;
}

void LMRPageChannel::feedLine(const std::string& text) {
  if (closed()) return;
  size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos || text[start] == '#') return;
  handleLine(text);
}

void LMRPageChannel::serve(std::istream& in) {
  std::string text;
  while (!closed() && std::getline(in, text)) feedLine(text);
  if (!closed()) settle(std::chrono::seconds(10));
}

void LMRPageChannel::settle(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    auto d = deadline - std::chrono::steady_clock::now();
    return d.count() > 0 ? std::chrono::duration_cast<vor::Duration>(d) : vor::Duration(0);
  };
  // One turn of the main loop, unless it no longer runs.
  auto mainTurn = [&] {
    if (vor::isMainThread()) return;
    auto turned = std::make_shared<vor::Semaphore>(0);
    vor::dispatchMain([turned] { turned->signal(); });
    (void)turned->waitFor(left());
  };
  // Work hops between the main loop and the workers; a few rounds let a chain settle.
  for (int round = 0; round < 3; ++round) {
    mainTurn();
    (void)LMRCore::waitForBackgroundIdleForTesting(left());
    (void)vor::waitGlobalQueuesIdleForTesting(left());
  }
  mainTurn();
}
