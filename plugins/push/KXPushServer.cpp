/*
 * Connects the system's push events to the push plugins on a shared delegate list. Registration
 * makes this object the notification center's delegate and asks for a device token. Two groups of
 * observers feed it: one carries tokens and registration errors and can be switched on and off,
 * the other runs from creation to destruction and holds messages while no plugin is there. The
 * center's own callbacks take a third road, straight to the delegates. The observers capture a raw
 * pointer to the server, so both groups must be removed before it goes.
 */
#include "plugins/push/KXPushServer.h"

#include "core/base/LMRKeys.h"
#include "core/app/LMRCore.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIApplication.h"
#include "runtime/Boxing.h"
#include "plugins/push/KXPush.h"

RT_DEFINE(KXPushServer, H5Service, [](auto& b) {
  b.template method<&KXPushServer::registerForRemoteNotificationTypes>("registerForRemoteNotificationTypes")
      .template method<&KXPushServer::enableRevAps>("enableRevAps")
      .template method<&KXPushServer::disableRevAps>("disableRevAps");
})

namespace {

// Badge, sound, alert and car play.
constexpr int64_t kAuthorizationOptions = 15;

// Delegates that are not a T are skipped, so one list can serve several interfaces: KXPush for
// tokens and errors, the center's delegate type for its callbacks. A null list calls nothing.
template <typename T, typename F>
void eachDelegate(H5MultiDelegate* list, F&& fn) {
  if (!list) return;
  for (const rt::Ref<rt::Object>& d : list->delegates()) {
    if (auto* t = dynamic_cast<T*>(d.get())) fn(t);
  }
}

}  // namespace

KXPushServer::~KXPushServer() {
  // After onDestroy both token lists are empty and this does nothing; it matters for a server
  // released without that call.
  disableRevAps();
  for (auto token : unheardObservers_) vor::NotificationCenter::defaultCenter().removeObserver(token);
}

void KXPushServer::onCreate() {
  VOR_CHECK_MAIN_THREAD("push server");
  // Observing starts before the registration at the end of this method, so that a quick token or
  // error already finds its handler.
  enableRevAps();
  // The core's notifications reach the plugins themselves; only while there is none
  // does the server keep what they would have heard.
  auto& nc = vor::NotificationCenter::defaultCenter();
  // Any state but active, inactive included, marks the message as opened rather than received.
  auto received = [] { return UIApplication::sharedApplication()->applicationState() == UIApplicationStateActive; };
  unheardObservers_.push_back(nc.addObserver(this, LMRCoreAppDidRevApnsKey, nullptr, [this, received](const vor::Notification& n) {
    vor::Json raw = rt::unbox(n.object.get());
    if (!hasPushPlugin() && !raw.is_null()) holdUnheard({std::move(raw), nullptr, received()});
  }));
  unheardObservers_.push_back(
      nc.addObserver(this, LMRCoreAppDidRevLocalNotificationKey, nullptr, [this, received](const vor::Notification& n) {
        if (!hasPushPlugin() && n.object) holdUnheard({nullptr, n.object, received()});
      }));
  rt::Ref<LMRCore> core = LMRCore::Instance();
  if (!core || !core->settings()->isDelayRegisterPush()) registerForRemoteNotificationTypes();
}

void KXPushServer::onDestroy() {
  disableRevAps();
  for (auto token : unheardObservers_) vor::NotificationCenter::defaultCenter().removeObserver(token);
  unheardObservers_.clear();
  unheard_.clear();
  for (const auto& d : multiDelegate_->delegates()) multiDelegate_->removeDelegate(d.get());
}

void KXPushServer::registerForRemoteNotificationTypes() {
  VOR_CHECK_MAIN_THREAD("push server");
  // The flag records that the request was sent, not that it succeeded: a registration error leaves
  // it set, and later calls ask for nothing.
  if (registered_) return;
  rt::Ref<UNUserNotificationCenter> center = UNUserNotificationCenter::currentNotificationCenter();
  center->setDelegate(this);
  // The cached states are read again once the user has answered the prompt, so they do
  // not stay "not determined" for the whole first run.
  center->requestAuthorizationWithOptions(kAuthorizationOptions, [](bool) { KXPush::refreshPushAuthored(); });
  KXPush::refreshPushAuthored();
  UIApplication::sharedApplication()->registerForRemoteNotifications();
  registered_ = true;
}

void KXPushServer::enableRevAps() {
  // A filled list means the observers are already in place; adding them again would handle each
  // token and error twice.
  if (!observers_.empty()) return;
  auto& nc = vor::NotificationCenter::defaultCenter();
  observers_.push_back(nc.addObserver(this, LMRCoreRevDeviceToken, nullptr,
                                      [this](const vor::Notification& n) { handleRevDeviceToken(n); }));
  observers_.push_back(nc.addObserver(this, LMRCoreRegRemoteNotificationsError, nullptr,
                                      [this](const vor::Notification& n) { handleRegRemoteNotificationsError(n); }));
}

void KXPushServer::disableRevAps() {
  for (auto token : observers_) vor::NotificationCenter::defaultCenter().removeObserver(token);
  observers_.clear();
}

void KXPushServer::handleRevDeviceToken(const vor::Notification& note) {
  rt::Ref<rt::Object> token = note.object;
  eachDelegate<KXPush>(multiDelegate_.get(), [&](KXPush* p) { p->onRevDeviceToken(token.get()); });
  onRevDeviceToken(token.get());
}

void KXPushServer::handleRegRemoteNotificationsError(const vor::Notification& note) {
  // Stored before the handlers run, so a handler that asks for pushErrorInfo() gets this error. A
  // later token does not clear it.
  pushErrorInfo_ = note.object;
  onRegRemoteNotificationsError(pushErrorInfo_.get());
  eachDelegate<KXPush>(multiDelegate_.get(), [&](KXPush* p) { p->onRegRemoteNotificationsError(pushErrorInfo_.get()); });
}

bool KXPushServer::hasPushPlugin() const {
  bool any = false;
  eachDelegate<KXPush>(multiDelegate_.get(), [&](KXPush*) { any = true; });
  return any;
}

void KXPushServer::holdUnheard(UnheardMessage message) {
  VOR_CHECK_MAIN_THREAD("push server");
  // Making room first keeps the size at the limit: with 256 messages waiting, the 257th pushes out
  // the first and 256 remain.
  if (unheard_.size() >= kMaxUnheardMessages) unheard_.erase(unheard_.begin());
  unheard_.push_back(std::move(message));
}

namespace {

UNNotificationRequest* requestOf(UNNotification* notification) {
  return notification ? notification->request.get() : nullptr;
}

}  // namespace

void KXPushServer::userNotificationCenterWillPresentNotification(UNUserNotificationCenter* center,
                                                                 UNNotification* notification,
                                                                 const std::function<void(int64_t)>& completion) {
  bool any = false;
  eachDelegate<UNUserNotificationCenterDelegate>(multiDelegate_.get(), [&](UNUserNotificationCenterDelegate* d) {
    any = true;
    d->userNotificationCenterWillPresentNotification(center, notification, completion);
  });
  // The delegates were given the completion and answer for it; the server must neither complete
  // nor hold the message as well.
  if (any) return;
  // A remote one would have been a page's message; a local one is only shown.
  UNNotificationRequest* request = requestOf(notification);
  if (request && request->triggerKind == UNNotificationTriggerKind::Push && request->content) {
    holdUnheard({request->content->userInfo, nullptr, true});
  }
  completion(UNNotificationPresentationOptionNone);
}

void KXPushServer::userNotificationCenterDidReceiveNotificationResponse(UNUserNotificationCenter* center,
                                                                        UNNotificationResponse* response,
                                                                        const std::function<void()>& completion) {
  rt::Ref<LMRCore> core = LMRCore::Instance();
  // Runs before the delegates are told, so they already see the core's push flag cleared. A
  // response that comes while the application is active leaves the flag alone.
  if (core && UIApplication::sharedApplication()->applicationState() != UIApplicationStateActive) {
    core->cmd()->setPush(false);
  }
  bool any = false;
  eachDelegate<UNUserNotificationCenterDelegate>(multiDelegate_.get(), [&](UNUserNotificationCenterDelegate* d) {
    any = true;
    d->userNotificationCenterDidReceiveNotificationResponse(center, response, completion);
  });
  if (any) return;
  UNNotificationRequest* request = requestOf(response ? response->notification.get() : nullptr);
  if (request && request->content) {
    // The trigger decides the form: a push is kept as its raw user info, anything else as the
    // content object. Both count as opened, since they come from a response.
    if (request->triggerKind == UNNotificationTriggerKind::Push) {
      holdUnheard({request->content->userInfo, nullptr, false});
    } else {
      holdUnheard({nullptr, request->content, false});
    }
  }
  completion();
}
