// How incoming remote and local notifications become page messages.
#include <cctype>

#include "core/base/KXPluginParamHelper.h"
#include "core/base/LMRKeys.h"
#include "core/base/QXJSON.h"
#include "core/data/QXLocalizable.h"
#include "core/app/LMRCore.h"
#include "platform/foundation/NSValueReaders.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/notifications/UNNotification.h"
#include "platform/ui/UIApplication.h"
#include "plugins/push/KXPush.h"
#include "runtime/Boxing.h"

namespace {

// The dictionary without its aps entry, or null when nothing else is left.
vor::Json withoutAps(const vor::Json& dict) {
  // Works on a copy, so the caller's dictionary keeps its aps entry. With aps and an id of 7 the
  // result holds just the id; with aps alone it is null rather than an empty object.
  vor::Json rest = dict;
  rest.erase(g_lmr_string_aps);
  return rest.empty() ? vor::Json() : rest;
}

// A missing key reads as null, which lets buildForceNotificationPayload write each of its keys
// whether or not the sender set it.
vor::Json valueOrNull(const vor::Json& dict, const char* key) {
  auto it = dict.find(key);
  return it == dict.end() ? vor::Json() : *it;
}

// The main bundle's localized text for `key`; empty when the table has none.
std::string localizedText(const std::string& key) {
  // The lookup is taken to have failed when it gives back the key itself, so a translation
  // identical to its key counts as missing too.
  std::string text = QXLocalizable::userLocalizedStringForKey(key);
  return text == key ? std::string() : text;
}

// Text goes in bare, without JSON quotes, null is written the way the platform's own formatting
// prints a nil object, and other values appear as JSON.
std::string argumentText(const vor::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "(null)";
  return qx_JSONFragment(value);
}

// A text raw message that is a JSON object becomes that object.
vor::Json dictionaryOfText(const vor::Json& raw) {
  // Text that parses to an array, a number or another non-object stays the text it was.
  if (!raw.is_string()) return raw;
  auto parsed = qx_JSONValue(raw.get<std::string>());
  return parsed && parsed->is_object() ? *parsed : raw;
}

}  // namespace

// --- remote road ----------------------------------------------------------------------

void KXPush::onRevRemoteNotification(const vor::Notification& note) {
  // The message counts as received while the application is not resigned, and as a click
  // otherwise.
  handleOfflineMsg_ = false;
  onRevRemoteNotification(rt::unbox(note.object.get()), !resigned());
}

// Common road for remote messages: handleRemoteNotification gets the message untouched, then it is
// packaged and offered to the page, and it is saved if the page did not take it.
void KXPush::onRevRemoteNotification(const vor::Json& rawIn, bool receive) {
  VOR_CHECK_MAIN_THREAD("push messages");
  handleRemoteNotification(rawIn);
  vor::Json raw = dictionaryOfText(rawIn);
  // A forced message that arrives is turned into a local notification and goes no further here: no
  // page event, nothing saved. When it is a click it passes this test and reaches the page below.
  if (receive && yonpush20ForceNotification(raw)) {
    forcePushToPathNotifaction(raw);
    return;
  }
  bool silent = false;
  // The packaging may find the message silent and reports that through the flag, which then
  // outweighs the type asked for here.
  vor::Json message = packageApsMessage2JSPushMessage(raw, receive ? g_lmr_string_receive : g_lmr_string_click, &silent);
  if (yonpush20(raw)) message = buildForceNotificationPayload(message, raw);
  // Nobody can have opened a silent message, so a click with silent set is still delivered and
  // saved as received.
  bool effectiveReceive = receive || silent;
  // Must come after buildForceNotificationPayload, which overwrites the type with whatever the
  // sender's dictionary holds, or null.
  message[g_lmr_string_type] = effectiveReceive ? g_lmr_string_receive : g_lmr_string_click;
  // The raw message is saved, not the packaged one, together with the corrected receive state.
  if (!doRevApnsWithDict(message)) saveRemoteMessage(raw, effectiveReceive);
}

// For payloads that already have the page's form: only the type is set, on a copy, and no
// packaging takes place. If delivery fails, the payload is saved as it came, without that type.
void KXPush::dispatchEventWithPayload(bool receive, const vor::Json& payload) {
  if (!payload.is_object()) return;
  vor::Json copy = payload;
  copy[g_lmr_string_type] = receive ? g_lmr_string_receive : g_lmr_string_click;
  if (!doRevApnsWithDict(copy)) saveRemoteMessage(payload, receive);
}

// This payload takes the whole remote road, including the forced notification and the packaging
// that dispatchEventWithPayload leaves out.
void KXPush::dispatchEventStandardPayload(bool receive, const vor::Json& payload) {
  onRevRemoteNotification(payload, receive);
}

// --- packaging ------------------------------------------------------------------------

vor::Json KXPush::packageApsMessage2JSPushMessage(const vor::Json& rawIn, const std::string& type, bool* silent) const {
  // Brings a message of any shape to one form with title, content, payload, aps and type all
  // present, using null or empty text where the source has nothing. The shapes are tried in order:
  // with an aps object, another object, text, anything else.
  const std::string name = appName();
  vor::Json raw = dictionaryOfText(rawIn);
  vor::Json m = vor::Json::object();
  if (raw.is_object() && raw.contains(g_lmr_string_aps) && raw[g_lmr_string_aps].is_object()) {
    const vor::Json& aps = raw[g_lmr_string_aps];
    auto alert = aps.find(g_lmr_string_alert);
    // Looks for the body key alone, whatever its value; a loc-key does not count as a body here.
    bool alertHasBody = alert != aps.end() && alert->is_object() && alert->contains(g_lmr_string_body);
    // The presence of content-available decides, not its value. With an alert body the message is
    // a visible one and goes on to the normal packaging.
    if (aps.contains("content-available") && !alertHasBody) {
      if (silent) *silent = true;
      m[g_lmr_string_payload] = withoutAps(raw);
      m[g_lmr_string_title] = name;
      m[g_lmr_string_content] = "";
      m[g_lmr_string_aps] = aps;
      // The requested type is ignored on this early return; the caller learns of it through
      // silent, which may be null when it does not care.
      m[g_lmr_string_type] = g_lmr_string_receive;
      return m;
    }
    vor::Json content = "";
    if (alert != aps.end() && alert->is_object()) {
      auto body = alert->find(g_lmr_string_body);
      auto locKey = alert->find("loc-key");
      // A literal body wins over a loc-key. An alert object with neither as text is handed over
      // whole, so content is then an object and not a string.
      if (body != alert->end() && body->is_string()) {
        content = *body;
      } else if (locKey != alert->end() && locKey->is_string()) {
        // A key missing from the table gives an empty format and therefore empty content, even
        // when arguments are present.
        std::string format = localizedText(locKey->get<std::string>());
        auto args = alert->find("loc-args");
        content = args != alert->end() && args->is_array() && !args->empty() ? stringWithFormat(format, *args) : format;
      } else {
        content = *alert;
      }
    } else if (alert != aps.end() && !alert->is_null()) {
      // The alert is passed on with its own JSON type, usually plain text.
      content = *alert;
    }
    // An explicit payload is preferred, and JSON object text in it is unpacked. Otherwise the
    // sender's own keys beside aps serve: aps plus an id of 7 gives a payload with that id, and a
    // numeric payload entry ends up inside such an object.
    vor::Json payload;
    auto p = raw.find(g_lmr_string_payload);
    if (p != raw.end() && p->is_object()) {
      payload = *p;
    } else if (p != raw.end() && p->is_string()) {
      payload = dictionaryOfText(*p);
    } else {
      payload = withoutAps(raw);
    }
    m[g_lmr_string_title] = name;
    m[g_lmr_string_content] = content;
    m[g_lmr_string_payload] = payload;
    m[g_lmr_string_aps] = aps;
  } else if (raw.is_object()) {
    // All three keys together mean the message already has the page's form; further keys are
    // dropped. Without them the whole dictionary becomes the payload and its JSON text the
    // content.
    if (raw.contains(g_lmr_string_title) && raw.contains(g_lmr_string_content) && raw.contains(g_lmr_string_payload)) {
      m[g_lmr_string_title] = raw[g_lmr_string_title];
      m[g_lmr_string_content] = raw[g_lmr_string_content];
      m[g_lmr_string_payload] = raw[g_lmr_string_payload];
    } else {
      m[g_lmr_string_title] = name;
      m[g_lmr_string_content] = qx_JSONFragment(raw);
      m[g_lmr_string_payload] = raw;
    }
    m[g_lmr_string_aps] = nullptr;
  } else if (raw.is_string()) {
    // Only text that is not a JSON object gets here, since dictionaryOfText has unpacked the rest.
    m[g_lmr_string_title] = name;
    m[g_lmr_string_content] = raw;
    m[g_lmr_string_payload] = raw;
    m[g_lmr_string_aps] = nullptr;
  } else {
    // Null, arrays, numbers and booleans give a blank message, without even the application's name
    // as title.
    m[g_lmr_string_title] = "";
    m[g_lmr_string_content] = "";
    m[g_lmr_string_payload] = nullptr;
    m[g_lmr_string_aps] = nullptr;
  }
  m[g_lmr_string_type] = type;
  return m;
}

// Fills a localized format from a JSON array, for example "%2$@ and %1$@" with a and b gives "b
// and a". Arguments are converted by their JSON type, so the conversion letter does not affect the
// output.
std::string KXPush::stringWithFormat(const std::string& format, const vor::Json& args) {
  std::string out;
  size_t next = 0;
  // An index beyond the array, or args that are no array, yields empty text, so a format may ask
  // for more than was sent.
  auto arg = [&](size_t index) { return args.is_array() && index < args.size() ? argumentText(args[index]) : ""; };
  for (size_t i = 0; i < format.size(); ++i) {
    // A percent sign at the very end has nothing to convert and is copied.
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // "%n$@": an explicit position, counted from 1.
    size_t j = i + 1;
    // Zero means no position was given. Growth stops at seven digits, so a long run of digits
    // cannot overflow.
    size_t position = 0;
    while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j]))) {
      // Past any argument count: the placeholder stays empty.
      if (position < 1000000) position = position * 10 + static_cast<size_t>(format[j] - '0');
      ++j;
    }
    // Digits count only when a dollar sign follows. Otherwise scanning returns to the character
    // after the percent sign, so "%5d" or "%0$@" finds no conversion letter there and is copied as
    // written.
    bool positional = position > 0 && j < format.size() && format[j] == '$';
    if (positional) ++j;
    else j = i + 1;
    if (j < format.size() && std::string_view("@disuf").find(format[j]) != std::string_view::npos) {
      // Explicit positions do not move the running index: "%@ %2$@ %@" with a and b gives "a b b".
      out += positional ? arg(position - 1) : arg(next++);
      // Leaves i on the conversion letter; the loop's own increment steps past it.
      i = j;
    } else {
      out += format[i];
    }
  }
  return out;
}

// Numbers, booleans, arrays and null give empty text, so a notification's title or body shows only
// text or an object's JSON.
std::string KXPush::formatObject(const vor::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) return qx_JSONFragment(value);
  return "";
}

// --- version 2 --------------------------------------------------------------------------

bool KXPush::yonpush20(const vor::Json& object) {
  // The version may come as text or as a number; any other type, or no version, means it is not
  // version 2.
  if (!object.is_object()) return false;
  auto v = object.find(g_lmr_string_yonpush_version);
  if (v == object.end()) return false;
  if (v->is_string()) return vor::ns::integerValue(v->get<std::string>()) == 2;
  if (v->is_number()) return vor::ns::integerValue(*v) == 2;
  return false;
}

bool KXPush::yonpush20ForceNotification(const vor::Json& object) {
  if (!object.is_object()) return false;
  std::string version = KXPluginParamHelper::getStringValueInDict(&object, g_lmr_string_yonpush_version, "");
  // Both conditions are needed, and a missing flag reads as false.
  return vor::ns::integerValue(version) == 2 &&
         KXPluginParamHelper::getBoolValueInDict(&object, "force_notification", false);
}

// The sender's values replace the packaged ones, even with null: a title filled from the
// application's name is lost if userInfo has none. Keys outside the list, such as a local
// message's subtitle, survive. Callers set the type afterwards.
vor::Json KXPush::buildForceNotificationPayload(const vor::Json& message, const vor::Json& userInfo) {
  vor::Json m = message.is_object() ? message : vor::Json::object();
  for (const char* key : {g_lmr_string_aps, g_lmr_string_content, g_lmr_string_type, g_lmr_string_title,
                          g_lmr_string_yonpush_version, "force_notification", "path", g_lmr_string_payload}) {
    m[key] = userInfo.is_object() ? valueOrNull(userInfo, key) : vor::Json();
  }
  return m;
}

void KXPush::forcePushToPathNotifaction(const vor::Json& message) {
  auto n = rt::make<UILocalNotification>();
  // A missing title or content leaves the text empty, and an object is shown as its JSON.
  n->alertTitle = message.contains(g_lmr_string_title) ? formatObject(message[g_lmr_string_title]) : "";
  n->alertBody = message.contains(g_lmr_string_content) ? formatObject(message[g_lmr_string_content]) : "";
  // The whole message travels along, so processLocalMessage can read version, path and payload
  // from it later.
  n->userInfo = message;
  UNUserNotificationCenter::currentNotificationCenter()->scheduleLocalNotification(n.get());
}

// --- notification center ----------------------------------------------------------------

void KXPush::userNotificationCenterWillPresentNotification(UNUserNotificationCenter*, UNNotification* notification,
                                                           const std::function<void(int64_t)>& completion) {
  // Remote messages go to the page instead of the screen, so the system is told to present
  // nothing. Other notifications are presented in full and the page is not told here.
  UNNotificationRequest* request = notification ? notification->request.get() : nullptr;
  if (request && request->triggerKind == UNNotificationTriggerKind::Push) {
    onRevRemoteNotification(request->content ? request->content->userInfo : vor::Json(), true);
    completion(UNNotificationPresentationOptionNone);
  } else {
    completion(UNNotificationPresentationOptionBadge | UNNotificationPresentationOptionSound |
               UNNotificationPresentationOptionAlert);
  }
}

void KXPush::userNotificationCenterDidReceiveNotificationResponse(UNUserNotificationCenter*,
                                                                  UNNotificationResponse* response,
                                                                  const std::function<void()>& completion) {
  rt::Ref<UIApplication> app = UIApplication::sharedApplication();
  rt::Ref<LMRCore> core = LMRCore::Instance();
  // Happens before the message is handled, and only if the application was not active when the
  // user responded.
  if (app->applicationState() != UIApplicationStateActive && core) core->cmd()->setPush(false);
  UNNotificationRequest* request =
      response && response->notification ? response->notification->request.get() : nullptr;
  // A response is always treated as a click; the trigger tells whether the remote or the local
  // road takes it.
  if (request && request->triggerKind == UNNotificationTriggerKind::Push) {
    onRevRemoteNotification(request->content ? request->content->userInfo : vor::Json(), false);
  } else if (request && request->content) {
    onRevLocationNotification(request->content.get(), false);
  }
  // Called once on every path, after the message is handled, even when the response carries no
  // request.
  completion();
}

// --- local road -------------------------------------------------------------------------

void KXPush::onRevLocationNotification(const vor::Notification& note) {
  onRevLocationNotification(note.object.get(), !resigned());
}

void KXPush::onRevLocationNotification(rt::Object* notification, bool receive) {
  VOR_CHECK_MAIN_THREAD("push messages");
  // canRespondAction wants to know about a click, hence the negation. For advertising
  // notifications it does its work and returns false, so they are neither delivered nor saved.
  if (!notification || !canRespondAction(notification, !receive)) return;
  // False means no listener of this type was found, and the notification is kept instead.
  if (!processLocalMessage(notification, receive ? g_lmr_string_receive : g_lmr_string_click)) {
    saveLocalMessage(notification, receive);
  }
}

namespace {

// A local notification of either form, read alike.
struct LocalView {
  // Title and subtitle are filled only when this is true; for the legacy form processLocalMessage
  // uses the application's name as title.
  bool isContent = false;
  std::string title;
  std::string subtitle;
  std::string body;
  std::string category;
  vor::Json userInfo;
};

LocalView viewOf(rt::Object* object) {
  LocalView v;
  if (auto* c = rt::cast<UNNotificationContent>(object)) {
    v.isContent = true;
    v.title = c->title;
    v.subtitle = c->subtitle;
    v.body = c->body;
    v.category = c->categoryIdentifier;
    v.userInfo = c->userInfo;
    return v;
  }
  rt::Ref<UILocalNotification> legacy(rt::cast<UILocalNotification>(object));
  // Anything else is read as the legacy notification's JSON form.
  if (!legacy) legacy = UILocalNotification::fromJson(rt::unbox(object));
  v.body = legacy->alertBody;
  v.category = legacy->category;
  v.userInfo = legacy->userInfo;
  return v;
}

// Null stands for both a userInfo that is no object and one without a payload.
vor::Json payloadOf(const vor::Json& userInfo) {
  return userInfo.is_object() && userInfo.contains(g_lmr_string_payload) ? userInfo[g_lmr_string_payload] : vor::Json();
}

}  // namespace

bool KXPush::canRespondAction(rt::Object* notification, bool isClick) {
  LocalView v = viewOf(notification);
  // Only the core's own advertising notifications (their category) start its
  // advertising handling, and only when the user opens one.
  if (v.category != g_lmr_string_adpushaction) return true;
  // The post goes out on each click, while startAdvertisingActionsOnce limits the actions itself.
  if (isClick) {
    vor::NotificationCenter::defaultCenter().post(LMRCoreAppDidClickADNotificationKey,
                                                  rt::box(payloadOf(v.userInfo)).get());
    startAdvertisingActionsOnce(payloadOf(v.userInfo));
  }
  return false;
}

bool KXPush::processLocalMessage(rt::Object* notification, const std::string& type) {
  LocalView v = viewOf(notification);
  // Reports the notification as handled whatever the type, so a caller does not save it; only a
  // click runs the actions.
  if (v.category == g_lmr_string_adpushaction) {
    if (type == g_lmr_string_click) procressPushActions(payloadOf(v.userInfo));
    return true;
  }
  vor::Json m = vor::Json::object();
  m[g_lmr_string_title] = v.isContent ? v.title : appName();
  m[g_lmr_string_content] = v.body;
  m[g_lmr_string_payload] = payloadOf(v.userInfo);
  m[g_lmr_string_aps] = nullptr;
  if (v.isContent) m["subtitle"] = v.subtitle;
  if (yonpush20(v.userInfo)) {
    m = buildForceNotificationPayload(m, v.userInfo);
    // Set after the builder, which has just overwritten the type from userInfo.
    m[g_lmr_string_type] = type;
  } else if (v.userInfo.is_object() && v.userInfo.contains("path") && v.userInfo["path"].is_string()) {
    // The page's own message ("createMessage") with the path it was made with.
    m["path"] = v.userInfo["path"];
    m["force_notification"] = KXPluginParamHelper::getBoolValueInDict(&v.userInfo, "force_notification", false);
  }
  bool any = false;
  // Iterates over a copy, so a listener added or removed while a page callback runs cannot disturb
  // the loop.
  const std::vector<Listener> listeners = listeners_;
  for (const Listener& l : listeners) {
    // Only listeners of the same type count; if there is none the result is false and the caller
    // saves the message.
    if (l.type != type) continue;
    any = true;
    tiggerJSInFrameId(l.frameId, l.callbackId, l.type, m);
  }
  return any;
}
