// Page calls: a line naming a "feature" (see LMRPageChannel.h).
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app/LMRAppContext.h"
#include "core/engine/LMRCallDispatcher.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/channel/LMRPageChannel.h"
#include "core/channel/LMRPageChannelLines.h"

using pagechannel::field;

// Turns a line naming a "feature" into a dispatched call. The fields' shapes are checked first,
// and the first bad one ends the line with a single refusal. The dispatcher then routes the call:
// it either runs directly from here or is queued for the main thread through postHeld, which
// counts it as in flight. Awaited answers are registered before the run and waited for after it,
// and the shared LineFate tells that wait when the call itself was refused. A "sync" line also
// holds back the next line until the main thread has caught up.
void LMRPageChannel::pageCall(vor::Json& line, size_t bytes) {
  const vor::Json* id = field(line, "id");
  const vor::Json* feature = field(line, "feature");
  const vor::Json* action = field(line, "action");
  vor::Json* args = line.contains("args") ? &line["args"] : nullptr;
  const vor::Json* webview = field(line, "webview");
  const vor::Json* sync = field(line, "sync");
  const vor::Json* await = field(line, "await");
  // No null test is needed: handleLine comes here only after finding a "feature".
  if (!feature->is_string()) return refuse(id, "\"feature\" must be a string");
  if (!action || !action->is_string() || action->get<std::string>().empty()) {
    return refuse(id, "\"action\" must be a non-empty string");
  }
  if (args && !args->is_array() && !args->is_null()) return refuse(id, "\"args\" must be an array");
  if (webview && !webview->is_string()) return refuse(id, "\"webview\" must be a string");
  if (sync && !sync->is_boolean()) return refuse(id, "\"sync\" must be true or false");
  std::vector<std::string> awaitedIds;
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

  // Tested before routing, so a line that would wait ends with nothing dispatched. Only the first
  // awaited id is named in the answer.
  if (!awaitedIds.empty() && awaitWouldWait(awaitedIds)) {
    return notRun(id, "the answer to \"" + awaitedIds.front() + "\"");
  }

  LMRPageCall call{feature->get<std::string>(), action->get<std::string>(), std::nullopt,
                   webview ? webview->get<std::string>() : std::string(),
                   sync && sync->get<bool>() ? LMRCallMode::Sync : LMRCallMode::Async, callerOf(id, lineNumber_)};
  // A null "args" passed the check above and leaves the call without arguments, as a missing key
  // does. The array is moved, so line["args"] must not be read after this.
  if (args && args->is_array()) call.args = std::move(*args);
  rt::Ref<LMRAppContext> app = application();
  auto routed = LMRCallDispatcher::route(app, std::move(call));
  if (!routed) return refuse(id, routed.error().message);

  // The line's own output starts with its "id" or its number.
  const vor::Json head = outputOf(id, lineNumber_);
  auto fate = std::make_shared<LineFate>();
  // Must come before the run: an answer can arrive while the call is still running, and one not
  // yet expected could be missed.
  expectAnswers(awaitedIds);
  if (routed->runsHere()) {
    // A web view an earlier line creates exists only once that line has run.
    if (!app->feature()->hasFrame(routed->frameID())) waitForMainToCatchUp();
    std::move(routed.value()).run([this, head, fate](LMRCallResult r) {
      vor::Json out = head;
      if (r) {
        // A call that succeeds without a value still answers, with "result": null.
        out["result"] = r.value() ? vor::Json(*r.value()) : vor::Json();
      } else {
        fate->refused = true;
        out["error"] = r.error().message;
      }
      reply(std::move(out));
    });
  } else {
    bool syncLine = sync && sync->get<bool>();
    // The line stays in flight until its reply, which an action may hold past its run.
    auto inFlight = std::make_shared<std::shared_ptr<void>>();
    std::move(routed.value())
        .run(
            [this, head, syncLine, fate, inFlight](LMRCallResult r) {
              // Declared first and so destroyed last: the line cannot leave the in-flight count
              // before its output is written, which the wait for a sync line relies on.
              auto release = std::move(*inFlight);
              vor::Json out = head;
              if (!r) {
                out["error"] = r.error().message;
                write(out);
                std::lock_guard<std::mutex> g(mutex_);
                // Set under mutex_ and after the error is written, so a thread woken through cv_
                // sees the flag and the error line is already out.
                fate->refused = true;
                cv_.notify_all();
              } else if (syncLine) {
                // On this path a result is always null, and only a sync line gets one; an async
                // line that succeeds writes nothing here.
                out["result"] = nullptr;
                write(out);
              }
            },
            [this, bytes, inFlight](std::function<void()> work) {
              postHeld(bytes, [inFlight, work = std::move(work)](const std::shared_ptr<void>& held) {
                *inFlight = held;
                // Runs after the token is stored, because a reply given during the work takes it
                // out of the box.
                work();
              });
            });
    // A synchronous line's result comes before anything of the lines after it.
    if (syncLine) waitForMainToCatchUp();
  }
  awaitAnswers(awaitedIds, fate, id);
}
