// One running hosted application: its facts (`appInfo`), its feature configuration
// (`featureList`), its window manager (`appWindow`) and its plugins (`feature`).
//
// Created by the engine on the main thread. The facts and the feature list are fixed
// once the application starts and may be read from any thread.
#pragma once

#include <string>

#include "core/LMRAppInfo.h"
#include "core/LMRFeatureList.h"
#include "runtime/Class.h"
#include "runtime/Ref.h"

class LMRAppContext : public rt::Object {
  RT_DECLARE(LMRAppContext)

  LMRAppContext();
  ~LMRAppContext() override;

  LMRAppInfo* appInfo() const { return appInfo_.get(); }
  LMRFeatureList* featureList() const { return featureList_.get(); }
  void setAppInfo(rt::Ref<LMRAppInfo> info) { appInfo_ = std::move(info); }
  void setFeatureList(rt::Ref<LMRFeatureList> list) { featureList_ = std::move(list); }

  // The application folder (manifest.json, Info.plist, www/).
  const std::string& workRootPath() const { return workRootPath_; }
  void setWorkRootPath(std::string p) { workRootPath_ = std::move(p); }

  bool isDriftApp() const { return false; }

  // The application the engine runs now (set by the engine; null before it starts).
  // Safe from any thread.
  static rt::Ref<LMRAppContext> active();
  static void setActive(rt::Ref<LMRAppContext> context);

 private:
  rt::Ref<LMRAppInfo> appInfo_;
  rt::Ref<LMRFeatureList> featureList_;
  std::string workRootPath_;
};
