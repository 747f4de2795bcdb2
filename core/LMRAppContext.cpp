#include "core/LMRAppContext.h"

#include <mutex>

RT_DEFINE(LMRAppContext, rt::Object)

LMRAppContext::LMRAppContext() : appInfo_(rt::make<LMRAppInfo>()), featureList_(rt::make<LMRFeatureList>()) {}
LMRAppContext::~LMRAppContext() = default;

namespace {
std::mutex gActiveMutex;
rt::Ref<LMRAppContext>& activeSlot() {
  static rt::Ref<LMRAppContext> active;
  return active;
}
}  // namespace

rt::Ref<LMRAppContext> LMRAppContext::active() {
  std::lock_guard<std::mutex> g(gActiveMutex);
  return activeSlot();
}

void LMRAppContext::setActive(rt::Ref<LMRAppContext> context) {
  rt::Ref<LMRAppContext> old;
  {
    std::lock_guard<std::mutex> g(gActiveMutex);
    old = std::exchange(activeSlot(), std::move(context));
  }
}
