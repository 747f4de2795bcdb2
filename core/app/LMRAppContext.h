// One running hosted application: its facts (`appInfo`), its feature configuration
// (`featureList`), its window manager (`appWindow`), its plugins (`feature`) and its
// main frame.
//
// Created by the engine on the main thread. The facts and the feature list are fixed
// once the application starts and may be read from any thread; so may the three
// member objects, which do their own locking.
#pragma once

#include <atomic>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/engine/LMRAppInfo.h"
#include "core/engine/LMRFeatureList.h"
#include "core/web/LMRWebHostApp.h"
#include "core/web/LMRRequestRules.h"
#include "platform/ui/UIColor.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"
#include "runtime/Result.h"

class H5CoreWebviewCreateOptins;
class LMRAppWindow;
class LMRCoreAppFrame;
class LMRFeatureManager;
class LMRPageSink;

// The application's settings as its packager gave them.
class LMRAppSetting : public rt::Object {
  RT_DECLARE(LMRAppSetting)

  LMRAppSetting() = default;
  bool isTestVersion() const { return testVersion_; }
  void setIsTestVersion(bool on) { testVersion_ = on; }

 private:
  std::atomic<bool> testVersion_{false};
};

class LMRAppContext : public LMRWebHostApp {
  RT_DECLARE(LMRAppContext)

  LMRAppContext();
  ~LMRAppContext() override;

  LMRAppInfo* appInfo() const override { return appInfo_.get(); }
  LMRFeatureList* featureList() const override { return featureList_.get(); }
  LMRAppWindow* appWindow() const { return appWindow_.get(); }
  LMRFeatureManager* feature() const override { return feature_.get(); }
  void setAppInfo(rt::Ref<LMRAppInfo> info) { appInfo_ = std::move(info); }
  void setFeatureList(rt::Ref<LMRFeatureList> list) { featureList_ = std::move(list); }

  // The frame of the application's start page; created by `mainFrame()` on first use
  // with the application id as its frame id.
  rt::Ref<LMRCoreAppFrame> mainFrame();
  rt::Ref<LMRHostFrame> hostMainFrame() override;
  rt::Ref<LMRHostFrame> hostFrameByID(const std::string& frameID, bool withClosing) const override;
  void layoutNativeView(KXNativeView* view, const std::optional<std::string>& frameID) override;
  std::vector<rt::Ref<LMRCoreAppFrame>> webFrames() const override;

  // A new web view (main thread) for `url` with `options`: registered under the
  // options' UUID (a generated id without one; an id in use gives that web view back,
  // unchanged), kind 1, opened by `openedWebviewId`, not in the view tree until it is
  // shown. `url` is loaded now when the options say so, else on its first show; an
  // empty `url` loads nothing. With `kMaxWebviews` web views of kind 1 open, none is
  // made (null) and the system log says so.
  rt::Ref<LMRCoreAppFrame> createWebview(const std::string& url, const H5CoreWebviewCreateOptins* options);
  // Each web view is a page of the browser in a process of its own (about 100 MB): a
  // phone ends an application past 1-2 GB, and a navigation stack deeper than this is
  // no screen a user follows.
  static constexpr size_t kMaxWebviews = 16;
  // Players the application's pages hold at once, by kind: video players (the web
  // pages' and the video elements of natively rendered pages) and audio players. A
  // video player is a playback engine with a reader, decoders with threads of their
  // own, a clock and picture buffers (about 14 threads and 14 MB each: 300 elements
  // took 4 197 threads and 4.1 GB); a phone decodes a handful of videos at once, and
  // no screen shows more. An audio player is a loader and a decoder (two threads).
  enum class PlayerKind { Video, Audio };
  static constexpr size_t kMaxVideoPlayers = 16;
  static constexpr size_t kMaxAudioPlayers = 32;
  // A place for one more player of `kind`, held by the player for its life; past the
  // kind's bound the error "<what> is not made: <n> video players are open, the most an
  // application may have; close one first", for the caller to say. Letting the slot go
  // frees the place, from any thread, also after the application ended. Any thread.
  using PlayerSlot = std::shared_ptr<void>;
  vor::Result<PlayerSlot> reservePlayer(PlayerKind kind, const std::string& what);
  size_t playerCount(PlayerKind kind) const;
  static size_t maxPlayers(PlayerKind kind);
  // The web view the manifest names as second ("secondwebview": {"id": ...}), or
  // null. Any thread.
  rt::Ref<LMRCoreAppFrame> secondWebview() const;

  // The application folder (manifest.json, Info.plist, www/).
  const std::string& workRootPath() const { return workRootPath_; }
  void setWorkRootPath(std::string p) { workRootPath_ = std::move(p); }
  // The parsed manifest.json and Info.plist (null when absent).
  const vor::Json& manifest() const override { return manifest_; }
  void setManifest(vor::Json m) { manifest_ = std::move(m); }
  const vor::Json& infoPlist() const override { return infoPlist_; }
  void setInfoPlist(vor::Json p) { infoPlist_ = std::move(p); }

  // A drift application is one the core runs from a downloaded package, not installed
  // on its own; it has settings (`appSetting`). Default: not one.
  bool isDriftApp() const { return driftApp_; }
  void setIsDriftApp(bool on) { driftApp_ = on; }
  LMRAppSetting* appSetting() const { return appSetting_.get(); }

  // --- state pages read and change (locked: any thread) ------------------------------
  // 2 while the application is in the background (the engine sets it on system events
  // 2 and 3), else 0.
  int64_t appStatus() const { return appStatus_; }
  void setAppStatus(int64_t status) { appStatus_ = status; }
  // The splash screen is the core's loading page over the container.
  bool splashClosed() const;
  // Takes the loading page away (main thread).
  void doCloseSplashscreen();
  // 2 while the status bar is immersed (the page draws under it), else 0.
  int64_t statusBarMode() const { return statusBarMode_; }
  void setStatusBarMode(int64_t mode) { statusBarMode_ = mode; }
  // The status bar's background colour (null: none set) and the style last copied here.
  rt::Ref<UIColor> statusBarColor() const;
  void setStatusBarColor(UIColor* color);
  int64_t statusBarStyle() const { return statusBarStyle_; }
  void setStatusBarStyle(int64_t style) { statusBarStyle_ = style; }
  // The user agent the application's web views announce; none until one is set.
  std::optional<std::string> userAgent() const override;
  // `check` keeps the core's own product token: it is appended unless the text
  // already holds it. Without check the text is taken as it stands. A text with a
  // control character (a line break would split the request's header) is refused.
  void setCustumUserArgent(const std::string& agent, bool check);
  // The product token `setCustumUserArgent` keeps.
  static constexpr const char* kUserAgentToken = "Vorland/1.0";

  // Rules for the requests of a web view's page other than its navigations
  // (`overrideResourceRuleManager addRule:withWebviewKey:`; LMRRequestRules gives the
  // form): each call adds a rule, or a list of them, after the web view's earlier ones,
  // at most LMRRequestRules::kMaxRules in all. What is refused adds nothing; the system
  // log says why. The web view's browser page applies them; they go when it closes.
  // Any thread.
  void addOverrideResourceRule(const vor::Json& rule, const std::string& webviewKey);
  // What was added, in order, as {"rule", "webview"}.
  vor::Json overrideResourceRules() const;
  LMRRequestRules overrideResourceRulesFor(const std::string& webviewKey) const override;
  void dropOverrideResourceRules(const std::string& webviewKey);

  // Where the application's answers and scripts go besides its pages; never null (a
  // sink that drops them when none was given). Any thread.
  std::shared_ptr<LMRPageSink> pageSink() const override;
  void setPageSink(std::shared_ptr<LMRPageSink> sink);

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
  std::atomic<bool> driftApp_{false};
  rt::Ref<LMRAppSetting> appSetting_;
  std::atomic<int64_t> appStatus_{0};
  std::atomic<int64_t> statusBarMode_{0};
  std::atomic<int64_t> statusBarStyle_{0};
  mutable std::mutex stateMutex_;
  rt::Ref<UIColor> statusBarColor_;
  std::optional<std::string> userAgent_;
  vor::Json overrideResourceRules_ = vor::Json::array();
  std::shared_ptr<LMRPageSink> pageSink_;
  std::map<std::string, LMRRequestRules> resourceRules_;  // web view key -> its rules
  // Held players by kind; shared with the slots, which may outlive the context.
  std::shared_ptr<std::atomic<size_t>> videoPlayers_ = std::make_shared<std::atomic<size_t>>(0);
  std::shared_ptr<std::atomic<size_t>> audioPlayers_ = std::make_shared<std::atomic<size_t>>(0);
};
