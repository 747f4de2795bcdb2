/*
 * Keeps one page call's data and words the complaints about its arguments. A CurrentScope makes
 * the call findable through `current()` on its own thread, which is how a value reader reaches
 * `refuseArgument` without being handed the call.
 */
#include "core/base/KXMethod.h"

#include "core/base/LMRPageSink.h"

RT_DEFINE(KXMethod, rt::Object)

KXMethod::KXMethod(std::string feature, std::string action, std::optional<vor::Json> arguments,
                   std::string htmlID, bool sync)
    : feature_(std::move(feature)),
      action_(std::move(action)),
      htmlID_(std::move(htmlID)),
      sync_(sync) {
  if (arguments && arguments->is_array()) arguments_ = std::move(arguments);
}

const vor::Json* KXMethod::getArgumentAtIndex(size_t index) const {
  if (!arguments_ || index >= arguments_->size()) return nullptr;
  return &(*arguments_)[index];
}

namespace {
thread_local KXMethod* tCurrent = nullptr;
}  // namespace

KXMethod* KXMethod::current() { return tCurrent; }

// Saving the previous call lets scopes nest: the inner one's end brings the outer call back.
KXMethod::CurrentScope::CurrentScope(KXMethod* method) : saved_(tCurrent) { tCurrent = method; }
KXMethod::CurrentScope::~CurrentScope() { tCurrent = saved_; }

void KXMethod::refuseArgument(const std::string& why) {
  if (!pageErrors_) return;
  {
    std::lock_guard<std::mutex> g(refusedMutex_);
    // The limit is tested first, so a fifth distinct text is neither stored nor said. The lock
    // ends with this block, before the sink is called.
    if (refused_.size() >= kMaxRefusalsPerCall || !refused_.insert(why).second) return;
  }
  std::string call = feature_ + "." + action_;
  if (!caller_.empty()) call += " (" + caller_ + ")";
  pageErrors_->pageError({htmlID_, call + ": " + why});
}
