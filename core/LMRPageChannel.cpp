/*
 * Reads JSON lines from a page, turns each into a plugin call, an event, a console message or a
 * script answer, and writes JSON lines back. Text comes from a stream through `serve`, or from
 * another thread through `pushInput` and `serveInput`; both cut it up in `feedText`, and
 * `handleLine` picks the route. Main-thread work goes through `post`, whose counts hold the reader
 * back when the main loop lags. `mutex_` and `cv_` cover those counts, the inbox and the awaited
 * answers, while `writeMutex_` covers output and flushing. The reader flushes deferred output
 * before it sleeps, and `close` ends its waits.
 */
#include "core/LMRPageChannel.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "core/KWLargeBuffer.h"
#include "core/LMRCallDispatcher.h"
#include "core/LMRAppContext.h"
#include "core/LMRCore.h"
#include "core/LMRNativeModule.h"
#include "core/LMRFeatureManager.h"
#include "core/LMRWebEngine.h"
#include "core/QXJSON.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

namespace {

// Guards both handler tables. It is held only to store or copy a handler, not while one runs, so a
// handler may itself register another.
std::mutex gHandlersMutex;
// A function-local static is built on first use, so handlers can be registered during static
// initialization of another source file.
LMRPageChannel::EventHandler& systemHandler() {
  static LMRPageChannel::EventHandler h;
  return h;
}
std::map<std::string, LMRPageChannel::EventHandler>& worldHandlers() {
  static std::map<std::string, LMRPageChannel::EventHandler> m;
  return m;
}

// The pointer leads into `j` and lasts only as long as that value stays put. A key that is present
// with the value null gives a non-null pointer; only a missing key gives nullptr.
const vor::Json* field(const vor::Json& j, const char* key) {
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Ask only after `is_object` has failed: an object would fall into the default and be called a
// number.
const char* kindOf(const vor::Json& j) {
  switch (j.type()) {
    case vor::Json::value_t::array: return "an array";
    case vor::Json::value_t::string: return "a string";
    case vor::Json::value_t::boolean: return "true or false";
    case vor::Json::value_t::null: return "null";
    default: return "a number";
  }
}

// The line's top-level "id", read from its start as far as it is JSON: for a refusal of
// a line that is not JSON as a whole, or too long to be read.
class IdFinder {
 public:
  using Json = vor::Json;
  // Empty when no usable id was met. An id of null is kept as a JSON null, so the refusal still
  // echoes it.
  std::optional<Json> id;

  bool null() { return value(nullptr); }
  bool boolean(bool v) { return value(v); }
  bool number_integer(Json::number_integer_t v) { return value(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return value(v); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return value(v); }
  bool string(Json::string_t& v) { return value(std::move(v)); }
  bool binary(Json::binary_t&) { return value(nullptr); }
  bool start_object(std::size_t) { return open(); }
  // Only a key directly inside the outermost object counts. In {"a":{"id":1},"id":2} the first
  // "id" is met at depth 2 and passed over, the second at depth 1, so 2 is found.
  bool key(Json::string_t& k) {
    idNext_ = depth_ == 1 && k == "id";
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  bool value(Json v) {
    if (idNext_ && depth_ == 1) {
      id = std::move(v);
      return false;  // found: read no further
    }
    return true;
  }
  // Returning false makes the parser stop, which bounds how deep a hostile or broken line is
  // followed.
  bool open() {
    if (depth_ == 1) idNext_ = false;  // an object or array as id: not kept
    return ++depth_ <= kQXJSONMaxDepth;
  }
  // Closing the outermost value also stops the parse, so whatever trails it is not looked at.
  bool close() {
    --depth_;
    return depth_ > 0;
  }
  size_t depth_ = 0;
  bool idNext_ = false;
};

// The parse result is ignored because the text is expected to break off somewhere.
// {"id":7,"feature": gives 7, whereas {"feature":,"id":7} gives nothing, since the error comes
// before the id.
std::optional<vor::Json> findId(std::string_view text) {
  IdFinder finder;
  (void)vor::Json::sax_parse(text.begin(), text.end(), &finder, nlohmann::detail::input_format_t::json, true, false);
  return finder.id;
}

// The fixed part a queued line costs beyond its text (the call, the closure).
constexpr size_t kLineOverhead = 512;

}  // namespace

// `flush` may be empty, and then no flush is tracked or posted. `writeLine` is called without a
// check, so it has to be callable.
LMRPageChannel::LMRPageChannel(std::function<void(const std::string&)> writeLine, std::function<void()> flush)
    : writeLine_(std::move(writeLine)), flush_(std::move(flush)) {}

// An empty handler takes the current one away, after which system lines are refused.
void LMRPageChannel::setSystemEventHandler(EventHandler handler) {
  std::lock_guard<std::mutex> g(gHandlersMutex);
  systemHandler() = std::move(handler);
}

// A second registration of a kind replaces the first.
void LMRPageChannel::registerWorldEvent(const std::string& kind, EventHandler handler) {
  std::lock_guard<std::mutex> g(gHandlersMutex);
  worldHandlers()[kind] = std::move(handler);
}

// --- output ------------------------------------------------------------------------

void LMRPageChannel::write(const vor::Json& line, bool deferFlush) { writeText(qx_JSONFragment(line), deferFlush); }

// `writeMutex_` stays held during `writeLine_`, which keeps lines whole when several threads
// write. The mutex is not recursive, so `writeLine_` and `flush_` must not write to this channel
// themselves.
void LMRPageChannel::writeText(const std::string& text, bool deferFlush) {
  std::lock_guard<std::mutex> g(writeMutex_);
  writeLine_(text);
  if (!flush_) return;
  if (deferFlush) {
    flushDeferred_ = true;
  } else if (vor::isMainThread()) {
    // One flush after the work the main loop holds now, not one per answer.
    flushDeferred_ = true;
    // At most one flush task is pending. If five answers are written in one stretch of main-loop
    // work, the first posts the task and the other four only set the flag.
    if (!mainFlushPosted_) {
      mainFlushPosted_ = true;
      vor::dispatchMain([this] {
        std::lock_guard<std::mutex> g(writeMutex_);
        mainFlushPosted_ = false;
        // Checked again because another thread may have flushed between the posting and now.
        if (flushDeferred_) flush_();
        flushDeferred_ = false;
      });
    }
  } else {
    flush_();
    flushDeferred_ = false;
  }
}

void LMRPageChannel::flushDeferred() {
  std::lock_guard<std::mutex> g(writeMutex_);
  // The flag is set only when `flush_` exists, so it also stands for the check that `flush_` can
  // be called.
  if (!flushDeferred_) return;
  flush_();
  flushDeferred_ = false;
}

// Keeps an answer made on the reading thread behind the output of earlier lines. If such a line is
// still queued for the main thread, the answer is queued after it; otherwise it is written right
// here.
void LMRPageChannel::reply(vor::Json line) {
  bool now, more;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (closed_) return;
    // Only the page thread queues lines, so nothing earlier can start waiting meanwhile.
    now = linesInFlight_ == 0;
    // With more input at hand the flush is put off, so a batch of lines costs few flushes.
    // `flushDeferred` makes up for it before the reader sleeps.
    more = !inbox_.empty() || !blank(unfed_);
  }
  if (now) {
    write(line, more);
  } else {
    post(0, [this, line = std::move(line)] { write(line); });
  }
}

// `id` may point into the line being refused; it is copied before this returns. A null pointer
// leaves the key out.
void LMRPageChannel::refuse(const vor::Json* id, const std::string& text) {
  vor::Json line = vor::Json::object();
  if (id) line["id"] = *id;
  line["error"] = text;
  reply(std::move(line));
}

// The line is written before the answer is recorded, so a reader waiting in `awaitAnswers` cannot
// go on until the answer has been handed to the output.
void LMRPageChannel::deliverAnswer(const LMRPageAnswer& answer) {
  if (answer.text.starts_with('{')) {
    // The answer's text is {"status", "message", "keepCallback"} already: the line is
    // that text after the two keys of its own, so a large payload is neither copied
    // into a line object nor escaped a second time.
    std::string head = "{\"webview\":" + qx_JSONFragment(vor::Json(answer.webview)) +
                       ",\"callback\":" + qx_JSONFragment(vor::Json(answer.callbackId)) + ",";
    // One byte less because `substr(1)` drops the answer's opening brace, whose place the head has
    // taken: {"webview":"app","callback":"cb1", followed by "status":1} makes one object.
    std::string line = vor::takeLarge(head.size() + answer.text.size() - 1);
    line.append(head).append(std::string_view(answer.text).substr(1));
    writeText(line);
    vor::recycleLarge(std::move(line));
  } else {
    vor::Json line = vor::Json::object();
    line["webview"] = answer.webview;
    line["callback"] = answer.callbackId;
    line["status"] = answer.status;
    if (!answer.message.is_null()) line["message"] = answer.message;
    line["keepCallback"] = answer.keepCallback;
    write(line);
  }
  std::lock_guard<std::mutex> g(mutex_);
  auto it = awaited_.find(answer.callbackId);
  if (it != awaited_.end()) {
    it->second = true;
    cv_.notify_all();
  } else {
    // Nobody waits for this id yet. It is kept so that a later line awaiting it finds it answered
    // instead of waiting out the limit.
    remember(answer.callbackId);
  }
}

size_t LMRPageChannel::rememberedCountForTesting() const {
  std::lock_guard<std::mutex> g(mutex_);
  return remembered_.size();
}

// Keeps answered ids from oldest to newest, without duplicates; the caller holds `mutex_`. An id
// answered again moves to the end, and `splice` leaves the iterator stored in the index valid.
void LMRPageChannel::remember(const std::string& callbackId) {
  auto it = rememberedIndex_.find(callbackId);
  if (it != rememberedIndex_.end()) {
    remembered_.splice(remembered_.end(), remembered_, it->second);
    return;
  }
  remembered_.push_back(callbackId);
  rememberedIndex_.emplace(callbackId, std::prev(remembered_.end()));
  if (remembered_.size() > kMaxRememberedAnswers) {
    // The index entry goes first, because its key is read from the list node that `pop_front`
    // destroys.
    rememberedIndex_.erase(remembered_.front());
    remembered_.pop_front();
  }
}

// The page sends `scriptId` back with its result, and `handleLine` uses it to find the waiting
// script.
void LMRPageChannel::evaluateScript(const std::string& webview, uint64_t scriptId, const std::string& script) {
  write(vor::Json{{"webview", webview}, {"scriptId", scriptId}, {"script", script}});
}

void LMRPageChannel::notice(const vor::Json& line) { write(line); }

// --- main-thread work ----------------------------------------------------------------

void LMRPageChannel::post(size_t bytes, std::function<void()> work) {
  // The fixed part makes short lines count too: a 100-byte line costs 612, and an answer queued by
  // `reply` with 0 bytes costs 512.
  size_t cost = bytes + kLineOverhead;
  {
    std::unique_lock<std::mutex> g(mutex_);
    // One line alone always goes, however long.
    bool full = linesInFlight_ > 0 &&
                (linesInFlight_ >= kMaxLinesInFlight || bytesInFlight_ + cost > kMaxBytesInFlight);
    // The main thread goes over the limit rather than wait, since it is the one that empties the
    // queue and would block itself for good.
    if (full && !vor::isMainThread()) {
      g.unlock();
      // Done with `mutex_` released, so a slow flush does not hold up the main thread's
      // bookkeeping. The counts may change meanwhile, but the wait below tests them afresh.
      flushDeferred();
      g.lock();
      // Woken once half has drained, not for every line the main thread finishes.
      waitingForRoom_ = true;
      cv_.wait(g, [&] { return closed_ || roomAfterDrain(cost); });
      waitingForRoom_ = false;
    }
    // After `close` the work is dropped and will not run.
    if (closed_) return;
    ++linesInFlight_;
    bytesInFlight_ += cost;
  }
  vor::dispatchMain([this, cost, work = std::move(work)] {
    // The destructor gives the line's share back once the work has returned or thrown, so the
    // counts cannot leak. Reaching zero wakes `waitForMainToCatchUp`; reaching half wakes a reader
    // waiting in `post`, which then tests again with its own cost.
    struct Done {
      LMRPageChannel* self;
      size_t cost;
      ~Done() {
        std::lock_guard<std::mutex> g(self->mutex_);
        --self->linesInFlight_;
        self->bytesInFlight_ -= cost;
        if (self->linesInFlight_ == 0 || (self->waitingForRoom_ && self->roomAfterDrain(0))) self->cv_.notify_all();
      }
    } done{this, cost};
    work();
  });
}

// The caller holds `mutex_`. A line costing more than half the byte limit can never meet the
// second condition, so it goes once nothing else is in flight.
bool LMRPageChannel::roomAfterDrain(size_t cost) const {
  return linesInFlight_ == 0 ||
         (linesInFlight_ <= kMaxLinesInFlight / 2 && bytesInFlight_ + cost <= kMaxBytesInFlight / 2);
}

// Returns at once on the main thread, which would otherwise wait for work only it can do. After
// `close` it returns even with lines still in flight.
void LMRPageChannel::waitForMainToCatchUp() {
  if (vor::isMainThread()) return;
  flushDeferred();
  std::unique_lock<std::mutex> g(mutex_);
  cv_.wait(g, [&] { return closed_ || linesInFlight_ == 0; });
}

// --- lines ---------------------------------------------------------------------------

void LMRPageChannel::handleLine(std::string_view text) {
  auto parsed = qx_parseJSON(text, kMaxLineValues);
  if (!parsed) {
    auto id = findId(text);
    return refuse(id ? &*id : nullptr, parsed.error().message);
  }
  // Not const, so that large parts ("args", "console") can be moved out instead of copied.
  vor::Json& line = parsed.value();
  if (!line.is_object()) return refuse(nullptr, std::string("a line must be a JSON object, not ") + kindOf(line));
  const vor::Json* id = field(line, "id");
  // The order of these tests decides when a line has several of the keys: one with both "feature"
  // and "system" is a page call. Presence is enough, so {"feature":null} is refused by `pageCall`
  // for its type, not as a line without a route.
  if (field(line, "feature")) {
    pageCall(line, text.size());
  } else if (const vor::Json* system = field(line, "system")) {
    if (!system->is_string()) return refuse(id, "\"system\" must be a name");
    EventHandler handler;
    {
      std::lock_guard<std::mutex> g(gHandlersMutex);
      handler = systemHandler();
    }
    if (!handler) return refuse(id, "system events are not handled here");
    dispatchEvent(line, handler, text.size());
  } else if (const vor::Json* world = field(line, "world")) {
    EventHandler handler;
    // A kind that is not a string leaves the handler empty and is refused like an unknown one:
    // {"world":7} gives "unknown world event 7".
    if (world->is_string()) {
      std::lock_guard<std::mutex> g(gHandlersMutex);
      auto it = worldHandlers().find(world->get<std::string>());
      if (it != worldHandlers().end()) handler = it->second;
    }
    if (!handler) return refuse(id, "unknown world event " + world->dump());
    dispatchEvent(line, handler, text.size());
  } else if (field(line, "module")) {
    // The module's answers come back here, to the channel that carried the call.
    std::shared_ptr<LMRPageSink> self = weak_from_this().lock();
    // The empty owner makes a pointer that is not null yet counts no references, so dropping the
    // last copy does not delete the channel.
    if (!self) self = std::shared_ptr<LMRPageSink>(std::shared_ptr<void>(), this);  // not owned: lives on a stack
    dispatchEvent(
        line, [self](const vor::Json& l) { return LMRModuleRegistry::handleChannelLine(l, self); }, text.size());
  } else if (const vor::Json* console = field(line, "console")) {
    if (!console->is_object()) return refuse(id, "\"console\" must be an object {\"l\": level, \"m\": message}");
    const vor::Json* webview = field(line, "webview");
    if (webview && !webview->is_string()) return refuse(id, "\"webview\" must be a string");
    rt::Ref<LMRAppContext> app = LMRAppContext::active();
    if (!app) return refuse(id, "no application is running");
    // `id` points into the parsed line, which is gone by the time the posted work runs.
    std::optional<vor::Json> idCopy;
    if (id) idCopy = *id;
    std::string frame = webview ? webview->get<std::string>() : app->appInfo()->appID();
    // Runs in its queued place on the main thread, so a refusal is written directly and needs no
    // `reply` to keep its order.
    post(text.size(), [this, app, message = std::move(line["console"]), idCopy, frame] {
      if (!app->feature()->deliverConsoleMessage(frame, message)) {
        vor::Json out = vor::Json::object();
        if (idCopy) out["id"] = *idCopy;
        out["error"] = "no feature takes console messages";
        write(out);
      }
    });
  } else if (const vor::Json* script = field(line, "scriptId")) {
    // Parsed whole numbers from 0 up are unsigned; -1, 7.0 and "7" are all refused here.
    if (!script->is_number_unsigned()) return refuse(id, "\"scriptId\" must be a script id");
    const vor::Json* result = field(line, "result");
    const vor::Json* err = field(line, "error");
    std::optional<std::string> errText;
    // An "error" that is not a string is passed over, and a missing "result" is handed on as null.
    if (err && err->is_string()) errText = err->get<std::string>();
    if (!LMRWebEngine::answerScriptWithId(script->get<uint64_t>(), result ? *result : vor::Json(), errText)) {
      refuse(id, "no script " + script->dump() + " is waiting");
    }
  } else {
    refuse(id, "a line must name a \"feature\", a \"module\", a \"system\" or \"world\" event, a \"console\" message or a \"scriptId\"");
  }
}

// The line and the handler are copied because the wait at the end can finish before the closure
// runs: at once on the main thread, or early after `close`.
void LMRPageChannel::dispatchEvent(const vor::Json& line, const EventHandler& handler, size_t bytes) {
  post(bytes, [this, line, handler] {
    if (auto err = handler(line)) {
      vor::Json out = vor::Json::object();
      if (const vor::Json* id = field(line, "id")) out["id"] = *id;
      out["error"] = *err;
      write(out);
    }
  });
  // An event changes what later lines find (a terminated application, another state), so
  // the next line is read only once it has been handled.
  waitForMainToCatchUp();
}

// Checks the shape of every field before routing, so a malformed call is refused before anything
// has been started or expected.
void LMRPageChannel::pageCall(vor::Json& line, size_t bytes) {
  const vor::Json* id = field(line, "id");
  const vor::Json* feature = field(line, "feature");
  const vor::Json* action = field(line, "action");
  // `contains` comes first because `[]` on a mutable object would insert a missing key.
  vor::Json* args = line.contains("args") ? &line["args"] : nullptr;
  const vor::Json* webview = field(line, "webview");
  const vor::Json* sync = field(line, "sync");
  const vor::Json* await = field(line, "await");
  if (!feature->is_string()) return refuse(id, "\"feature\" must be a string");
  if (!action || !action->is_string() || action->get<std::string>().empty()) {
    return refuse(id, "\"action\" must be a non-empty string");
  }
  if (args && !args->is_array() && !args->is_null()) return refuse(id, "\"args\" must be an array");
  if (webview && !webview->is_string()) return refuse(id, "\"webview\" must be a string");
  if (sync && !sync->is_boolean()) return refuse(id, "\"sync\" must be true or false");
  std::vector<std::string> awaitedIds;
  // An empty list is accepted and means no wait; null is refused.
  if (await) {
    bool ok = await->is_string() || await->is_array();
    if (await->is_string()) awaitedIds.push_back(await->get<std::string>());
    if (await->is_array()) {
      for (const auto& a : *await) {
        if (!a.is_string()) {
          ok = false;
          break;
        }
        awaitedIds.push_back(a.get<std::string>());
      }
    }
    if (!ok) return refuse(id, "\"await\" must be a callback id or a list of them");
  }

  LMRPageCall call{feature->get<std::string>(), action->get<std::string>(), std::nullopt,
                   webview ? webview->get<std::string>() : std::string(),
                   sync && sync->get<bool>() ? LMRCallMode::Sync : LMRCallMode::Async, "the page channel"};
  // Absent or null "args" leaves `call.args` unset, which differs from an empty array.
  if (args && args->is_array()) call.args = std::move(*args);
  rt::Ref<LMRAppContext> app = LMRAppContext::active();
  auto routed = LMRCallDispatcher::route(app, std::move(call));
  if (!routed) return refuse(id, routed.error().message);

  std::optional<vor::Json> idCopy;
  if (id) idCopy = *id;
  // Shared, because a call's callback may still run after the wait for it has timed out.
  auto fate = std::make_shared<LineFate>();
  // Has to come before the call runs. An answer arriving during the call then finds its entry and
  // is marked there.
  expectAnswers(awaitedIds);
  if (routed->runsHere()) {
    // A web view an earlier line creates exists only once that line has run.
    if (!app->feature()->hasFrame(routed->frameID())) waitForMainToCatchUp();
    std::move(routed.value()).run([this, idCopy, fate](LMRCallResult r) {
      vor::Json out = vor::Json::object();
      if (idCopy) out["id"] = *idCopy;
      if (r) {
        // A call without a value gives a JSON null; a value is sent as a string.
        out["result"] = r.value() ? vor::Json(*r.value()) : vor::Json();
      } else {
        fate->refused = true;
        out["error"] = r.error().message;
      }
      reply(std::move(out));
    });
  } else {
    bool syncLine = sync && sync->get<bool>();
    std::move(routed.value())
        .run(
            [this, idCopy, syncLine, fate](LMRCallResult r) {
              vor::Json out = vor::Json::object();
              if (idCopy) out["id"] = *idCopy;
              if (!r) {
                out["error"] = r.error().message;
                write(out);
                // Marked and signalled under `mutex_`, so a reader waiting for this call's
                // callbacks stops at once: a refused call will not answer them.
                std::lock_guard<std::mutex> g(mutex_);
                fate->refused = true;
                cv_.notify_all();
              } else if (syncLine) {
                out["result"] = nullptr;
                write(out);
              }
            },
            [this, bytes](std::function<void()> work) { post(bytes, std::move(work)); });
  }
  awaitAnswers(awaitedIds, fate);
}

// Takes over answers that came early. With "cb1" already remembered, its entry starts as true and
// `awaitAnswers` does not block on it.
void LMRPageChannel::expectAnswers(const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  std::lock_guard<std::mutex> g(mutex_);
  for (const std::string& cb : ids) {
    bool earlier = false;
    auto it = rememberedIndex_.find(cb);
    if (it != rememberedIndex_.end()) {
      remembered_.erase(it->second);
      rememberedIndex_.erase(it);
      earlier = true;
    }
    // The `||` is for repeated ids. For ["cb1","cb1"] the first pass finds and removes the
    // remembered answer; the second finds none, and must not reset the entry to false.
    awaited_[cb] = awaited_[cb] || earlier;
  }
}

// The caller holds `mutex_`. Trailing blanks and newlines count as nothing left to read.
bool LMRPageChannel::inputDone() const { return inputEnded_ && inbox_.empty() && blank(unfed_); }

void LMRPageChannel::awaitAnswers(const std::vector<std::string>& ids, const std::shared_ptr<LineFate>& fate) {
  if (ids.empty()) return;
  flushDeferred();
  std::vector<std::string> missing;
  {
    std::unique_lock<std::mutex> g(mutex_);
    auto answered = [&] {
      for (const std::string& cb : ids) {
        if (!awaited_[cb]) return false;
      }
      return true;
    };
    // False only when the limit ran out with none of the reasons to stop fulfilled, so closing,
    // refusal and the end of input cause no timeout notice.
    bool done = cv_.wait_for(g, awaitLimit_, [&] {
      return closed_ || fate->refused || (!awaitsOutliveInput_ && inputDone()) || answered();
    });
    if (!done) {
      for (const std::string& cb : ids) {
        // An id listed twice is reported once.
        if (!awaited_[cb] && std::find(missing.begin(), missing.end(), cb) == missing.end()) missing.push_back(cb);
      }
    }
    for (const std::string& cb : ids) awaited_.erase(cb);
  }
  // Sent after the lock is released, because `reply` takes `mutex_` itself.
  for (const std::string& cb : missing) reply(vor::Json{{"notice", "timeout"}, {"callback", cb}});
  flushDeferred();
}

// --- input ---------------------------------------------------------------------------

void LMRPageChannel::feedLine(std::string_view text) {
  if (closed()) return;
  size_t start = text.find_first_not_of(" \t\r");
  // The "#" may be indented.
  if (start == std::string_view::npos || text[start] == '#') return;
  handleLine(text);
}

void LMRPageChannel::refuseLongLine(std::string_view start) {
  // Only the start of the line is at hand, so an id placed later in it is not found.
  auto id = findId(start.substr(0, kMaxLineBytes));
  refuse(id ? &*id : nullptr, "a line must be at most " + std::to_string(kMaxLineBytes) + " bytes; this one was skipped");
}

// Cuts text into lines across calls: an unfinished line waits in `partial_`, and `skipping_` says
// that the rest of an overlong one is still to be dropped. The pieces {"a" and :1} plus newline
// are handled as the single line {"a":1}.
void LMRPageChannel::feedText(std::string_view text) {
  while (!text.empty()) {
    const void* found = std::memchr(text.data(), '\n', text.size());
    size_t n = found ? static_cast<size_t>(static_cast<const char*>(found) - text.data()) : text.size();
    std::string_view piece = text.substr(0, n);
    text.remove_prefix(found ? n + 1 : n);
    if (skipping_) {
      skipping_ = !found;
      continue;
    }
    // Tested before appending, so `partial_` does not grow past the limit.
    if (partial_.size() + piece.size() > kMaxLineBytes) {
      refuseLongLine(partial_.empty() ? piece : std::string_view(partial_));
      std::string().swap(partial_);
      skipping_ = !found;
      continue;
    }
    if (!found) {
      partial_.append(piece);
      return;
    }
    // Lets `reply` and `inputDone` see what follows the current line. It is a view of the caller's
    // buffer and is cleared before that buffer can go away.
    unfed_ = text;
    if (partial_.empty()) {
      feedLine(piece);
    } else {
      partial_.append(piece);
      feedLine(partial_);
      partial_.clear();
      // `clear` keeps the memory, so a buffer grown by one long line is released here.
      if (partial_.capacity() > kMaxReadAhead) std::string().swap(partial_);
    }
    unfed_ = {};
  }
}

// The last line may lack its newline and is still handled, unless it is the tail of one being
// skipped.
void LMRPageChannel::finishText() {
  if (!skipping_ && !partial_.empty()) feedLine(partial_);
  std::string().swap(partial_);
  skipping_ = false;
  flushDeferred();
}

void LMRPageChannel::serve(std::istream& in) {
  char buf[65536];
  while (!closed() && in) {
    in.read(buf, sizeof buf);
    // The last read usually comes up short and fails the stream, yet its bytes count: 70000 bytes
    // arrive as 65536 and then 4464.
    feedText(std::string_view(buf, static_cast<size_t>(in.gcount())));
  }
  if (closed()) return;
  finishText();
  settle(std::chrono::seconds(10));
}

void LMRPageChannel::pushInput(std::string_view bytes) {
  if (bytes.empty()) return;
  std::unique_lock<std::mutex> g(mutex_);
  // Holds the producer back while enough is queued. The new chunk's size is not part of the test,
  // so even one above the limit gets in. Must not be called on the thread that runs `serveInput`,
  // which is what makes the room.
  cv_.wait(g, [&] { return closed_ || inboxBytes_ < kMaxReadAhead; });
  if (closed_) return;
  inbox_.emplace_back(bytes);
  inboxBytes_ += bytes.size();
  cv_.notify_all();
}

// Chunks already queued are still served. This also wakes an `awaitAnswers` that should not
// outlast the input.
void LMRPageChannel::endInput() {
  std::lock_guard<std::mutex> g(mutex_);
  inputEnded_ = true;
  cv_.notify_all();
}

void LMRPageChannel::serveInput() {
  for (;;) {
    std::string chunk;
    {
      std::unique_lock<std::mutex> g(mutex_);
      if (inbox_.empty() && !closed_ && !inputEnded_) {
        g.unlock();
        flushDeferred();
        g.lock();
      }
      cv_.wait(g, [&] { return closed_ || !inbox_.empty() || inputEnded_; });
      if (closed_) return;
      // Not closed and nothing queued: the input has ended.
      if (inbox_.empty()) break;
      chunk = std::move(inbox_.front());
      inbox_.pop_front();
      inboxBytes_ -= chunk.size();
      cv_.notify_all();
    }
    // Outside the lock, since handling a line takes `mutex_` and the producer must be able to go
    // on.
    feedText(chunk);
  }
  if (closed()) return;
  finishText();
  settle(std::chrono::seconds(10));
}

void LMRPageChannel::close() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    // Set under the mutex, so a thread about to sleep cannot miss the wake-up.
    closed_ = true;
  }
  cv_.notify_all();
}

bool LMRPageChannel::closed() const {
  std::lock_guard<std::mutex> g(mutex_);
  return closed_;
}

// One deadline covers all the waits together, not each of them.
void LMRPageChannel::settle(std::chrono::milliseconds limit) {
  flushDeferred();
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto left = [&] {
    auto d = deadline - std::chrono::steady_clock::now();
    return d.count() > 0 ? std::chrono::duration_cast<vor::Duration>(d) : vor::Duration(0);
  };
  // One turn of the main loop, unless it no longer runs (then `close` ends the wait).
  auto mainTurn = [&] {
    if (vor::isMainThread()) return;
    // Shared with the posted task, which may run only after this wait has given up.
    auto turned = std::make_shared<bool>(false);
    vor::dispatchMain([this, turned] {
      std::lock_guard<std::mutex> g(mutex_);
      *turned = true;
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> g(mutex_);
    cv_.wait_until(g, deadline, [&] { return closed_ || *turned; });
  };
  // The workers' waits have no way to hear `close`: taken in short slices.
  auto idle = [&](const std::function<bool(vor::Duration)>& wait) {
    while (!closed()) {
      // With 120 ms left the slices are about 50, 50 and 20 ms, so `close` is noticed within one
      // slice.
      vor::Duration slice = std::min<vor::Duration>(left(), std::chrono::milliseconds(50));
      if (wait(slice) || left() == vor::Duration(0)) return;
    }
  };
  // Work hops between the main loop and the workers; a few rounds let a chain settle.
  for (int round = 0; round < 3 && !closed(); ++round) {
    mainTurn();
    idle([](vor::Duration d) { return LMRCore::waitForBackgroundIdleForTesting(d); });
    idle([](vor::Duration d) { return vor::waitGlobalQueuesIdleForTesting(d); });
  }
  // Runs what the workers handed to the main loop in the last round.
  if (!closed()) mainTurn();
}
