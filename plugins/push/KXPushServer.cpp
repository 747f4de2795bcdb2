#include "plugins/push/KXPushServer.h"

#include "core/base/LMRKeys.h"
#include "core/engine/LMRCore.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIApplication.h"
#include "plugins/push/KXPush.h"

RT_DEFINE(KXPushServer, H5Service, [](auto& b) {
  b.template method<&KXPushServer::registerForRemoteNotificationTypes>("registerForRemoteNotificationTypes")
      .template method<&KXPushServer::enableRevAps>("enableRevAps")
      .template method<&KXPushServer::disableRevAps>("disableRevAps");
})

namespace {

// Badge, sound, alert and car play.
constexpr int64_t kAuthorizationOptions = 15;

template <typename T, typename F>
void eachDelegate(H5MultiDelegate* list, F&& fn) {
  if (!list) return;
  for (const rt::Ref<rt::Object>& d : list->delegates()) {
    if (auto* t = dynamic_cast<T*>(d.get())) fn(t);
  }
}

}  // namespace

KXPushServer::~KXPushServer() { disableRevAps(); }

void KXPushServer::onCreate() {
  VOR_CHECK_MAIN_THREAD("push server");
  enableRevAps();
  rt::Ref<LMRCore> core = LMRCore::Instance();
  if (!core || !core->settings()->isDelayRegisterPush()) registerForRemoteNotificationTypes();
}

void KXPushServer::onDestroy() {
  disableRevAps();
  for (const auto& d : multiDelegate_->delegates()) multiDelegate_->removeDelegate(d.get());
}

void KXPushServer::registerForRemoteNotificationTypes() {
  VOR_CHECK_MAIN_THREAD("push server");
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
  pushErrorInfo_ = note.object;
  onRegRemoteNotificationsError(pushErrorInfo_.get());
  eachDelegate<KXPush>(multiDelegate_.get(), [&](KXPush* p) { p->onRegRemoteNotificationsError(pushErrorInfo_.get()); });
}

void KXPushServer::userNotificationCenterWillPresentNotification(UNUserNotificationCenter* center,
                                                                 UNNotification* notification,
                                                                 const std::function<void(int64_t)>& completion) {
  bool any = false;
  eachDelegate<UNUserNotificationCenterDelegate>(multiDelegate_.get(), [&](UNUserNotificationCenterDelegate* d) {
    any = true;
    d->userNotificationCenterWillPresentNotification(center, notification, completion);
  });
  if (!any) completion(UNNotificationPresentationOptionNone);
}

void KXPushServer::userNotificationCenterDidReceiveNotificationResponse(UNUserNotificationCenter* center,
                                                                        UNNotificationResponse* response,
                                                                        const std::function<void()>& completion) {
  rt::Ref<LMRCore> core = LMRCore::Instance();
  if (core && UIApplication::sharedApplication()->applicationState() != UIApplicationStateActive) {
    core->cmd()->setPush(false);
  }
  bool any = false;
  eachDelegate<UNUserNotificationCenterDelegate>(multiDelegate_.get(), [&](UNUserNotificationCenterDelegate* d) {
    any = true;
    d->userNotificationCenterDidReceiveNotificationResponse(center, response, completion);
  });
  if (!any) completion();
}
