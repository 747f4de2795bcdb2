// The simulated world's push events on the page channel:
//   {"world": "push", "userInfo": {...}}              a remote notification arrives
//   {"world": "push", "userInfo": {...}, "tap": true}  the user opens it
// With a notification-center delegate, an arriving notification is offered to it while
// the application is active (will-present) and an opened one reaches it as a response;
// otherwise both take the application's remote-notification road (system event 7). An
// opened notification brings the application forward: it is inactive while the
// notification is handled, then active.
//
// The push service and the notification center's schedule:
//   {"world": "push", "clientId": "..."}                     the service registers this installation
//   {"world": "push", "passThrough": "...", "offline": false} a pass-through message (text)
//   {"world": "push", "serviceError": "..."}                  the service's client reports an error
//   {"world": "push", "deliver": "QXPushID2321"}             a scheduled local notification fires now
//                                                              ("" for the first pending one)
//   {"world": "push", "deliver": "QXPushID2321", "tap": true} the user opens it (shown or not yet fired)
// A local notification also fires on its own once its delay has passed. Fired, it is
// offered to the center's delegate while the application is active (it decides how it
// is shown); opened ("tap"), it is the delegate's response.
//
// What the system shows the user comes out as a notice:
//   {"notice": "notification", "identifier": "QXPushID2321", "title", "subtitle", "body"}
//
// The notification permission's prompt (device.json "notifications": {"prompt": "none"}
// leaves it open):
//   {"world": "push", "prompt": "allow"}                      the user answers it ("deny");
//                                                              the line waits for it
#include "core/base/LMRSysEvent.h"
#include "core/channel/LMRPageChannel.h"
#include "core/app/LMRAppContext.h"
#include "core/app/LMRCore.h"
#include "packages/push/YonPushClient.h"
#include "platform/notifications/UNUserNotificationCenter.h"
#include "platform/ui/UIApplication.h"
#include "runtime/Boxing.h"

namespace {

std::optional<std::string> text(const vor::Json& line, const char* key, std::string& out) {
  auto it = line.find(key);
  if (!it->is_string()) return std::string("\"") + key + "\" must be text";
  out = it->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> service(const vor::Json& line) {
  auto& client = YonPushClient::shared();
  const char* notStarted = "the push service's client is not started (no push server)";
  std::string value;
  if (line.contains("clientId")) {
    if (auto e = text(line, "clientId", value)) return e;
    if (value.empty()) return "\"clientId\" must not be empty";
    if (!client.registerClient(value)) return notStarted;
  } else if (line.contains("passThrough")) {
    if (auto e = text(line, "passThrough", value)) return e;
    auto offline = line.find("offline");
    if (offline != line.end() && !offline->is_boolean()) return "\"offline\" must be true or false";
    bool off = offline != line.end() && offline->get<bool>();
    if (!client.emitPassThrough(value, "task", "message", off, "")) return notStarted;
  } else {
    if (auto e = text(line, "serviceError", value)) return e;
    if (!client.fail(value)) return notStarted;
  }
  return std::nullopt;
}

std::optional<std::string> deliver(const vor::Json& line) {
  std::string id;
  if (auto e = text(line, "deliver", id)) return e;
  auto tapValue = line.find("tap");
  if (tapValue != line.end() && !tapValue->is_boolean()) return "\"tap\" must be true or false";
  rt::Ref<UNUserNotificationCenter> center = UNUserNotificationCenter::currentNotificationCenter();
  const std::string named = id.empty() ? "" : " \"" + id + "\"";
  if (tapValue == line.end() || !tapValue->get<bool>()) {
    if (!center->fireRequest(id)) return "no local notification" + named + " is scheduled";
    return std::nullopt;
  }
  // The user opens one the system shows, or one whose time has not come yet.
  rt::Ref<UNNotificationRequest> request = center->takeDeliveredRequest(id);
  if (!request) request = center->takePendingRequest(id);
  if (!request) return "no local notification" + named + " is scheduled or shown";
  rt::Ref<UIApplication> app = UIApplication::sharedApplication();
  app->transitionToState(UIApplicationStateInactive);
  (void)center->respond(request.get());
  app->transitionToState(UIApplicationStateActive);
  return std::nullopt;
}

constexpr char kNoPrompt[] = "no notification prompt is open";

std::optional<std::string> prompt(const vor::Json& line) {
  std::string answer;
  if (auto e = text(line, "prompt", answer)) return e;
  if (answer != "allow" && answer != "deny") return "\"prompt\" must be allow or deny";
  if (!UNUserNotificationCenter::currentNotificationCenter()->answerPrompt(answer == "allow")) return std::string(kNoPrompt);
  return std::nullopt;
}

std::optional<std::string> push(const vor::Json& line) {
  if (line.contains("prompt")) return prompt(line);
  if (line.contains("clientId") || line.contains("passThrough") || line.contains("serviceError")) return service(line);
  if (line.contains("deliver")) return deliver(line);
  auto info = line.find("userInfo");
  if (info == line.end() || !info->is_object()) return "a push needs a JSON object \"userInfo\"";
  auto tapValue = line.find("tap");
  if (tapValue != line.end() && !tapValue->is_boolean()) return "\"tap\" must be true or false";
  bool tap = tapValue != line.end() && tapValue->get<bool>();

  auto content = rt::make<UNNotificationContent>();
  content->userInfo = *info;
  auto request = rt::make<UNNotificationRequest>("push", content, UNNotificationTriggerKind::Push);
  rt::Ref<UNUserNotificationCenter> center = UNUserNotificationCenter::currentNotificationCenter();
  rt::Ref<UIApplication> app = UIApplication::sharedApplication();
  bool hasDelegate = dynamic_cast<UNUserNotificationCenterDelegate*>(center->delegate().get()) != nullptr;
  if (!tap) {
    if (hasDelegate && app->applicationState() == UIApplicationStateActive) {
      (void)center->present(request.get());
    } else {
      LMRCore::handleSysEvent(LMRSysEventRemoteNotification, rt::box(*info).get());
    }
    return std::nullopt;
  }
  app->transitionToState(UIApplicationStateInactive);
  if (hasDelegate) {
    (void)center->respond(request.get());
  } else {
    LMRCore::handleSysEvent(LMRSysEventRemoteNotification, rt::box(*info).get());
  }
  app->transitionToState(UIApplicationStateActive);
  return std::nullopt;
}

void shown(const UNNotificationRequest& request) {
  rt::Ref<LMRAppContext> app = LMRAppContext::active();
  if (!app || !request.content) return;
  const UNNotificationContent& c = *request.content;
  app->pageSink()->notice({{"notice", "notification"},
                           {"identifier", request.identifier},
                           {"title", c.title},
                           {"subtitle", c.subtitle},
                           {"body", c.body}});
}

const bool registered = [] {
  auto waits = LMRPageChannel::waitsFor(
      [] { return UNUserNotificationCenter::currentNotificationCenter()->isPromptOpen(); }, prompt, kNoPrompt,
      "the notification prompt");
  LMRPageChannel::registerWorldEvent("push", push, [waits](const vor::Json& line) -> std::optional<std::string> {
    if (!line.contains("prompt")) return std::nullopt;
    return waits(line);
  });
  UNUserNotificationCenter::setShownHandler(shown);
  return true;
}();

}  // namespace
