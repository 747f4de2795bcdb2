/*
 * Ties an application's facts, features, windows and plugins together, and keeps the running
 * application in one process-wide slot behind a mutex.
 */
#include "core/LMRAppContext.h"

#include <mutex>

#include "core/LMRAppWindow.h"
#include "core/LMRCoreAppFrame.h"
#include "core/LMRFeatureManager.h"

RT_DEFINE(LMRAppContext, rt::Object)

LMRAppContext::LMRAppContext()
    : appInfo_(rt::make<LMRAppInfo>()),
      featureList_(rt::make<LMRFeatureList>()),
      appWindow_(rt::make<LMRAppWindow>(this)),
      feature_(rt::make<LMRFeatureManager>(this)) {}

LMRAppContext::~LMRAppContext() = default;

rt::Ref<LMRCoreAppFrame> LMRAppContext::mainFrame() {
  return appWindow_->createFrame(appInfo_->appID(), appInfo_->appID());
}

void LMRAppContext::close() {
  // Frames go first, since closing one still notifies the plugins that destroyAll drops. allFrames
  // returns its own list, so closing does not disturb the loop.
  for (const auto& frame : appWindow_->allFrames()) appWindow_->closeFrame(frame->frameID());
  feature_->destroyAll();
}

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
  // Declared outside the lock's block so that the previous context is released after unlocking;
  // its destructor could otherwise run with gActiveMutex held.
  rt::Ref<LMRAppContext> old;
  {
    std::lock_guard<std::mutex> g(gActiveMutex);
    old = std::exchange(activeSlot(), std::move(context));
  }
}
