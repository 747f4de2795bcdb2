/*
 * Carries push messages from the notification center to the page scripts that listen for them.
 * Observers installed by `onCreate` bring raw messages in, and `addEventListener` replays what the
 * caches hold through the same packaging and delivery steps as live traffic. Delivery picks
 * listeners by type and runs a generated script in each one's frame. Client information takes a
 * separate path: the token is copied under a mutex into a process-wide string, and a page asking
 * too early leaves its ids in the plugin until `handleClinetInfoReady` answers it.
 */
#include "plugins/push/KXPush.h"

#include <cctype>
#include <cstdio>
#include <mutex>

#include "core/base/LMRKeys.h"
#include "core/base/LMRLOG.h"
#include "core/base/QXJSON.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRCore.h"
#include "core/app/LMRAppWindow.h"
#include "core/web/LMRCoreAppFrame.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/notifications/UNNotification.h"
#include "platform/ui/UIApplication.h"
#include "plugins/push/KXPushServer.h"
#include "runtime/Boxing.h"
#include "runtime/Method.h"
#include "runtime/NSData.h"
#include "runtime/NSString.h"
#include "runtime/Send.h"

namespace {
// Keeps "no value yet" apart from an empty text: an empty optional becomes nil, while an optional
// holding "" becomes a string of length zero.
rt::Ref<NSString> textOrNil(const std::optional<std::string>& text) {
  return text ? rt::str(*text) : nullptr;
}
}  // namespace

// Binds selector names to the C++ methods. The text getters are wrapped so that their optionals
// turn into runtime strings or nil.
RT_DEFINE(KXPush, KXPlugin, [](auto& b) {
  b.template method<&KXPush::addEventListener>("addEventListener:")
      .template method<&KXPush::getClientInfo>("getClientInfo:")
      .template method<&KXPush::getClientInfoAsync>("getClientInfoAsync:")
      .template method<&KXPush::clear>("clear:")
      .template method<&KXPush::createMessage>("createMessage:")
      .template classMethod<[]() { return textOrNil(KXPush::notificationAuthorized()); }>("notificationAuthorized")
      .template classMethod<[]() { return textOrNil(KXPush::notificationAlertAuthorized()); }>(
          "notificationAlertAuthorized")
      .template classMethod<[]() { return textOrNil(KXPush::notificationBadgeAuthorized()); }>(
          "notificationBadgeAuthorized")
      .template classMethod<[]() { return textOrNil(KXPush::notificationSoundAuthorized()); }>(
          "notificationSoundAuthorized")
      .template classMethod<[]() { KXPush::refreshPushAuthored(); }>("refreshPushAuthored")
      .template classMethod<[]() { KXPush::restoreAlertAuthorized(); }>("restoreAlertAuthorized")
      .template classMethod<[]() { return KXPush::isUserNotificationSettingSupportAlert(); }>(
          "isUserNotificationSettingSupportAlert");
})

namespace {

// Process-wide state (main thread, except the token, which the synchronous
// "getClientInfo" reads on the page thread).
rt::WeakRef<KXPush>& instanceSlot() {
  // Built on first use, and weak, so the slot never keeps a plugin alive and `lock` gives null
  // once that plugin is gone.
  static rt::WeakRef<KXPush> slot;
  return slot;
}
// Turns true on a token or on a registration error and stays so for the process; only
// `resetForTesting` lowers it.
bool gClientInfoReady = false;
bool gResigned = false;
// Guards `tokenSlot`: take it around every read or write of that string.
std::mutex gTokenMutex;
std::string& tokenSlot() {
  static std::string hex;
  return hex;
}

// Two lower-case digits per byte, so bytes 0A FF give "0aff". A null token, or an object that is
// not NSData, gives an empty string.
std::string hexOfToken(const rt::Object* token) {
  const auto* data = rt::cast<NSData>(token);
  if (!data) return "";
  std::string hex;
  // Room for two digits and the terminating zero.
  char two[3];
  for (uint8_t b : data->data()) {
    std::snprintf(two, sizeof two, "%02hhx", b);
    hex += two;
  }
  return hex;
}

// Reads the core's token into the copy the page thread may read.
void refreshToken() {
  rt::Ref<LMRCore> core = LMRCore::Instance();
  // The hex text is built before the lock is taken, so a reader on the page thread waits only for
  // a string move. Without a core the copy becomes empty.
  std::string hex = core ? hexOfToken(core->deviceToken().get()) : std::string();
  std::lock_guard<std::mutex> g(gTokenMutex);
  tokenSlot() = std::move(hex);
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: `tolower` is undefined for a negative char, which a byte of 0x80 or above
    // may be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A text made safe inside a single-quoted script string: quotes, backslashes and line
// ends escaped, "<" written as an escape so "</script>" or "<!--" never closes an
// enclosing element, and the two line separators escaped for older parsers.
std::string singleQuotedLiteral(const std::string& text) {
  std::string out;
  // The two extra bytes are for the enclosing quotes; escapes can still make the string grow.
  out.reserve(text.size() + 2);
  out += '\'';
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '<': out += "\\x3C"; break;
      default:
        // Remaining control characters become a two-digit hex escape, for example a tab (0x09)
        // turns into \x09. The five bytes of `esc` hold backslash, x, two digits and the
        // terminating zero.
        if (c < 0x20 || c == 0x7f) {
          char esc[5];
          std::snprintf(esc, sizeof esc, "\\x%02X", c);
          out += esc;
        } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
          // In UTF-8 the separators are E2 80 A8 (U+2028) and E2 80 A9 (U+2029). The `i + 2` test
          // keeps the lookahead inside the text, so a sequence cut short at the end is copied byte
          // by byte.
          out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // Skips the two trailing bytes; the loop's own step passes the first.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '\'';
  return out;
}

// JSON text for a script: "<" and the line separators can only stand inside its
// strings, where their escapes mean the same.
std::string scriptSafeJSON(const vor::Json& value) {
  std::string json = qx_JSONFragment(value);
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(json[i]);
    if (c == '<') {
      out += "\\u003c";
    } else if (c == 0xE2 && i + 2 < json.size() && static_cast<unsigned char>(json[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(json[i + 2]) == 0xA8 || static_cast<unsigned char>(json[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(json[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

// The observers capture a raw `this`, so they must be gone before the members are. If `onDestroy`
// ran earlier, `observers_` is empty and this does nothing more.
KXPush::~KXPush() { onDestroy(); }

rt::Ref<KXPush> KXPush::instance() { return instanceSlot().lock(); }

bool KXPush::resigned() { return gResigned; }

void KXPush::resetForTesting() {
  instanceSlot() = nullptr;
  gClientInfoReady = false;
  gResigned = false;
  resetLocalState();
  std::lock_guard<std::mutex> g(gTokenMutex);
  tokenSlot().clear();
}

void KXPush::observe(const char* name, void (KXPush::*handler)(const vor::Notification&)) {
  // The closure holds a plain `this`, and the stored token is what lets `onDestroy` end it. The
  // handler's parameter type also selects the overload taking a notification where a name has two.
  observers_.push_back(vor::NotificationCenter::defaultCenter().addObserver(
      this, name, nullptr, [this, handler](const vor::Notification& n) { (this->*handler)(n); }));
}

void KXPush::onCreate() {
  VOR_CHECK_MAIN_THREAD("plugin life cycle");
  // The offline flag belongs to this plugin, while the resigned flag is shared, so several plugins
  // setting it at once agree on the value.
  observers_.push_back(vor::NotificationCenter::defaultCenter().addObserver(
      this, UIApplicationWillResignActiveNotification, nullptr, [this](const vor::Notification&) {
        handleOfflineMsg_ = true;
        gResigned = true;
      }));
  observers_.push_back(vor::NotificationCenter::defaultCenter().addObserver(
      this, UIApplicationDidBecomeActiveNotification, nullptr, [](const vor::Notification&) { gResigned = false; }));
  observe(LMRCoreAppDidRevLocalNotificationKey, &KXPush::onRevLocationNotification);
  observe(LMRCoreAppDidRevApnsKey, &KXPush::onRevRemoteNotification);
  // Only keeps the page thread's copy of the token current; readiness is the push
  // server's to announce.
  observers_.push_back(vor::NotificationCenter::defaultCenter().addObserver(
      this, LMRCoreRevDeviceToken, nullptr, [](const vor::Notification&) { refreshToken(); }));
  // A token that arrived before the observer above was added would otherwise be missing from the
  // copy.
  refreshToken();
  handleOfflineMsg_ = true;

  rt::Ref<LMRCore> core = LMRCore::Instance();
  // What came before this plugin made the client information ready for every plugin,
  // this one too: a token the core holds, a registration error the push server holds.
  rt::Ref<rt::Object> pushServer = getPushServer();
  auto* server = rt::cast<KXPushServer>(pushServer.get());
  // Only ever raises the flag. With the base `getPushServer`, which returns null, the core's token
  // alone decides.
  if ((core && core->deviceToken()) || (server && server->pushErrorInfo())) gClientInfoReady = true;
  // Without a core this is null JSON, so the block below runs only when `core` can be
  // dereferenced.
  const vor::Json options = core ? core->launchOptions() : vor::Json();
  if (options.is_object()) {
    if (auto it = options.find(UIApplicationLaunchOptionsRemoteNotificationKey); it != options.end()) {
      core->cmd()->setPush(false);
      handleOfflineMsg_ = false;
      // A message that launched the application counts as opened, hence `false`. It is stored
      // rather than delivered, and a page receives it when it adds a "click" listener.
      saveRemoteMessage(*it, false);
    }
    if (auto it = options.find(UIApplicationLaunchOptionsLocalNotificationKey); it != options.end()) {
      core->cmd()->setPush(false);
      saveLocalMessage(UILocalNotification::fromJson(*it).get(), false);
    }
  }
  // The first living plugin keeps the slot. After it dies, the next plugin to be created takes
  // over, not one that already exists.
  if (!instanceSlot().lock()) instanceSlot() = this;
}

void KXPush::onDestroy() {
  // Closures registered in `onCreate` must not outlive the plugin. Clearing the list makes a
  // second call harmless to the tokens already removed.
  for (auto token : observers_) vor::NotificationCenter::defaultCenter().removeObserver(token);
  observers_.clear();
}

// --- listeners ----------------------------------------------------------------------

void KXPush::addEventListener(KXMethod* method) {
  VOR_CHECK_MAIN_THREAD("push listeners");
  const vor::Json* typeArg = method->getArgumentAtIndex(2);
  // Anything but the exact click text, including a missing or non-text argument, means "receive".
  std::string type = g_lmr_string_receive;
  if (typeArg && typeArg->is_string() && typeArg->get<std::string>() == g_lmr_string_click) type = g_lmr_string_click;
  const vor::Json* cb = method->getArgumentAtIndex(1);
  // Without a text callback id nothing is registered, and the cached messages stay for a later
  // listener.
  if (!cb || !cb->is_string()) return;
  // Must come before the replay, because `doRevApnsWithDict` finds its receivers in this list.
  listeners_.push_back({cb->get<std::string>(), type, method->htmlID()});

  bool taken = false;
  for (const vor::Json& raw : getRemoteMessageWithType(type)) {
    vor::Json message = packageApsMessage2JSPushMessage(raw, type, nullptr);
    if (yonpush20(raw)) {
      message = buildForceNotificationPayload(message, raw);
      // Delivery selects listeners by this field, so it is set again on the rebuilt message.
      message[g_lmr_string_type] = type;
    }
    // The call stands left of `||` so that one success does not short-circuit the delivery of the
    // messages after it.
    taken = doRevApnsWithDict(message) || taken;
  }
  // The type's whole cache goes once one message was taken; if none was, it stays for the next
  // listener.
  if (taken) clearRemoteMessageWithType(type);

  // Reset so that a delivered remote message does not clear local ones that nobody took.
  taken = false;
  for (const rt::Ref<rt::Object>& local : getLocalMessageWithType(type)) {
    taken = processLocalMessage(local.get(), type) || taken;
  }
  if (taken) clearLocalMessageWithType(type);
}

void KXPush::onAppFrameWillClose(LMRCoreAppFrame* frame) {
  if (frame) {
    const std::string id = frame->frameID();
    // Drops every listener of the closing frame, ignoring letter case in the ids, so later
    // messages of its types can go to the cache instead.
    std::erase_if(listeners_, [&](const Listener& l) { return equalsIgnoringCase(l.frameId, id); });
    // The browser goes with the page it was opened for, not with any web view that closes.
    if (navigationController_ && id == JSFrameContextID()) webviewWillClosed(nullptr);
  }
  KXPlugin::onAppFrameWillClose(frame);
}

// --- delivery -----------------------------------------------------------------------

bool KXPush::doRevApnsWithDict(const vor::Json& message) {
  // A missing or non-text type becomes empty. Listeners are stored only as "receive" or "click",
  // so such a message reaches none and the result is false.
  const vor::Json* typeValue = message.is_object() && message.contains(g_lmr_string_type) ? &message[g_lmr_string_type] : nullptr;
  std::string type = typeValue && typeValue->is_string() ? typeValue->get<std::string>() : std::string();
  vor::Json copy = message;
  if (copy.is_object()) {
    auto aps = copy.find(g_lmr_string_aps);
    // Lifts the version, and from a data object its "force_notification" and "path", to the top
    // level where the page reads them. With a data "path" of "a/b", the message gains "path":
    // "a/b" and its aps loses both yonpush entries. If data is not an object, only the version is
    // lifted and aps stays whole. Absent fields arrive as null.
    if (aps != copy.end() && aps->is_object() && yonpush20(*aps)) {
      vor::Json apsDict = *aps;
      copy[g_lmr_string_yonpush_version] =
          apsDict.contains(g_lmr_string_yonpush_version) ? apsDict[g_lmr_string_yonpush_version] : vor::Json();
      auto data = apsDict.find(g_lmr_string_yonpush_data);
      if (data != apsDict.end() && data->is_object()) {
        copy["force_notification"] = data->contains("force_notification") ? (*data)["force_notification"] : vor::Json();
        copy["path"] = data->contains("path") ? (*data)["path"] : vor::Json();
        // Erased only after the last read through `data`, which points into `apsDict`.
        apsDict.erase(g_lmr_string_yonpush_version);
        apsDict.erase(g_lmr_string_yonpush_data);
        copy[g_lmr_string_aps] = apsDict;
      }
    }
  }
  bool any = false;
  // A delivery may run page script that adds listeners; walk a copy.
  const std::vector<Listener> listeners = listeners_;
  for (const Listener& l : listeners) {
    if (l.type != type) continue;
    // Counts a matching listener, whether or not its frame can still be found.
    any = true;
    tiggerJSInFrameId(l.frameId, l.callbackId, l.type, copy);
  }
  return any;
}

std::string KXPush::deliveryScript(const std::string& callbackId, const std::string& type, const vor::Json& message) {
  // The zero timeout lets script already running in the page finish before the callback. For id 7,
  // type click and an empty message the call reads execCallback_Push('7','click', {} ), so the
  // page gets an object, not JSON text.
  return "setTimeout(function(){var cbHandle = quib.push.__Mkey__Push__  || __Mkey__Push__; "
         "cbHandle.execCallback_Push(" +
         singleQuotedLiteral(callbackId) + "," + singleQuotedLiteral(type) + ", " + scriptSafeJSON(message) +
         " )},0);";
}

void KXPush::tiggerJSInFrameId(const std::string& frameId, const std::string& callbackId, const std::string& type,
                               const vor::Json& message) {
  rt::Ref<LMRAppContext> app = appContext();
  LMRAppWindow* window = app ? app->appWindow() : nullptr;
  rt::Ref<LMRCoreAppFrame> frame = window ? window->getFrameByID(frameId) : nullptr;
  // With no context, window or frame of that id, the message is dropped for this listener.
  if (frame) frame->evaluatingJavaScriptAndFetchCommand(deliveryScript(callbackId, type, message));
}

// --- caches -------------------------------------------------------------------------

void KXPush::saveRemoteMessage(const vor::Json& raw, bool receive) {
  if (raw.is_null()) return;
  if (receive) {
    apsCache_[g_lmr_string_receive].push_back(raw);
  } else {
    // Replaces the list with one entry: after two clicks only the second is left, whereas received
    // messages pile up in order.
    apsCache_[g_lmr_string_click] = {raw};
  }
}

std::vector<vor::Json> KXPush::getRemoteMessageWithType(const std::string& type) const {
  // `find` rather than indexing, which would add an empty entry. The result is a copy, so callers
  // may clear the cache while they walk it.
  auto it = apsCache_.find(type);
  return it == apsCache_.end() ? std::vector<vor::Json>{} : it->second;
}

void KXPush::clearRemoteMessageWithType(const std::string& type) { apsCache_.erase(type); }

void KXPush::saveLocalMessage(rt::Object* notification, bool receive) {
  if (!notification) return;
  if (receive) {
    localNotiCache_[g_lmr_string_receive].emplace_back(notification);
  } else {
    // The cache holds a strong reference, so the notification lives until it is replaced or
    // cleared.
    localNotiCache_[g_lmr_string_click] = {rt::Ref<rt::Object>(notification)};
  }
}

std::vector<rt::Ref<rt::Object>> KXPush::getLocalMessageWithType(const std::string& type) const {
  auto it = localNotiCache_.find(type);
  return it == localNotiCache_.end() ? std::vector<rt::Ref<rt::Object>>{} : it->second;
}

void KXPush::clearLocalMessageWithType(const std::string& type) { localNotiCache_.erase(type); }

// --- client information -------------------------------------------------------------

vor::Json KXPush::getClientInfoJSObjcet() {
  // The token is copied into the result while the lock is held; before any token arrives it is an
  // empty text.
  std::lock_guard<std::mutex> g(gTokenMutex);
  return vor::Json{{g_lmr_string_token, tokenSlot()}};
}

bool KXPush::isClientInfoReady() { return gClientInfoReady; }

rt::Ref<rt::Object> KXPush::getClientInfo(KXMethod* method) {
  (void)method;
  return LMRPluginResult::resultWithJSON(getClientInfoJSObjcet());
}

void KXPush::getClientInfoAsync(KXMethod* method) {
  VOR_CHECK_MAIN_THREAD("push client information");
  std::string callbackId = callbackIdOf(method->getArgumentAtIndex(0));
  rt::Ref<rt::Object> server = getPushServer();
  rt::ClassInfo* expected = rt::getClass("KXPushServerAct");
  // The class is looked up by name at run time; an unregistered class is treated like a missing
  // server.
  if (!server || !expected || !rt::isKindOf(server.get(), expected)) {
    toErrorCallback(callbackId, -1, "no push platform");
    return;
  }
  static const rt::SEL registerSel = rt::sel("registerForRemoteNotificationTypes");
  // Registration is requested on each call, even when the information is already there, and before
  // readiness is tested.
  if (rt::respondsTo(server.get(), registerSel)) rt::send<void>(server.get(), registerSel);
  if (isClientInfoReady()) {
    toSucessCallback(callbackId, getClientInfoJSObjcet());
  } else {
    // There is one waiting slot; both ids are needed to answer later, since the reply goes to a
    // specific web view.
    getClinetInfoCbId_ = callbackId;
    getClinetInfoWebId_ = method->htmlID();
  }
}

void KXPush::onRevDeviceToken(rt::Object* token) {
  (void)token;
  // The argument is not used: the token is read back from the core, which must hold it by now.
  // Refreshing first puts the new token into the answer sent below.
  refreshToken();
  gClientInfoReady = true;
  handleClinetInfoReady();
}

void KXPush::onRegRemoteNotificationsError(rt::Object* error) {
  (void)error;
  // A failure also ends the wait: the page is answered with the token copy as it stands, empty if
  // none ever came.
  gClientInfoReady = true;
  handleClinetInfoReady();
}

void KXPush::handleClinetInfoReady() {
  // Tests readiness through the virtual method, so a subclass can hold the answer back until its
  // own conditions are met; the ids then stay for the next call.
  if (!isClientInfoReady() || getClinetInfoCbId_.empty() || getClinetInfoWebId_.empty()) return;
  std::string cb = std::move(getClinetInfoCbId_);
  std::string web = std::move(getClinetInfoWebId_);
  // A moved-from string has unspecified contents, so both are emptied explicitly. Doing it before
  // the callback means one request gets one answer, and a new request made meanwhile is not wiped.
  getClinetInfoCbId_.clear();
  getClinetInfoWebId_.clear();
  toSucessCallbackInWebview(cb, web, getClientInfoJSObjcet(), false);
}

// --- badge --------------------------------------------------------------------------

void KXPush::clear(KXMethod* method) {
  (void)method;
  rt::Ref<UIApplication> app = UIApplication::sharedApplication();
  // On iOS the change from a non-zero badge to zero also removes delivered notifications; raising
  // it first makes sure there is a change even when the badge already stood at 0.
  app->setApplicationIconBadgeNumber(1);
  app->setApplicationIconBadgeNumber(0);
}

std::string KXPush::appName() const {
  rt::Ref<LMRAppContext> app = appContext();
  if (!app) return "";
  const vor::Json& plist = app->infoPlist();
  if (plist.is_object()) {
    // A missing or non-text display name gives an empty string, as does a missing context.
    auto it = plist.find("CFBundleDisplayName");
    if (it != plist.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}
