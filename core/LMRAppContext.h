// One running hosted application: its facts (`appInfo`), its feature configuration
// (`featureList`), its window manager (`appWindow`), its plugins (`feature`) and its
// main frame.
//
// Created by the engine on the main thread. The facts and the feature list are fixed
// once the application starts and may be read from any thread; so may the three
// member objects, which do their own locking.
#pragma once

#include <string>

#include "core/LMRAppInfo.h"
#include "core/LMRFeatureList.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

class LMRAppWindow;
class LMRCoreAppFrame;
class LMRFeatureManager;

class LMRAppContext : public rt::Object {
  RT_DECLARE(LMRAppContext)

  LMRAppContext();
  ~LMRAppContext() override;

  LMRAppInfo* appInfo() const { return appInfo_.get(); }
  LMRFeatureList* featureList() const { return featureList_.get(); }
  LMRAppWindow* appWindow() const { return appWindow_.get(); }
  LMRFeatureManager* feature() const { return feature_.get(); }
  void setAppInfo(rt::Ref<LMRAppInfo> info) { appInfo_ = std::move(info); }
  void setFeatureList(rt::Ref<LMRFeatureList> list) { featureList_ = std::move(list); }

  // The frame of the application's start page; created by `mainFrame()` on first use
  // with the application id as its frame id.
  rt::Ref<LMRCoreAppFrame> mainFrame();

  // The application folder (manifest.json, Info.plist, www/).
  const std::string& workRootPath() const { return workRootPath_; }
  void setWorkRootPath(std::string p) { workRootPath_ = std::move(p); }
  // The parsed manifest.json and Info.plist (null when absent).
  const vor::Json& manifest() const { return manifest_; }
  void setManifest(vor::Json m) { manifest_ = std::move(m); }
  const vor::Json& infoPlist() const { return infoPlist_; }
  void setInfoPlist(vor::Json p) { infoPlist_ = std::move(p); }

  bool isDriftApp() const { return false; }

  // Ends the application: every plugin is destroyed and every frame closed (main
  // thread).
  void close();

  // The application the engine runs now (set by the engine; null before it starts).
  // Safe from any thread.
  static rt::Ref<LMRAppContext> active();
  static void setActive(rt::Ref<LMRAppContext> context);

 private:
  rt::Ref<LMRAppInfo> appInfo_;
  rt::Ref<LMRFeatureList> featureList_;
  rt::Ref<LMRAppWindow> appWindow_;
  rt::Ref<LMRFeatureManager> feature_;
  std::string workRootPath_;
  vor::Json manifest_;
  vor::Json infoPlist_;
};
