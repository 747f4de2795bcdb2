// The engine: starts the hosted application, owns it while it runs, turns the shell's
// system events into what the core and the plugins need, and offers the runners every
// plugin uses.
//
// Life: `setLaunchConfiguration` (the program's arguments), then
// `initEngineWihtOptions` creates the singleton (`Instance`) and reads the application
// folder (manifest.json, Info.plist, www/) and prepares its sandbox; the shell hands over
// its container view and presenting controller; `start` loads the start page in the
// main frame; `destoryEngine` closes the application and drops the singleton. The engine
// can be created again afterwards.
//
// Sandbox (`--sandbox DIR`, by default `$XDG_DATA_HOME/vorland/<app id>`, else
// `~/.local/share/vorland/<app id>`): Documents/ (public documents), Downloads/ (public
// downloads), doc/ (private documents), data/, log/, Library/Caches/, Library/
// Preferences/ (user defaults), tmp/. The application's www/ is read from its folder.
//
// System events (`handleSysEvent`, see LMRSysEvent.h) are recorded for tests; 2 and 3
// reach every plugin (`onAppEnterBackground`, `onAppEnterForeground`); 6, 7, 8 and 9
// are posted as `LMRCoreAppDidRevLocalNotificationKey`, `LMRCoreAppDidRevApnsKey`,
// `LMRCoreRevDeviceToken` and `LMRCoreRegRemoteNotificationsError` (object: the event's
// object; user info {"event": code}); 8 also keeps the token (`deviceToken`).
//
// Threads: the engine's methods run on the main thread; `Instance`, `settings` and the
// runners may be used from any thread. Runners: `runInBackgroud` one serial FIFO queue
// for the process; `runInBackgroudConcurrent` the global queue; `runInMainThread` posts
// to the main loop (from a bounded queue's task, what it posts is the task's answer: the
// task's place is freed first, vor::BoundedQueue::freePlace); `syncRunInMainThread` runs inline on the main thread and otherwise
// waits for the main loop to run it (what it throws is rethrown to the caller; if the
// loop drops it unrun at the end of a run, the caller returns).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/net/H5Server.h"
#include "core/engine/H5Service.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRCoreSettings.h"
#include "core/base/LMRPageSink.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIGeometry.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIViewController.h"
#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

// The process arguments, stored by the entry point before the application runs.
extern int _yonArgc;
extern char** _yonArgv;

struct LMRLaunchConfiguration {
  std::string appDir;      // the hosted application's folder
  std::string sandboxDir;  // empty: the default under the user's data folder
  // Where the application's answers and scripts go besides its pages (the page channel,
  // a test's recording sink); null: nowhere.
  std::shared_ptr<LMRPageSink> pageSink;
};

// The applications the engine runs (one).
class LMRAppManager : public rt::Object {
  RT_DECLARE(LMRAppManager)

  LMRAppManager() = default;
  rt::Ref<LMRAppContext> getFirstApp() const { return app_; }
  rt::Ref<LMRAppContext> activeApp() const { return app_; }
  void setApp(rt::Ref<LMRAppContext> app) { app_ = std::move(app); }

 private:
  rt::Ref<LMRAppContext> app_;
};

// The core's window: `getBarVisble` is whether its bar covers the status bar. Any
// thread.
class LMRCoreWindow : public rt::Object {
  RT_DECLARE(LMRCoreWindow)

  LMRCoreWindow() = default;
  bool getBarVisble() const { return barVisible_; }
  void setBarVisble(bool visible) { barVisible_ = visible; }

 private:
  std::atomic<bool> barVisible_{false};
};

// The core's command state. `push` goes to NO when the application is opened from a
// notification (the push plugin sets it); the core reads it. Any thread.
class LMRCoreCmd : public rt::Object {
  RT_DECLARE(LMRCoreCmd)

  LMRCoreCmd() = default;
  bool push() const { return push_; }
  void setPush(bool push) { push_ = push; }

 private:
  std::atomic<bool> push_{true};
};

// A value a natively rendered page's module answers: a string, array, dictionary or
// number; a number carries its one-character type code ("i", "q", "Q", "d", "f", "c",
// "s", "l", "B", ...), as the module framework boxed it.
struct LMRModuleValue {
  vor::Json value;
  std::string typeCode;
};
// Calls a module of the natively rendered page `instanceId` with `payload`
// ({"targetId", "data", "originId"}); nothing when it answers nothing.
using LMRNativeModuleSyncHandler =
    std::function<std::optional<LMRModuleValue>(const vor::Json& payload, const std::string& instanceId)>;

class LMRCore : public rt::Object {
  RT_DECLARE(LMRCore)

  LMRCore();
  ~LMRCore() override;

  // --- the engine as a class ---------------------------------------------------------
  static void setLaunchConfiguration(LMRLaunchConfiguration config);
  static LMRLaunchConfiguration launchConfiguration();
  // True when the application folder could be read; the singleton exists either way.
  static bool initEngineWihtOptions(const vor::Json& options, int64_t runMode, rt::Object* delegate);
  // Null before `initEngineWihtOptions` and after `destoryEngine`.
  static rt::Ref<LMRCore> Instance();
  // "handleSysEvent:withObject:" of the class: hands the event to the singleton.
  static void handleSysEvent(int64_t event, rt::Object* object);
  static void destoryEngine();

  static void runInBackgroud(std::function<void()> fn);
  static void runInBackgroudConcurrent(std::function<void()> fn);
  static void runInMainThread(std::function<void()> fn);
  static void syncRunInMainThread(std::function<void()> fn);
  // The process-wide item cache (`getItemForKey:` / `setItem:forKey:`), any thread:
  // null for a key never set. LMRCore+Items.cpp.
  static vor::Json getItemForKey(const std::string& key);
  static void setItem(vor::Json item, const std::string& key);
  // `callNativeModuleSyncWithPayload:inTesselInstance:`; any thread, blocks while the
  // module runs. This core renders no page natively: without a handler set by the host
  // that does (`setNativeModuleSyncHandler`), it answers nothing. LMRCore+Tessel.cpp.
  static std::optional<LMRModuleValue> callNativeModuleSyncWithPayload(const vor::Json& payload,
                                                                       const std::string& instanceId);
  static void setNativeModuleSyncHandler(LMRNativeModuleSyncHandler handler);
  // The network type the platform last reported (`netInfo.netType`): 0 unknown, 1 no
  // network, 2 and up a connection. Any thread. LMRCore+Net.cpp.
  static constexpr int64_t kNetTypeNone = 1;
  static int64_t netType();
  static void setNetType(int64_t type);
  // Waits (real time) until the serial background runner is idle.
  static bool waitForBackgroundIdle(vor::Duration limit);
  // Work that outlives the program's end is cut (any thread): the program sets this
  // once its wait for work in flight ran out, and long jobs (unpacking) ask it as they
  // go, stop, take back what they wrote part-way and say so on standard error. Set
  // until `setWorkCut(false)` (the end of a run).
  static bool workIsCut();
  static void setWorkCut(bool cut);

  // The delegate's status-bar and full-screen state (defaults when it has none).
  static bool isFullScreen();
  static void setFullScreen(bool fullScreen);
  static int64_t getStatusBarStyle();
  static void setStatusBarStyle(int64_t style);
  // The safe-area insets of the core's root view (the container; without one, the key
  // window's). Main thread.
  static UIEdgeInsets rootViewEdgeInsets();

  // --- the singleton -------------------------------------------------------------------
  LMRCoreSettings* settings() const { return settings_.get(); }
  LMRAppManager* appManager() const { return appManager_.get(); }
  // The launch's run mode: 0 the program's own; in 1 pages open no web views (UI
  // "NWindow" does nothing); in 3 the video player's full screen holds its page's layout.
  static constexpr int64_t kRunModeDefault = 0;
  static constexpr int64_t kRunModeNoPageWindows = 1;
  static constexpr int64_t kRunModeFullScreenHoldsLayout = 3;
  int64_t runMode() const { return runMode_; }
  void setRunModeForTesting(int64_t mode) { runMode_ = mode; }
  const vor::Json& launchOptions() const { return launchOptions_; }
  rt::Ref<rt::Object> delegate() const { return delegate_.lock(); }
  rt::Ref<rt::Object> deviceToken() const { return deviceToken_; }
  LMRCoreCmd* cmd() const { return cmd_.get(); }
  // Set when a page starts a payment, authorization or share that leaves for another
  // application and comes back. Any thread.
  bool isOauth_Pay_Share() const { return oauthPayShare_; }
  void setIsOauth_Pay_Share(bool on) { oauthPayShare_ = on; }
  void setLaunchOptionsForTesting(vor::Json options) { launchOptions_ = std::move(options); }

  // Loads the start page ("launch_path" of the manifest, default index.html) in the
  // main frame inside the container view. Nothing without an application. The page is
  // an http(s) address or one of the application's pages (a path in "www", or a file
  // URL there), confined by whole components of canonical paths to the pages and the
  // application folder; any other is not loaded, and the system log says why.
  void start();
  bool isStarted() const { return started_; }

  // "handleSysEvent:withObject:" of the singleton.
  void handleSysEventOnInstance(int64_t event, rt::Object* object);

  // --- services (H5Service.h) ------------------------------------------------------------
  // The service kept under `identifier`, or null. Any thread.
  rt::Ref<H5Service> getServerByIdentifier(const std::string& identifier) const;
  // Keeps the service under its identifier and runs its `onCreate` (main thread); the
  // engine's end runs its `onDestroy`. False (nothing kept) when the identifier is empty
  // or taken. The application's manifest names the services it loads with ("servers").
  bool addServer(rt::Ref<H5Service> server);

  // The screen-orientation lock (while on, no navigation controller rotates).
  bool lockScreen() const { return lockScreen_; }
  void setLockScreen(bool locked) { lockScreen_ = locked; }
  void setHomeIndicatorAutoHidden(bool hidden);
  // The last request, whether or not a delegate took it.
  bool homeIndicatorAutoHidden() const { return homeIndicatorAutoHidden_; }

  void setContainerView(UIView* view);
  rt::Ref<UIView> containerView() const { return container_.lock(); }
  void setPersentViewController(UIViewController* controller);
  rt::Ref<UIViewController> persentViewController() const { return presenting_.lock(); }
  // A loading page over the container until the start page has loaded.
  void showLoadingPage();
  bool isLoadingPageShown() const { return loadingPageShown_; }  // any thread
  // Takes the loading page (the splash screen) away; main thread.
  void closeLoadingPage();

  // The core's own window over the application, when it shows one (a bar of its own
  // over the status bar); none by default. Main thread.
  LMRCoreWindow* coreWindow() const { return coreWindow_.get(); }
  void setCoreWindow(rt::Ref<LMRCoreWindow> window) { coreWindow_ = std::move(window); }

  // --- the home-screen shortcut page ---------------------------------------------------
  // Whether the core may add a shortcut now (default yes).
  bool isCanCreateShortCut() const { return canCreateShortCut_; }
  void setIsCanCreateShortCut(bool can) { canCreateShortCut_ = can; }
  // Serves the shortcut page (H5Server) on 127.0.0.1 at `shortcutServerPort`; false
  // when it cannot listen (the system log says why). Main thread.
  bool startHttpServerForShortcut();
  // Set while the user is away adding the shortcut: when the application comes back to
  // the foreground (system event 3) the page is no longer needed and the server stops.
  void setIsCreateShortCut(bool creating) { createShortCut_ = creating; }
  bool isCreateShortCut() const { return createShortCut_; }
  bool isShortcutServerRunningForTesting() const { return shortcutServer_.isRunning(); }
  // 13131; tests set a free one.
  static int shortcutServerPort();
  static void setShortcutServerPortForTesting(int port);

  int64_t statusBarOrientation() const { return statusBarOrientation_; }
  // The key window's insets as `updateSafeArea` last measured them (measured now when
  // it never ran). Main thread.
  UIEdgeInsets windowSafeAreaInsets() const;
  void updateSafeArea();

  // The page `start` loads: the manifest's "launch_path", else "index.html".
  static std::string launchPage(const LMRAppContext& app);
  // Why the application cannot start (a feature names a class that is no plugin of the
  // program; the launch page is not among the pages, or no such file), with the fix;
  // nothing when it can.
  static std::optional<std::string> launchProblem(const LMRAppContext& app);

  struct SysEventRecord {
    int64_t event;
    rt::Ref<rt::Object> object;
  };
  const std::vector<SysEventRecord>& sysEventLogForTesting() const { return sysEvents_; }

 private:
  bool loadApplication(const LMRLaunchConfiguration& config);
  void createServers();
  // What `start` loads for the manifest's `launch`, or nothing when it is refused.
  static std::optional<std::string> launchURL(const LMRAppContext& app, const std::string& launch);

  rt::Ref<LMRCoreSettings> settings_;
  rt::Ref<LMRAppManager> appManager_;
  int64_t runMode_ = 0;
  vor::Json launchOptions_;
  rt::WeakRef<rt::Object> delegate_;
  rt::Ref<rt::Object> deviceToken_;
  rt::Ref<LMRCoreCmd> cmd_ = rt::make<LMRCoreCmd>();
  bool started_ = false;
  bool lockScreen_ = false;
  bool homeIndicatorAutoHidden_ = false;
  rt::WeakRef<UIView> container_;
  rt::WeakRef<UIViewController> presenting_;
  rt::Ref<UIView> loadingPage_;
  std::atomic<bool> loadingPageShown_{false};
  rt::Ref<LMRCoreWindow> coreWindow_;
  std::atomic<bool> canCreateShortCut_{true};
  std::atomic<bool> oauthPayShare_{false};
  std::atomic<bool> createShortCut_{false};
  H5Server shortcutServer_;
  std::optional<UIEdgeInsets> safeAreaInsets_;
  int64_t statusBarOrientation_ = 1;
  std::vector<SysEventRecord> sysEvents_;
  uint64_t loadObserver_ = 0;
  mutable std::mutex serversMutex_;
  std::vector<rt::Ref<H5Service>> servers_;
};
