// Script evaluation in other web views and messages to natively rendered pages (see
// KXUI.h). evalJSSync is the plugin's only blocking call: the page thread waits for the
// main thread, bounded, and the result slot outlives a wait that gave up.
#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>

#include "core/base/KXPluginParamHelper.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRAppWindow.h"
#include "core/app/LMRCore.h"
#include "plugins/ui/KXUI.h"
#include "plugins/ui/KXUIParams.h"
#include "platform/foundation/RunLoop.h"
#include "runtime/Boxing.h"

using kxui::at;

namespace {

// Page threads read this while a test may write it from another thread, so it is atomic.
// evalJSSync reads it once as it starts to wait, so a change reaches later waits only.
std::atomic<int64_t> evalWaitMs{KXUI::kEvalJSSyncWait.count()};

// A page value's text as the script to run: strings as they are, others as JSON.
std::string scriptText(const vor::Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Written by the completion on the main thread, read by the waiting page thread.
struct EvalSlot {
  // Guards done and value. The completion holds it while writing, and wait_for lets go of it while
  // asleep, so the completion can get in.
  std::mutex mutex;
  std::condition_variable cv;
  // Set once, by whichever side ends first: the completion with its result, or the waiter when its
  // time is up. After that value must not change.
  bool done = false;
  // Stays empty when the evaluation reports an error; scriptValueResult then answers undefined.
  std::optional<vor::Json> value;
};

// A script that failed and a script whose value is JSON null both come out as undefined.
rt::Ref<rt::Object> scriptValueResult(const std::optional<vor::Json>& value) {
  if (!value) return LMRPluginResult::resultWithUndefined();
  if (value->is_string()) return LMRPluginResult::resultWithString(value->get<std::string>());
  if (value->is_boolean()) return LMRPluginResult::resultWithBool(value->get<bool>());
  if (value->is_number() || value->is_array() || value->is_object()) return LMRPluginResult::resultWithJSON(*value);
  return LMRPluginResult::resultWithUndefined();
}

// Takes exactly one letter, so an empty or longer code is no integer. Case counts: "C" is in the
// list and "c" is not, so a number with code "c" ends up as a boolean in moduleValueResult.
bool isIntegerCode(const std::string& code) {
  static const std::string codes = "iIsSlLqQC";
  return code.size() == 1 && codes.find(code[0]) != std::string::npos;
}

}  // namespace

std::chrono::milliseconds KXUI::evalJSSyncWait() { return std::chrono::milliseconds(evalWaitMs.load()); }

void KXUI::setEvalJSSyncWaitForTesting(std::chrono::milliseconds wait) { evalWaitMs = wait.count(); }

void KXUI::JSWindow_evalJS(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!params.is_array() || params.size() < 2) return;
  const vor::Json* script = at(at(&params, 1), 0);
  if (!script) return;
  rt::Ref<LMRCoreAppFrame> frame = frameWithId(at(&params, 0));
  if (!frame) return;
  // No completion is passed, so the calling page learns neither the script's value nor its error.
  frame->evaluateJavaScript(scriptText(*script));
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync_evalJSSync(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  const vor::Json* id = at(&params, 0);
  LMRAppWindow* window = appWindow();
  // Each exit before the script is posted answers null, while a timeout or a script error answers
  // undefined. The page can tell a call that never ran from one that brought no value.
  if (!id || !id->is_string() || !window) return LMRPluginResult::resultWithNull();
  rt::Ref<LMRCoreAppFrame> frame = window->getFrameByID(id->get<std::string>());
  if (!frame || frame->kind() == LMRCoreAppFrame::kKindNoSyncScript) return LMRPluginResult::resultWithNull();
  const vor::Json* script = at(at(&params, 1), 0);
  if (!script || script->is_null()) return LMRPluginResult::resultWithNull();
  // The evaluation needs the main thread; waiting on it there would never end.
  if (vor::isMainThread()) return LMRPluginResult::resultWithNull();

  // A slot on this stack would not do: after a timeout the completion would lock a mutex that no
  // longer exists.
  auto slot = std::make_shared<EvalSlot>();
  // Everything is captured by value, the text included, because params and script belong to this
  // call and may be gone before the main thread gets to run the block.
  LMRCore::runInMainThread([frame, slot, text = scriptText(*script)] {
    frame->evaluateJavaScript(text, [slot](const vor::Json& result, const std::optional<std::string>& error) {
      std::lock_guard<std::mutex> g(slot->mutex);
      if (slot->done) return;
      if (!error) slot->value = result;
      slot->done = true;
      slot->cv.notify_all();
    });
  });
  std::unique_lock<std::mutex> lock(slot->mutex);
  // The predicate covers a completion that ran before the wait began and wakeups without cause. On
  // false the lock is held again, so closing the slot cannot race with the completion.
  if (!slot->cv.wait_for(lock, evalJSSyncWait(), [&] { return slot->done; })) {
    // A completion after this finds the slot closed and leaves it alone.
    slot->done = true;
    return LMRPluginResult::resultWithUndefined();
  }
  return scriptValueResult(slot->value);
}

// Picks the receiving frame. No name, an empty one or a non-string means the calling page's own
// frame; a name that matches no frame falls back to the application's main frame, not to the
// caller.
rt::Ref<LMRCoreAppFrame> KXUI::messageTarget(const vor::Json* name) const {
  rt::Ref<LMRCoreAppFrame> target;
  if (name && name->is_string() && !name->get<std::string>().empty()) {
    if (LMRAppWindow* window = appWindow()) target = window->getFrameByName(name->get<std::string>());
  } else {
    target = JSFrameContext();
  }
  if (!target) {
    if (rt::Ref<LMRAppContext> ctx = appContext()) target = ctx->mainFrame();
  }
  return target;
}

void KXUI::JSWindow_postMessageToYonNView(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!params.is_array() || params.size() < 2) return;
  const vor::Json* args = at(&params, 1);
  rt::Ref<LMRCoreAppFrame> target = messageTarget(at(args, 1));
  if (!target) return;
  const vor::Json* message = at(args, 0);
  // A missing message is still sent, as JSON null. The calling page's frame goes along as the
  // second argument.
  target->fireTesselMessage(message ? *message : vor::Json(), JSFrameContext().get());
}

rt::Ref<rt::Object> KXUI::JSWindow_Sync___callNativeModuleSync(rt::Object* boxed) {
  const vor::Json params = rt::unbox(boxed);
  if (!params.is_array() || params.size() < 2) return LMRPluginResult::resultWithNull();
  const vor::Json* args = at(&params, 1);
  rt::Ref<LMRCoreAppFrame> target = messageTarget(at(args, 1));
  // Only a frame with an instance id can be called; any other target answers null before a module
  // is reached.
  std::optional<std::string> instance = target ? target->tesselInstanceId() : std::nullopt;
  if (!instance) return LMRPluginResult::resultWithNull();
  vor::Json payload = vor::Json::object();
  payload["targetId"] = *instance;
  if (const vor::Json* data = at(args, 0)) payload["data"] = *data;
  rt::Ref<LMRCoreAppFrame> caller = JSFrameContext();
  // An unknown caller gives an empty originId, so the key is there in every payload.
  payload["originId"] = caller ? caller->viewName() : std::string();
  return moduleValueResult(LMRCore::callNativeModuleSyncWithPayload(payload, *instance));
}

rt::Ref<rt::Object> KXUI::moduleValueResult(const std::optional<LMRModuleValue>& module) {
  if (!module) return LMRPluginResult::resultWithNull();
  const vor::Json& v = module->value;
  if (v.is_string()) return LMRPluginResult::resultWithString(v.get<std::string>());
  if (v.is_array()) return LMRPluginResult::resultWithArray(v);
  if (v.is_object()) return LMRPluginResult::resultWithJSON(v);
  if (v.is_boolean()) return LMRPluginResult::resultWithBool(v.get<bool>());
  if (!v.is_number()) return LMRPluginResult::resultWithNull();
  // The type code matters for numbers only; the other JSON types were answered above by their own
  // type.
  const std::string& code = module->typeCode;
  if (isIntegerCode(code)) {
    // Goes out as decimal text, since a uint64 above 9223372036854775807 has no int64 form. The
    // page gets a string here and a number from the signed branch.
    if (v.is_number_unsigned()) return rt::str(std::to_string(v.get<uint64_t>()));
    if (v.is_number_integer()) return LMRPluginResult::resultWithInt(v.get<int64_t>());
    double d = v.get<double>();
    // Casting a double outside the int64 range is undefined, and these bounds lie just inside it.
    // With code "i", 3.7 becomes 3, while 1e19 and NaN fail the test and go out as doubles.
    if (d >= -9.2e18 && d <= 9.2e18) return LMRPluginResult::resultWithInt(static_cast<int64_t>(d));
    return LMRPluginResult::resultWithDouble(d);
  }
  if (code == "d" || code == "f") return LMRPluginResult::resultWithDouble(v.get<double>());
  // Any other code, an empty one included, makes the number a truth value: 0 is false, 2 is true.
  return LMRPluginResult::resultWithBool(v.get<double>() != 0);
}
