/*
 * Holds the process-wide network type, an application's resource override rules and the query for
 * frames on display. The type is an atomic; rules and frames are read under their owner's lock and
 * returned as copies, so callers can go through them without holding it.
 */
#include <atomic>

#include "core/LMRAppContext.h"
#include "core/LMRAppWindow.h"
#include "core/LMRCore.h"

namespace {
std::atomic<int64_t> gNetType{0};
}

int64_t LMRCore::netType() { return gNetType.load(); }

void LMRCore::setNetType(int64_t type) { gNetType = type; }

void LMRAppContext::addOverrideResourceRule(const vor::Json& rule, const std::string& webviewKey) {
  std::lock_guard<std::mutex> g(stateMutex_);
  overrideResourceRules_.push_back(vor::Json{{"rule", rule}, {"webview", webviewKey}});
}

vor::Json LMRAppContext::overrideResourceRules() const {
  std::lock_guard<std::mutex> g(stateMutex_);
  return overrideResourceRules_;
}

std::vector<rt::Ref<LMRCoreAppFrame>> LMRAppWindow::getDisplayFrames() const {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<rt::Ref<LMRCoreAppFrame>> out;
  for (const auto& f : frames_) {
    if (f->isInViewTree() && !f->isHiddenState() && !f->isClosing()) out.push_back(f);
  }
  return out;
}
