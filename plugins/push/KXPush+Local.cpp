// Local messages ("createMessage", the core's advertising notifications), the
// advertising actions of an opened advertising notification, and the cached
// notification permission states.
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/base/KXPluginParamHelper.h"
#include "core/base/LMRKeys.h"
#include "core/base/LMRLOG.h"
#include "core/engine/KWPathUtil.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRCore.h"
#include "core/net/KWNetConnection.h"
#include "core/net/LMRImageLoader.h"
#include "platform/foundation/NSValueReaders.h"
#include "platform/foundation/NamedFile.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SandboxFolder.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/notifications/UNNotification.h"
#include "platform/ui/UIApplication.h"
#include "plugins/push/KXPush.h"
#include "runtime/Boxing.h"
#include "runtime/NSString.h"
#include "runtime/NSUUID.h"

namespace {

// Serves both as the fallback name of a download and as the fixed name of each file made by
// copyToTemporary.
constexpr const char* kDefaultImageName = "localNotificationImage.png";

// Process-wide: the message counter and the advertising flag (main thread), and the
// permission cache (any thread, under its lock).
unsigned gMessageCounter = 0;
// Set by the first advertising click with an object payload and cleared only by resetLocalState.
// While it is set, no further advertising notification is created.
bool gAdvertisingHandled = false;
std::mutex gAuthMutex;
// Empty means not known yet; refreshPushAuthored fills them when the system answers.
std::optional<std::string> gAuthorized, gAlert, gBadge, gSound;

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 can be.
bool equalsIgnoringCase(const std::string& a, const char* b) {
  std::string_view bv(b);
  if (a.size() != bv.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(bv[i]))) return false;
  }
  return true;
}

bool isWebUrlString(const std::string& s) {
  auto starts = [&](const char* p) {
    size_t n = std::char_traits<char>::length(p);
    return s.size() > n && equalsIgnoringCase(s.substr(0, n), p);
  };
  return starts("http://") || starts("https://");
}

std::string newUUIDText() {
  auto uuid = rt::make<NSUUID>();
  return uuid->UUIDString()->utf8();
}

// The name a download is saved under: the address's last path component reduced to a
// safe base name (a server or page never chooses a folder), or the default name.
std::string iconFileName(const std::string& url) {
  // Query and fragment are cut first, so a slash inside them is not mistaken for the last one: a
  // path ending in a/b.png?x=1/2 gives b.png.
  std::string path = url.substr(0, url.find_first_of("?#"));
  size_t scheme = path.find("://");
  // The search starts behind the scheme's slashes, so an address with only a host has no path
  // component and gets the default name instead of the host's.
  size_t slash = path.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string last = slash == std::string::npos ? std::string() : path.substr(path.rfind('/') + 1);
  std::string safe = KWPathUtil::safeFileName(last);
  return safe.empty() ? kDefaultImageName : safe;
}

// Copies a readable file into the temporary folder under the default name, through the
// sandbox's door (charged to its disk budget); the copy's path, or why not.
vor::Result<std::string> copyToTemporary(const std::string& source) {
  // The error code overload keeps a missing or unreachable file from throwing; it is simply
  // reported as not a file.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(source, ec)) return vor::Error{-1, "it is not a file"};
  // Reading is limited to the image loader's own maximum; on failure the size is looked up only to
  // choose between the two messages.
  auto bytes = vor::readNamedFile(source, LMRImageLoader::kMaxBytes);
  if (!bytes) {
    auto size = std::filesystem::file_size(source, ec);
    return vor::Error{-1, !ec && size > LMRImageLoader::kMaxBytes ? "it is too large" : "it cannot be read"};
  }
  std::string tmp = KWPathUtil::runtimeTmpPath();
  if (tmp.empty()) return vor::Error{-1, "there is no temporary folder"};
  auto folder = vor::SandboxFolder::open(tmp, true);
  if (!folder) return folder.error();
  if (auto written = folder->write(kDefaultImageName, *bytes); !written) return written.error();
  return tmp + "/" + kDefaultImageName;
}

// Each attachment gets a fresh identifier. If none can be made from the file, the content stays as
// it is and the notification is shown without a picture.
void attach(UNNotificationContent* content, const std::string& path) {
  if (auto a = UNNotificationAttachment::attachmentWithIdentifier(newUUIDText(), "file://" + path)) {
    content->attachments.push_back(*a);
  }
}

// A setting outside the listed values keeps the old state, which may still be empty.
std::optional<std::string> stateOf(UNNotificationSetting setting, const std::optional<std::string>& old) {
  switch (setting) {
    case UNNotificationSetting::Enabled: return g_lmr_string_authorized;
    case UNNotificationSetting::Disabled:
    case UNNotificationSetting::NotSupported: return g_lmr_string_denied;
  }
  return old;
}

// One icon download; it schedules its request when the load ends, either way.
class IconLoad : public rt::Object, public H5CoreImageLoaderDelegate {
 public:
  // The plugin is held weakly, so a running download does not keep it alive, while the request is
  // held strongly because nobody else may own it until it is scheduled.
  IconLoad(rt::WeakRef<KXPush> plugin, rt::Ref<UNNotificationRequest> request,
           std::function<void(KXPush*, UNNotificationRequest*)> schedule)
      : plugin_(std::move(plugin)), request_(std::move(request)), schedule_(std::move(schedule)) {}

  void imageLoaded(const std::string&, const std::optional<std::string>& imagePath, int,
                   const vor::Json&) override {
    // A load can succeed without giving a path; the message is then scheduled without a picture.
    if (imagePath) attach(request_->content.get(), *imagePath);
    finish();
  }
  void imageloadError(const std::string& why, const vor::Json&) override {
    LMRLOG::NSLog("push: the message's icon could not be loaded (" + why + "); it is shown without");
    finish();
  }

 private:
  void finish() {
    // If the plugin is gone by now, the request is dropped and never scheduled.
    if (rt::Ref<KXPush> p = plugin_.lock()) schedule_(p.get(), request_.get());
  }
  rt::WeakRef<KXPush> plugin_;
  rt::Ref<UNNotificationRequest> request_;
  std::function<void(KXPush*, UNNotificationRequest*)> schedule_;
};

}  // namespace

// Brings the process-wide state back to its start, so identifiers count from 1 again and
// advertising notifications are possible once more. Only the permission cache needs the lock.
void KXPush::resetLocalState() {
  gMessageCounter = 0;
  gAdvertisingHandled = false;
  std::lock_guard<std::mutex> g(gAuthMutex);
  // Each reset on its own: the chain copied an empty optional into the next, which gcc
  // cannot see is empty (-Wmaybe-uninitialized).
  gAuthorized.reset();
  gAlert.reset();
  gBadge.reset();
  gSound.reset();
}

bool KXPush::advertisingActionHandled() { return gAdvertisingHandled; }

// A normal message takes the next number, a covering one repeats the current number. After
// messages 1 and 2, a cover is 2 again, and the notification center replaces a request with the
// same identifier. Main thread only, as the counter has no lock.
std::string KXPush::messageIdentifier(bool cover) {
  if (!cover) ++gMessageCounter;
  return "QXPushID232" + std::to_string(gMessageCounter);
}

// --- "createMessage" ------------------------------------------------------------------

void KXPush::createMessage(KXMethod* method) {
  // Reads text, payload and options from the page's call, builds the request and hands it to
  // attachIconThenSchedule, which may finish later if the icon must be downloaded.
  VOR_CHECK_MAIN_THREAD("push messages");
  std::string text = KXPluginParamHelper::getStringValue(method->getArgumentAtIndex(0), "");
  const vor::Json* payload = method->getArgumentAtIndex(1);
  const vor::Json* options = method->getArgumentAtIndex(2);
  // In seconds here, unlike createLocalActionMessage, which converts from milliseconds.
  double delay = KXPluginParamHelper::getFloatValueInDict(options, g_lmr_string_delay, 0);
  std::string sound = KXPluginParamHelper::getStringValueInDict(options, "sound", g_lmr_string_system);
  std::string icon = KXPluginParamHelper::getStringValueInDict(options, "icon", "");
  bool cover = KXPluginParamHelper::getBoolValueInDict(options, "cover", false);
  auto title = KXPluginParamHelper::getStringValueInDict(options, "title");
  auto subtitle = KXPluginParamHelper::getStringValueInDict(options, "subtitle");
  auto path = KXPluginParamHelper::getStringValueInDict(options, "path");

  auto content = rt::make<UNNotificationContent>();
  content->body = text;
  // A payload of another type is left out, and the page then receives null for it.
  if (payload && (payload->is_string() || payload->is_object())) {
    content->userInfo = vor::Json{{g_lmr_string_payload, *payload}};
  }
  // The message carries its own path, so it reaches the page with this message and no
  // other, whichever is delivered first.
  if (path) {
    // processLocalMessage looks for this entry and copies path and force_notification into the
    // page's message; without a path the flag is not stored at all.
    content->userInfo["path"] = *path;
    content->userInfo["force_notification"] =
        KXPluginParamHelper::getBoolValueInDict(options, "force_notification", false);
  }
  // Compared without regard to case; any other sound value, including an unknown one, turns the
  // sound on.
  content->sound = !equalsIgnoringCase(sound, g_lmr_string_none);
  if (title) content->title = *title;
  if (subtitle) content->subtitle = *subtitle;
  // The trigger needs an interval above zero, so no delay becomes one second.
  auto request = rt::make<UNNotificationRequest>("", content, UNNotificationTriggerKind::TimeInterval,
                                                 delay == 0 ? 1.0 : delay);
  // The identifier is taken when the message is scheduled, so "cover" replaces what was
  // scheduled last.
  request->identifier = cover ? "cover" : "";
  attachIconThenSchedule(icon, true, request);
}

// Ends in one schedule step whichever way the icon goes: no icon, a web address or a page path. A
// failing icon costs only the picture, not the message. The page flag separates page messages from
// the core's own.
void KXPush::attachIconThenSchedule(const std::string& icon, bool page, rt::Ref<UNNotificationRequest> request) {
  // Takes the plugin as a parameter instead of capturing it, because after a download IconLoad
  // must first check that it still exists.
  auto schedule = [page](KXPush* self, UNNotificationRequest* r) {
    // The core's requests keep the unique identifier they were created with, so they do not use up
    // page numbers.
    if (page) r->identifier = messageIdentifier(r->identifier == "cover");
    self->scheduleRequest(r);
  };
  if (icon.empty()) {
    schedule(this, request.get());
    return;
  }
  rt::Ref<LMRAppContext> app = appContext();
  if (isWebUrlString(icon)) {
    // Page icons are kept with the application's caches, the core's in its temporary folder.
    std::string folder = page ? vor::Sandbox::root() + "/Library/Caches" : KWPathUtil::runtimeTmpPath();
    std::string savePath = folder + "/" + iconFileName(icon);
    std::optional<std::string> save;
    // If the place is not writable the load still runs, only without a path to save to.
    if (!folder.empty() && vor::Sandbox::root().size() && KWPathUtil::allowsWritePath(savePath, app.get())) {
      save = savePath;
    }
    auto load = rt::make<IconLoad>(rt::WeakRef<KXPush>(this), request, schedule);
    // Page addresses are encoded first, the core's are used as given. IconLoad schedules the
    // request later, so this method must return without doing it.
    LMRImageLoader::shared().loadImage(page ? qx_URLEncode(icon) : icon, save, load.get(), load, vor::Json());
    return;
  }
  // A path: a page path through the read gate; never a raw absolute path or a file URL.
  std::optional<std::string> source;
  // A leading slash rules out absolute paths and a colon rules out anything with a scheme. The
  // icon is not empty here, so front is valid.
  if (icon.front() != '/' && icon.find(':') == std::string::npos) {
    source = KWPathUtil::absolutePath(icon, app.get());
    // Checked after resolving, so the gate judges the final path and not the text the page wrote.
    if (source && !KWPathUtil::allowsReadPath(*source, app.get())) source.reset();
  }
  if (!source) {
    LMRLOG::NSLog("push: the message's icon \"" + icon + "\" is not a readable page path; it is shown without");
  } else if (auto copy = copyToTemporary(*source)) {
    attach(request->content.get(), *copy);
  } else {
    LMRLOG::NSLog("push: the message's icon \"" + icon + "\" is shown without: " + copy.error().message);
  }
  // Reached by all three outcomes above, with or without an attachment.
  schedule(this, request.get());
}

// The delegate is set before the request is added, so presentation and clicks of this notification
// are reported to this plugin.
void KXPush::scheduleRequest(UNNotificationRequest* request) {
  rt::Ref<UNUserNotificationCenter> center = UNUserNotificationCenter::currentNotificationCenter();
  center->setDelegate(this);
  center->addNotificationRequest(request, [](const std::optional<std::string>& error) {
    if (error) LMRLOG::NSLog("push: the local notification was not scheduled: " + *error);
  });
}

// --- the core's advertising notifications -----------------------------------------------

void KXPush::createLocalActionMessage(const vor::Json& info) {
  VOR_CHECK_MAIN_THREAD("push messages");
  // Once the advertising actions have started, later notifications of this kind are ignored.
  if (gAdvertisingHandled || !info.is_object()) return;
  // The core gives milliseconds: 1500 becomes 1.5 seconds, and 0 becomes one second below.
  double delay = KXPluginParamHelper::getFloatValueInDict(&info, g_lmr_string_delay, 0) / 1000;
  auto content = rt::make<UNNotificationContent>();
  content->body = KXPluginParamHelper::getStringValueInDict(&info, g_lmr_string_content, "");
  // This category is how canRespondAction and processLocalMessage recognise the notification and
  // keep it from the page's listeners.
  content->categoryIdentifier = g_lmr_string_adpushaction;
  // The whole info is the payload, because procressPushActions later reads its addresses,
  // application id and click action from it.
  content->userInfo = vor::Json{{g_lmr_string_payload, info}};
  content->sound = true;
  // A unique identifier keeps this request from replacing, or being replaced by, a page message.
  auto request = rt::make<UNNotificationRequest>(newUUIDText(), content, UNNotificationTriggerKind::TimeInterval,
                                                 delay == 0 ? 1.0 : delay);
  std::string icon = KXPluginParamHelper::getStringValueInDict(&info, "icon", "");
  // The core's icons are addresses or files of the sandbox; anything else is left out.
  if (!icon.empty() && !isWebUrlString(icon) && icon.front() != '/') icon.clear();
  // A file is attached right here, if the read gate allows it, and the icon is then cleared.
  // attachIconThenSchedule would refuse an absolute path, so it gets only a web address or
  // nothing.
  if (!icon.empty() && icon.front() == '/') {
    if (KWPathUtil::allowsReadPath(icon, appContext().get())) {
      if (auto copy = copyToTemporary(icon)) attach(content.get(), *copy);
    }
    icon.clear();
  }
  attachIconThenSchedule(icon, false, request);
}

// --- advertising actions --------------------------------------------------------------

void KXPush::startAdvertisingActionsOnce(const vor::Json& payload) {
  // A payload that is no object does not use up the one chance. The flag is set before the actions
  // run, so a second click cannot start them again.
  if (gAdvertisingHandled || !payload.is_object()) return;
  gAdvertisingHandled = true;
  procressPushActions(payload);
}

void KXPush::procressPushActions(const vor::Json& payloadIn) {
  if (payloadIn.is_null()) return;
  // The task may run after this call returns, so it carries its own copy of the payload and only a
  // weak reference to the plugin.
  rt::WeakRef<KXPush> weakSelf(this);
  LMRCore::runInMainThread([weakSelf, payload = payloadIn] {
    rt::Ref<KXPush> self = weakSelf.lock();
    if (!self || !payload.is_object()) return;
    auto& center = vor::NotificationCenter::defaultCenter();
    // A missing tid counts as 0. The click is announced before any action is chosen, so it is
    // reported even when nothing can be opened.
    int64_t tid = vor::ns::integerValue(payload.contains("tid") ? payload["tid"] : vor::Json(), 0);
    center.post(LMRCoreAppPushActionClicked, rt::str(std::to_string(static_cast<int32_t>(tid))).get());

    rt::Ref<UIApplication> app = UIApplication::sharedApplication();
    auto dplk = KXPluginParamHelper::getStringValueInDict(&payload, "dplk");
    // The dplk address comes first: if the system can open it, click_action is not looked at.
    // Otherwise the normal choice below applies.
    if (dplk && !dplk->empty() && app->canOpenURL(*dplk)) {
      app->openURL(*dplk, vor::Json::object(), nullptr);
      return;
    }
    auto url = KXPluginParamHelper::getStringValueInDict(&payload, g_lmr_string_url);
    auto appid = KXPluginParamHelper::getStringValueInDict(&payload, g_lmr_string_appid);
    // Addresses of an advertisement open only on the web.
    auto openAddress = [&] {
      // An address that is missing or not http or https is passed over silently.
      if (url && isWebUrlString(*url)) app->openURL(*url, vor::Json::object(), nullptr);
    };
    auto startApp = [&] {
      // Parameters that are no object are replaced by an empty one. The application id is written
      // last and overrides one inside them; callers must have checked that it is present.
      vor::Json params = payload.contains("parameters") && payload["parameters"].is_object() ? payload["parameters"]
                                                                                              : vor::Json::object();
      params[g_lmr_string_appid] = *appid;
      center.post(LMRCoreAppPushActionStartAppKey, rt::box(params).get());
    };
    std::string action = KXPluginParamHelper::getStringValueInDict(&payload, "click_action", "");
    // "browser" leaves the application, the url action uses the plugin's own browser, and
    // "driftapp" without an id does nothing. A missing or unknown action starts the application if
    // there is an id, and otherwise opens the address.
    if (equalsIgnoringCase(action, "browser")) {
      openAddress();
    } else if (equalsIgnoringCase(action, g_lmr_string_url)) {
      if (url && isWebUrlString(*url)) self->showAdvertisingBrowser(*url);
    } else if (equalsIgnoringCase(action, "driftapp")) {
      if (appid) startApp();
    } else if (appid) {
      startApp();
    } else {
      openAddress();
    }
  });
}

void KXPush::showAdvertisingBrowser(const std::string& url) {
  // Called from the advertising actions with an address already known to be a web one.
  VOR_CHECK_MAIN_THREAD("push advertising browser");
  // One at a time: a later address replaces the browser shown.
  if (navigationController_) webviewWillClosed(nullptr);
  rt::Ref<LMRAppContext> app = appContext();
  auto browser = rt::make<QXH5ScreenAdvertisingBrowser>(app.get());
  // Set before loading, so the browser can report its closing through webviewWillClosed from the
  // start.
  browser->setDelegate(this);
  browser->loadURL(url);
  auto nav = rt::make<UINavigationController>(browser.get());
  presentViewController(nav.get(), false, nullptr);
  navigationController_ = nav;
}

void KXPush::webviewWillClosed(QXH5ScreenAdvertisingBrowser* browser) {
  VOR_CHECK_MAIN_THREAD("push advertising browser");
  // This reference keeps the controller alive after the member is cleared below.
  rt::Ref<UINavigationController> nav = navigationController_;
  if (browser && (!nav || nav->topViewController().get() != browser)) {
    // Not the one this plugin shows (any more): it still goes.
    browser->dismissViewControllerAnimated(false, nullptr);
    return;
  }
  // Cleared before dismissing, so a call arriving during the dismissal finds no browser to close a
  // second time.
  navigationController_ = nullptr;
  if (nav) nav->dismissViewControllerAnimated(false, nullptr);
}

// --- permission states ----------------------------------------------------------------

void KXPush::refreshPushAuthored() {
  // The answer arrives through a handler that touches only the process-wide cache under its lock,
  // so it does not need the plugin to be alive. The getters return the earlier states until then.
  UNUserNotificationCenter::currentNotificationCenter()->getNotificationSettingsWithCompletionHandler(
      [](const UNNotificationSettings& s) {
        std::lock_guard<std::mutex> g(gAuthMutex);
        switch (s.authorizationStatus) {
          case UNAuthorizationStatus::Authorized: gAuthorized = g_lmr_string_authorized; break;
          case UNAuthorizationStatus::Denied: gAuthorized = g_lmr_string_denied; break;
          // Every status other than authorized or denied is reported as not determined.
          default: gAuthorized = g_lmr_string_notDetermined; break;
        }
        gSound = stateOf(s.soundSetting, gSound);
        gAlert = stateOf(s.alertSetting, gAlert);
        gBadge = stateOf(s.badgeSetting, gBadge);
      });
}

// Returns a copy made under the lock; empty until the first refresh has been answered. The three
// getters below work the same way.
std::optional<std::string> KXPush::notificationAuthorized() {
  std::lock_guard<std::mutex> g(gAuthMutex);
  return gAuthorized;
}
std::optional<std::string> KXPush::notificationAlertAuthorized() {
  std::lock_guard<std::mutex> g(gAuthMutex);
  return gAlert;
}
std::optional<std::string> KXPush::notificationBadgeAuthorized() {
  std::lock_guard<std::mutex> g(gAuthMutex);
  return gBadge;
}
std::optional<std::string> KXPush::notificationSoundAuthorized() {
  std::lock_guard<std::mutex> g(gAuthMutex);
  return gSound;
}

// Stores the alert setting in the user defaults, where it outlives the process, unlike the cache
// above. Anything but enabled is stored as denied, with no third state.
void KXPush::restoreAlertAuthorized() {
  UNUserNotificationCenter::currentNotificationCenter()->getNotificationSettingsWithCompletionHandler(
      [](const UNNotificationSettings& s) {
        auto& defaults = vor::UserDefaults::standard();
        defaults.setObject(s.alertSetting == UNNotificationSetting::Enabled ? g_lmr_string_authorized
                                                                            : g_lmr_string_denied,
                           g_lmr_string_yonad_pushAlert_enable);
        (void)defaults.synchronize();
      });
}

// The answer stored by an earlier call, read before this call's own refresh can land.
bool KXPush::isUserNotificationSettingSupportAlert() {
  // With nothing stored the comparison is false, so the first call answers false even if alerts
  // are enabled, and a changed setting shows up only in a later call.
  bool stored = vor::UserDefaults::standard().stringForKey(g_lmr_string_yonad_pushAlert_enable) ==
                std::optional<std::string>(g_lmr_string_authorized);
  restoreAlertAuthorized();
  return stored;
}
