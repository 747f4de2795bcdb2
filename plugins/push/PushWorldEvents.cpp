// The simulated world's push events on the page channel:
//   {"world": "push", "userInfo": {...}}              a remote notification arrives
//   {"world": "push", "userInfo": {...}, "tap": true}  the user opens it
// With a notification-center delegate, an arriving notification is offered to it while
// the application is active (will-present) and an opened one reaches it as a response;
// otherwise both take the application's remote-notification road (system event 7). An
// opened notification brings the application forward: it is inactive while the
// notification is handled, then active.
#include "core/base/LMRSysEvent.h"
#include "core/channel/LMRPageChannel.h"
#include "core/engine/LMRCore.h"
#include "platform/notifications/UNUserNotificationCenter.h"
#include "platform/ui/UIApplication.h"
#include "runtime/Boxing.h"

namespace {

std::optional<std::string> push(const vor::Json& line) {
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

const bool registered = [] {
  LMRPageChannel::registerWorldEvent("push", push);
  return true;
}();

}  // namespace
