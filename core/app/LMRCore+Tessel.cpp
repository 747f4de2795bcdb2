// The natively rendered pages' side of the core: module calls and messages.
#include <mutex>

#include "core/app/LMRCore.h"
#include "core/web/LMRCoreAppFrame.h"

namespace {

// One handler for the whole process; `mutex` guards just `fn`.
struct ModuleHandler {
  std::mutex mutex;
  LMRNativeModuleSyncHandler fn;
};
ModuleHandler& moduleHandler() {
  static ModuleHandler h;
  return h;
}

}  // namespace

std::optional<LMRModuleValue> LMRCore::callNativeModuleSyncWithPayload(const vor::Json& payload,
                                                                     const std::string& instanceId) {
  // A copy, so another thread may replace the handler while this call still runs it.
  LMRNativeModuleSyncHandler fn;
  {
    std::lock_guard<std::mutex> g(moduleHandler().mutex);
    fn = moduleHandler().fn;
  }
  // Called outside the lock: a module may take its time.
  return fn ? fn(payload, instanceId) : std::nullopt;
}

// Replaces the handler for calls that start later; an empty one makes them return nothing.
void LMRCore::setNativeModuleSyncHandler(LMRNativeModuleSyncHandler handler) {
  std::lock_guard<std::mutex> g(moduleHandler().mutex);
  moduleHandler().fn = std::move(handler);
}

std::optional<std::string> LMRCoreAppFrame::tesselInstanceId() const {
  vor::MutexLock g(mutex_);
  return tesselInstanceId_;
}

void LMRCoreAppFrame::setTesselInstanceId(std::optional<std::string> id) {
  vor::MutexLock g(mutex_);
  tesselInstanceId_ = std::move(id);
}

// The sender is kept as an id, not a reference, so it may close before the message is read; a null
// `from` gives an empty id.
void LMRCoreAppFrame::fireTesselMessage(const vor::Json& message, LMRCoreAppFrame* from) {
  vor::MutexLock g(mutex_);
  keepLatest(tesselMessages_, {message, from ? from->frameID() : std::string()});
}

// A copy, in the order the messages are stored.
std::vector<std::pair<vor::Json, std::string>> LMRCoreAppFrame::tesselMessages() const {
  vor::MutexLock g(mutex_);
  return {tesselMessages_.begin(), tesselMessages_.end()};
}
