/*
 * Runs the one engine of the process, from reading an application folder to making its stores
 * durable at the end. The host sets a launch configuration, then `initEngineWihtOptions` loads the
 * application and fills the instance slot, and `start` places the content view and loads the first
 * page. System events then pass through the core to plugins and observers until `destoryEngine`
 * empties the slot and takes everything down. `gCoreMutex` guards the slot and the configuration
 * and is held just for a copy or a swap, so code called from here may use `Instance` again.
 */
#include "core/app/LMRCore.h"

#include <cctype>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "core/data/StorageManager.h"
#include "core/engine/KWDeviceOSInfo.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "core/app/LMRCoreDelegate.h"
#include "core/engine/LMRFeatureManager.h"
#include "core/engine/LMRHostApp.h"
#include "core/app/QXYonityHandleMediator.h"
#include "core/base/LMRKeys.h"
#include "core/base/LMRLOG.h"
#include "core/base/LMRSysEvent.h"
#include "core/base/QXJSON.h"
#include "platform/device/SimulatedDevice.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIWindow.h"
#include "runtime/Boxing.h"
#include "runtime/Method.h"
#include "runtime/Send.h"

namespace fs = std::filesystem;

int _yonArgc = 0;
char** _yonArgv = nullptr;

RT_DEFINE(LMRAppManager, rt::Object)
RT_DEFINE(LMRCoreWindow, rt::Object)
RT_DEFINE(LMRCoreCmd, rt::Object)
RT_DEFINE(LMRCore, rt::Object, [](auto& b) {
  // The class method and the instance method share the selector "handleSysEvent:withObject:"; the
  // class one looks up the current core and forwards to the other.
  b.template classMethod<[]() { return LMRCore::Instance(); }>("Instance")
      .template classMethod<[](int64_t event, rt::Object* object) { LMRCore::handleSysEvent(event, object); }>(
          "handleSysEvent:withObject:")
      .template classMethod<[]() { LMRCore::destoryEngine(); }>("destoryEngine")
      .template method<&LMRCore::start>("start")
      .template method<&LMRCore::handleSysEventOnInstance>("handleSysEvent:withObject:")
      .template method<&LMRCore::lockScreen>("lockScreen")
      .template method<&LMRCore::showLoadingPage>("showLoadingPage");
})

namespace {

std::mutex gCoreMutex;
// Built on first use, so static initialisers elsewhere can reach it in any order. Callers hold
// `gCoreMutex` while they use the reference.
rt::Ref<LMRCore>& instanceSlot() {
  static rt::Ref<LMRCore> instance;
  return instance;
}
// Asks for the core at each call, so the presenter follows an engine that was replaced; null
// without an engine.
rt::Ref<UIViewController> enginePresenter() {
  rt::Ref<LMRCore> core = LMRCore::Instance();
  return core ? core->persentViewController() : nullptr;
}
// Plugins present from the engine's controller through the host.
[[maybe_unused]] const bool gPresenterInstalled = (LMRHostApp::installPresenterLookup(&enginePresenter), true);
LMRLaunchConfiguration& configSlot() {
  static LMRLaunchConfiguration config;
  return config;
}

vor::SerialQueue& backgroundRunner() {
  static vor::SerialQueue* const q = new vor::SerialQueue("LMRCore.background");  // lives for the process
  return *q;
}

// A relative XDG_DATA_HOME is ignored. With it unset, HOME=/home/u gives /home/u/.local/share, and
// an unset or empty HOME gives /tmp/.local/share.
std::string userDataFolder() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.local/share";
}

// On failure returns nothing and puts a message with the path into `error`; on success `error` is
// left as it was.
std::optional<vor::Json> readJsonFile(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  auto j = qx_JSONValue(ss.str());
  if (!j) error = path + " is not JSON";
  return j;
}

// False for a null delegate too, so callers need no null test of their own before sending.
bool delegateResponds(const rt::Ref<rt::Object>& d, const char* selector) {
  return d && rt::respondsTo(d.get(), rt::sel(selector));
}

}  // namespace

LMRCore::LMRCore() : settings_(rt::make<LMRCoreSettings>()), appManager_(rt::make<LMRAppManager>()) {}

// For a core that goes away without `destoryEngine`, which sets `loadObserver_` to 0 after
// removing the observer itself.
LMRCore::~LMRCore() {
  if (loadObserver_) vor::NotificationCenter::defaultCenter().removeObserver(loadObserver_);
}

// Takes effect at the next `initEngineWihtOptions`; an engine already loaded keeps what it read.
void LMRCore::setLaunchConfiguration(LMRLaunchConfiguration config) {
  std::lock_guard<std::mutex> g(gCoreMutex);
  configSlot() = std::move(config);
}

LMRLaunchConfiguration LMRCore::launchConfiguration() {
  std::lock_guard<std::mutex> g(gCoreMutex);
  return configSlot();
}

// An engine still running is taken down first. A failed load returns false but leaves the new core
// in the slot, so a non-null `Instance` does not prove that an application was loaded.
bool LMRCore::initEngineWihtOptions(const vor::Json& options, int64_t runMode, rt::Object* delegate) {
  if (Instance()) destoryEngine();
  auto core = rt::make<LMRCore>();
  core->runMode_ = runMode;
  core->launchOptions_ = options;
  core->delegate_ = delegate;
  // Loaded before it is put in the slot: until then `Instance` gives null, also to code called
  // during the load.
  bool ok = core->loadApplication(launchConfiguration());
  {
    std::lock_guard<std::mutex> g(gCoreMutex);
    instanceSlot() = core;
  }
  // Services find the core through `Instance` while they start.
  if (ok) core->createServers();
  return ok;
}

// Starts the services named in the manifest, in its order. A name that is no string, no known
// class or no subclass of H5Service, or whose identifier is empty or taken, is logged and the rest
// still start.
void LMRCore::createServers() {
  rt::Ref<LMRAppContext> app = appManager_->getFirstApp();
  // Without an application this iterator is only a placeholder; the next line tests `app` before
  // comparing it.
  auto list = app ? app->manifest().find("servers") : vor::Json::const_iterator();
  if (!app || list == app->manifest().end() || !list->is_array()) return;
  for (const vor::Json& name : *list) {
    rt::ClassInfo* cls = name.is_string() ? rt::getClass(name.get<std::string>()) : nullptr;
    rt::ClassInfo* base = rt::getClass("H5Service");
    // The class is checked before anything is allocated, so a manifest cannot create objects of
    // unrelated classes here.
    rt::Ref<rt::Object> made = cls && base && cls->isSubclassOf(base) ? cls->allocInstance() : nullptr;
    auto* server = rt::cast<H5Service>(made.get());
    if (!server || !addServer(rt::Ref<H5Service>(server))) {
      LMRLOG::NSLog("vorland: the service " + qx_JSONFragment(name) + " of manifest.json cannot be started");
    }
  }
}

rt::Ref<H5Service> LMRCore::getServerByIdentifier(const std::string& identifier) const {
  std::lock_guard<std::mutex> g(serversMutex_);
  for (const auto& s : servers_) {
    if (s->identifier() == identifier) return s;
  }
  return nullptr;
}

// Refuses null, an empty identifier and one already registered. The look-up and the append lock
// separately; the main-thread rule keeps another service from slipping in between.
bool LMRCore::addServer(rt::Ref<H5Service> server) {
  VOR_CHECK_MAIN_THREAD("services");
  if (!server || server->identifier().empty() || getServerByIdentifier(server->identifier())) return false;
  {
    std::lock_guard<std::mutex> g(serversMutex_);
    servers_.push_back(server);
  }
  // Called after registration and outside the lock, so the service can be found by its identifier,
  // and can look up others, while it starts.
  server->onCreate();
  return true;
}

// Stops at the first problem, logs it and returns false. The new context is handed to the manager
// and made active in the last steps, so an application that failed to load does not become the
// active one.
bool LMRCore::loadApplication(const LMRLaunchConfiguration& config) {
  auto fail = [](const std::string& why) {
    LMRLOG::NSLog("vorland: the application cannot be loaded: " + why);
    return false;
  };
  if (config.appDir.empty()) return fail("no application folder");
  // Made absolute now, so that a later change of the working directory does not move the
  // application.
  std::string appDir = KWPathUtil::standardizingPath(fs::absolute(config.appDir).string());
  std::string error;
  auto manifest = readJsonFile(appDir + "/manifest.json", error);
  if (!manifest) return fail(error);
  if (!manifest->is_object()) return fail("manifest.json is not a JSON object");
  auto id = manifest->find("id");
  // The id names the sandbox folder, so it must be a plain name.
  std::string appID = id != manifest->end() && id->is_string() ? id->get<std::string>() : std::string();
  // A missing id or one of another type has become empty above and fails here too. An id that
  // `safeFileName` would change is refused, not silently changed.
  if (appID.empty() || KWPathUtil::safeFileName(appID) != appID) {
    return fail("manifest.json has no usable \"id\" (a plain name is needed)");
  }
  // Features and settings are parsed before the device and the sandbox, which are process-wide,
  // are touched: an error in the manifest leaves those as they were.
  auto features = LMRFeatureList::fromManifest(*manifest);
  if (!features) return fail(features.error().message);
  auto settings = LMRCoreSettings::fromManifest(*manifest);
  if (!settings) return fail(settings.error().message);

  // Stays null JSON when there is no Info.plist; one that cannot be parsed stops the load.
  vor::Json infoPlist;
  std::string plistPath = appDir + "/Info.plist";
  if (fs::exists(plistPath)) {
    auto parsed = vor::plist::parseFile(plistPath);
    if (!parsed) return fail("Info.plist: " + parsed.error().message);
    infoPlist = std::move(parsed.value());
  }
  // The simulated hardware; without a profile it stays as it is (tests set it up).
  if (fs::exists(appDir + "/device.json")) {
    auto profile = vor::SimulatedDevice::readProfile(appDir + "/device.json");
    if (!profile) return fail("device.json: " + profile.error().message);
    if (auto r = vor::SimulatedDevice::applyProfile(*profile, appDir); !r.ok()) return fail("device.json: " + r.error().message);
    // The core's OS class goes with the device: a pad of an older system still shows the
    // pickers in popovers.
    const vor::Json* device = profile->is_object() && profile->contains("device") ? &(*profile)["device"] : nullptr;
    const vor::Json* osClass = device && device->contains("coreSystemVersion") ? &(*device)["coreSystemVersion"] : nullptr;
    if (osClass && !osClass->is_number_integer()) return fail("device.json: \"coreSystemVersion\" must be an integer");
    // A profile without the key sets 3, so a value from an application loaded earlier does not
    // linger. Without device.json this line is not reached and the value stays.
    KWDeviceOSInfo::setSystemVersion(osClass ? osClass->get<int>() : 3);
  }

  // With id "demo", no configured folder and /home/u/.local/share as the data folder, this is
  // /home/u/.local/share/vorland/demo. A configured folder is used as given, without the id
  // appended.
  std::string sandbox = config.sandboxDir.empty() ? userDataFolder() + "/vorland/" + appID
                                                  : fs::absolute(config.sandboxDir).string();
  sandbox = KWPathUtil::standardizingPath(sandbox);
  if (auto r = vor::Sandbox::setRoot(sandbox); !r.ok()) return fail("sandbox " + sandbox + ": " + r.error().message);
  // Opens each folder that the paths below rely on, so an unusable one stops the load here and not
  // at the first write.
  for (const char* sub : {"Documents", "Downloads", "doc", "data", "log", "Library/Caches", "Library/Preferences", "tmp"}) {
    auto folder = vor::SandboxFolder::open(sandbox + "/" + sub, true);
    if (!folder) return fail("sandbox " + sandbox + ": " + folder.error().message);
  }

  auto ctx = rt::make<LMRAppContext>();
  LMRAppInfo* info = ctx->appInfo();
  info->setAppID(appID);
  auto name = manifest->find("name");
  // The id stands in when the name is missing or not a string; an empty string is kept as the
  // name.
  info->setName(name != manifest->end() && name->is_string() ? name->get<std::string>() : appID);
  info->setWwwPath(appDir + "/www");
  info->setDocumentPath(sandbox + "/doc");
  info->setDataPath(sandbox + "/data");
  info->setLogPath(sandbox + "/log");
  ctx->setFeatureList(features.value());
  ctx->setWorkRootPath(appDir);
  ctx->setPageSink(config.pageSink);
  ctx->setManifest(*manifest);
  ctx->setInfoPlist(std::move(infoPlist));
  settings_ = settings.value();

  KWPathUtil::setRuntimeRoots({sandbox + "/Documents", sandbox + "/Downloads", sandbox + "/tmp",
                               sandbox + "/Library/Caches"});
  // The file carries the application id, so applications sharing a configured sandbox folder keep
  // separate defaults: "demo" writes demo.json.
  vor::UserDefaults::standard().setStoragePath(sandbox + "/Library/Preferences/" + appID + ".json");
  appManager_->setApp(ctx);
  LMRAppContext::setActive(ctx);
  return true;
}

// Returns a counted reference: a caller's core stays alive even if `destoryEngine` empties the
// slot meanwhile.
rt::Ref<LMRCore> LMRCore::Instance() {
  std::lock_guard<std::mutex> g(gCoreMutex);
  return instanceSlot();
}

// Without an engine the event is dropped, not kept for a later one.
void LMRCore::handleSysEvent(int64_t event, rt::Object* object) {
  if (rt::Ref<LMRCore> core = Instance()) core->handleSysEventOnInstance(event, object);
}

// Takes the running engine down; without one it returns before touching the stores.
void LMRCore::destoryEngine() {
  rt::Ref<LMRCore> core;
  {
    std::lock_guard<std::mutex> g(gCoreMutex);
    // Taken out and cleared in one step under the lock, so of two calls just one does the
    // teardown. From here on `Instance` gives null, also to hooks that run below.
    core = std::exchange(instanceSlot(), nullptr);
  }
  if (!core) return;
  if (core->loadObserver_) {
    vor::NotificationCenter::defaultCenter().removeObserver(core->loadObserver_);
    core->loadObserver_ = 0;
  }
  // The application closes before the services are destroyed, so services outlast its plugins.
  if (rt::Ref<LMRAppContext> app = core->appManager_->getFirstApp()) app->close();
  core->appManager_->setApp(nullptr);
  if (core->loadingPage_) core->loadingPage_->removeFromSuperview();
  core->loadingPageShown_ = false;
  core->shortcutServer_.stop();
  std::vector<rt::Ref<H5Service>> servers;
  {
    std::lock_guard<std::mutex> g(core->serversMutex_);
    // Moved out so that `onDestroy` runs without the lock; look-ups on this core find no service
    // from now on.
    servers.swap(core->servers_);
  }
  // In reverse order of starting: a service that leans on an earlier one ends before it.
  for (auto it = servers.rbegin(); it != servers.rend(); ++it) (*it)->onDestroy();
  servers.clear();
  // After the services have ended, so their `onDestroy` can still reach the active context.
  LMRAppContext::setActive(nullptr);
  // Stores keep a change log between folds; at the end they are made durable.
  StorageManager::sharedManager().serializeAll();
  (void)vor::UserDefaults::standard().flush();
}

// One serial queue: tasks run one after another in the order they were added, so a slow one holds
// up those behind it.
void LMRCore::runInBackgroud(std::function<void()> fn) { backgroundRunner().async(std::move(fn)); }
// Goes to the global queue instead: no order among tasks, and `waitForBackgroundIdle` does not
// wait for them.
void LMRCore::runInBackgroudConcurrent(std::function<void()> fn) { vor::globalQueue().async(std::move(fn)); }
void LMRCore::runInMainThread(std::function<void()> fn) {
  // From a bounded queue's task this is its answer on its way: the place goes first.
  vor::BoundedQueue::freePlace();
  vor::dispatchMain(std::move(fn));
}

// Blocks the calling thread until `fn` has run; the result of the wait is dropped, so the caller
// does not learn of a failure.
void LMRCore::syncRunInMainThread(std::function<void()> fn) { (void)vor::runOnMainAndWait(std::move(fn)); }

bool LMRCore::waitForBackgroundIdle(vor::Duration limit) { return backgroundRunner().waitIdle(limit); }

namespace {
std::atomic<bool> gWorkCut{false};
}  // namespace

// A relaxed read: the flag orders no other data, so seeing it set says nothing about other writes
// being visible.
bool LMRCore::workIsCut() { return gWorkCut.load(std::memory_order_relaxed); }
void LMRCore::setWorkCut(bool cut) { gWorkCut = cut; }

// The delegate's answer wins; when it has no such method the manifest's setting counts, and
// without an engine the answer is false.
bool LMRCore::isFullScreen() {
  rt::Ref<LMRCore> core = Instance();
  rt::Ref<rt::Object> d = core ? core->delegate() : nullptr;
  if (!delegateResponds(d, kLMRDelegateGetStatusBarHidden)) return core && core->settings()->fullScreen();
  return rt::send<bool>(d, rt::sel(kLMRDelegateGetStatusBarHidden));
}

// Only the delegate can carry this out. The settings are not written, so without a delegate that
// answers the selector `isFullScreen` keeps its value.
void LMRCore::setFullScreen(bool fullScreen) {
  rt::Ref<LMRCore> core = Instance();
  rt::Ref<rt::Object> d = core ? core->delegate() : nullptr;
  if (delegateResponds(d, kLMRDelegateWantsFullScreen)) rt::send(d, rt::sel(kLMRDelegateWantsFullScreen), fullScreen);
}

// Same order as `isFullScreen`: the delegate, then the settings, then 0 without an engine.
int64_t LMRCore::getStatusBarStyle() {
  rt::Ref<LMRCore> core = Instance();
  rt::Ref<rt::Object> d = core ? core->delegate() : nullptr;
  if (!delegateResponds(d, kLMRDelegateGetStatusBarStyle)) return core ? core->settings()->statusBarStyle() : 0;
  return rt::send<int64_t>(d, rt::sel(kLMRDelegateGetStatusBarStyle));
}

void LMRCore::setStatusBarStyle(int64_t style) {
  rt::Ref<LMRCore> core = Instance();
  rt::Ref<rt::Object> d = core ? core->delegate() : nullptr;
  if (delegateResponds(d, kLMRDelegateSetStatusBarStyle)) rt::send(d, rt::sel(kLMRDelegateSetStatusBarStyle), style);
}

// The value is stored first, so it is kept even when the delegate cannot apply it.
void LMRCore::setHomeIndicatorAutoHidden(bool hidden) {
  homeIndicatorAutoHidden_ = hidden;
  rt::Ref<rt::Object> d = delegate();
  if (delegateResponds(d, kLMRDelegateSetHomeIndicatorAutoHidden)) {
    rt::send(d, rt::sel(kLMRDelegateSetHomeIndicatorAutoHidden), hidden);
  }
}

// Works once per core: `started_` is set before the rest, so a nested call returns at once, and a
// start that ends in a launch problem is not repeated by calling again.
void LMRCore::start() {
  rt::Ref<LMRAppContext> app = appManager_->getFirstApp();
  if (!app || started_) return;
  started_ = true;
  if (rt::Ref<UIView> container = containerView()) {
    rt::Ref<UIView> content = rt::make<UIView>(container->bounds());
    content->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Index 0 puts it beneath what the container already holds, so a loading page shown earlier
    // still covers it.
    container->insertSubviewAtIndex(content.get(), 0);
    // Set before the main frame is asked for, since `createFrame` adds a frame to the content view
    // the window has at that moment. Without a container the window keeps the view it made itself.
    app->appWindow()->setContentView(content);
  }
  rt::Ref<LMRCoreAppFrame> frame = app->mainFrame();
  rt::WeakRef<LMRCore> weakSelf(this);
  // Registered before the page is loaded, so its load cannot be missed, and for the main frame
  // alone, so other frames leave the loading page up. The block holds the core weakly, or the
  // observer would keep it alive.
  loadObserver_ = vor::NotificationCenter::defaultCenter().addObserver(
      this, LMRCoreAppFrameDidLoadNotificationKey, frame.get(), [weakSelf](const vor::Notification&) {
        rt::Ref<LMRCore> self = weakSelf.lock();
        if (self) self->closeLoadingPage();
      });
  if (auto problem = launchProblem(*app)) {
    LMRLOG::NSLog("vorland: " + *problem + "; nothing is loaded");
    return;
  }
  // The result can be used unchecked: `launchProblem` found nothing, which it reports only when
  // `launchURL` gave an address.
  frame->loadPage(*launchURL(*app, launchPage(*app)));
}

// A missing, empty or non-string "launch_path" falls back to index.html.
std::string LMRCore::launchPage(const LMRAppContext& app) {
  auto lp = app.manifest().find("launch_path");
  if (lp != app.manifest().end() && lp->is_string() && !lp->get<std::string>().empty()) return lp->get<std::string>();
  return "index.html";
}

// Gives a message that also says how to repair the manifest, or nothing when the launch can go
// ahead. Feature classes are checked first; while one is unknown the launch page is not looked at.
std::optional<std::string> LMRCore::launchProblem(const LMRAppContext& app) {
  // A class name the program does not have would otherwise be found at the first call.
  std::string unknown;
  LMRFeatureList* features = app.featureList();
  for (const std::string& feature : features ? features->featureNames() : std::vector<std::string>{}) {
    const std::string& name = features->getPuginInfo(feature)->className();
    rt::ClassInfo* cls = rt::getClass(name);
    // The base class itself does not count: a feature needs a subclass that can be allocated. The
    // loop goes on after a failure, so one message lists all the wrong features.
    if (cls && cls != KXPlugin::rtClass() && cls->isSubclassOf(KXPlugin::rtClass()) && cls->canAlloc()) continue;
    if (!unknown.empty()) unknown += ", ";
    unknown += "the feature \"" + feature + "\" names the class \"" + name + "\"";
  }
  if (!unknown.empty()) {
    return unknown + ", which is no plugin of this program; set \"class\" in " + app.workRootPath() +
           "/manifest.json to one of its plugin classes";
  }
  std::string launch = launchPage(app);
  std::string fix = "set \"launch_path\" in " + app.workRootPath() + "/manifest.json to a page of " +
                    app.appInfo()->wwwPath();
  auto url = launchURL(app, launch);
  if (!url) return "the launch page \"" + launch + "\" is not among the application's pages; " + fix;
  std::string file;
  if (url->rfind("file://", 0) == 0) {
    file = url->substr(7);
  } else if (*url != launch) {  // a page path
    file = KWPathUtil::h5Path2SysPath(*url, "", &app).value_or(std::string());
  } else {
    return std::nullopt;  // an http(s) address: the browser says what it finds there
  }
  // Query and fragment are not part of the file name: /app/www/a.html?x=1#top becomes
  // /app/www/a.html. Without either, the whole string stays.
  file = file.substr(0, file.find_first_of("?#"));
  if (!fs::is_regular_file(file)) {
    return "the launch page \"" + launch + "\" does not exist (" + file + "); create it, or " + fix;
  }
  return std::nullopt;
}

std::optional<std::string> LMRCore::launchURL(const LMRAppContext& app, const std::string& launch) {
  auto lower = [&](size_t n) {
    std::string head = launch.substr(0, n);
    // Through unsigned char, because `tolower` is undefined for negative values, which bytes above
    // 127 may have as plain char.
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return head;
  };
  if (lower(7) == "http://" || lower(8) == "https://") return launch;
  std::string page;
  if (lower(7) == "file://") {
    page = launch;
  } else if (launch.find(':') != std::string::npos && launch.find(':') < launch.find('/')) {
    // A colon before the first slash marks a scheme: "about:blank" has it at 5 and no slash, so it
    // is refused, while "sub/a:b.html" has its slash at 3 and is a page path.
    return std::nullopt;  // another scheme
  } else {
    page = std::string(g_lmr_string__www) + "/" + launch;
  }
  // The pages' root confines by canonical whole components; the application folder
  // bounds it again, in case the pages' folder itself leads elsewhere.
  auto sys = KWPathUtil::h5Path2SysPath(page, "", &app);
  if (!sys || !KWPathUtil::isInsideFolder(*sys, app.appInfo()->wwwPath()) ||
      !KWPathUtil::isInsideFolder(*sys, app.workRootPath())) {
    return std::nullopt;
  }
  return page == launch ? "file://" + *sys : page;
}

// Records the event, also an unknown one, before acting on it. The plugins are a list taken up
// front, so a hook that creates or destroys plugins does not disturb the loop.
void LMRCore::handleSysEventOnInstance(int64_t event, rt::Object* object) {
  VOR_CHECK_MAIN_THREAD("plugin life cycle");
  sysEvents_.push_back({event, rt::Ref<rt::Object>(object)});
  rt::Ref<LMRAppContext> app = appManager_->getFirstApp();
  auto plugins = app ? app->feature()->allPlugins() : std::vector<rt::Ref<KXPlugin>>{};
  auto post = [&](const char* name) {
    vor::NotificationCenter::defaultCenter().post(name, object, vor::Json{{"event", event}});
  };
  switch (event) {
    case LMRSysEventEnterBackground:
      // The status changes before the hooks run, so a plugin that asks for it already sees the new
      // value.
      if (app) app->setAppStatus(2);
      for (auto& p : plugins) p->onAppEnterBackground();
      break;
    case LMRSysEventEnterForeground:
      if (app) app->setAppStatus(0);
      // Reads and clears the flag in one step: the server is stopped once for each time it was
      // set, not at every return to the foreground.
      if (createShortCut_.exchange(false)) shortcutServer_.stop();
      for (auto& p : plugins) p->onAppEnterForeground();
      break;
    case LMRSysEventLocalNotification:
      post(LMRCoreAppDidRevLocalNotificationKey);
      break;
    case LMRSysEventRemoteNotification:
      post(LMRCoreAppDidRevApnsKey);
      break;
    case LMRSysEventDeviceToken:
      // Stored before the notification, so an observer that asks the core finds the new token.
      deviceToken_ = object;
      post(LMRCoreRevDeviceToken);
      break;
    case LMRSysEventRegisterFailed:
      post(LMRCoreRegRemoteNotificationsError);
      break;
    case LMRSysEventOpenURL: {
      vor::Json pair = rt::unbox(object);
      // Expects an array whose first element is the address as a string; any other shape is
      // ignored.
      if (pair.is_array() && !pair.empty() && pair[0].is_string()) {
        (void)QXYonityHandleMediator::sharedMediator()->handleOpenURL(pair[0].get<std::string>());
      }
      break;
    }
    case LMRSysEventUserActivity:
      (void)QXYonityHandleMediator::sharedMediator()->handleOpenUniversalLink(rt::unbox(object));
      break;
    case LMRSysEventOrientationChange:
      // Without an application object the last known orientation is kept.
      if (rt::Ref<UIApplication> ui = UIApplication::sharedApplication()) statusBarOrientation_ = ui->statusBarOrientation();
      break;
    default:
      break;
  }
}

void LMRCore::setContainerView(UIView* view) { container_ = view; }

void LMRCore::setPersentViewController(UIViewController* controller) { presenting_ = controller; }

void LMRCore::showLoadingPage() {
  rt::Ref<UIView> container = containerView();
  // Needs a container, and does nothing while a page is already held, so repeated calls do not
  // stack views.
  if (!container || loadingPage_) return;
  loadingPage_ = rt::make<UIView>(container->bounds());
  loadingPage_->setBackgroundColor(UIColor::whiteColor());
  container->addSubview(loadingPage_.get());
  loadingPageShown_ = true;
}

void LMRCore::closeLoadingPage() {
  if (loadingPage_) loadingPage_->removeFromSuperview();
  // Cleared so that `showLoadingPage` can make a new page later; calling this with no page does no
  // harm.
  loadingPage_ = nullptr;
  loadingPageShown_ = false;
}

namespace {
std::atomic<int> gShortcutPort{13131};
}

int LMRCore::shortcutServerPort() { return gShortcutPort; }
void LMRCore::setShortcutServerPortForTesting(int port) { gShortcutPort = port; }

bool LMRCore::startHttpServerForShortcut() {
  // The port is read at each start, so changing it does not move a server that is already running.
  // A failed start is logged and returned as false.
  auto r = shortcutServer_.start(shortcutServerPort());
  if (!r) LMRLOG::NSLog("vorland: the shortcut page cannot be served: " + r.error().message);
  return r.ok();
}

// The container's insets come first, then the key window's, then zero; unlike
// `windowSafeAreaInsets` it reads them afresh at each call.
UIEdgeInsets LMRCore::rootViewEdgeInsets() {
  rt::Ref<LMRCore> core = Instance();
  if (rt::Ref<UIView> container = core ? core->containerView() : nullptr) return container->safeAreaInsets();
  rt::Ref<UIApplication> ui = UIApplication::sharedApplication();
  rt::Ref<UIWindow> w = ui ? ui->keyWindow() : nullptr;
  return w ? w->safeAreaInsets() : UIEdgeInsetsZero;
}

UIEdgeInsets LMRCore::windowSafeAreaInsets() const {
  // A stored value hides later changes of the window until `updateSafeArea` runs.
  if (safeAreaInsets_) return *safeAreaInsets_;
  rt::Ref<UIApplication> ui = UIApplication::sharedApplication();
  rt::Ref<UIWindow> w = ui ? ui->keyWindow() : nullptr;
  return w ? w->safeAreaInsets() : UIEdgeInsetsZero;
}

// The application's `safearea` holds its layout modes, not insets: it is left alone.
void LMRCore::updateSafeArea() {
  // Needed before the next line: `windowSafeAreaInsets` returns the stored value while there is
  // one, so without the reset the old insets would be stored again.
  safeAreaInsets_.reset();
  safeAreaInsets_ = windowSafeAreaInsets();
}
