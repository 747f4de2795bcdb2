#include "platform/notifications/UNUserNotificationCenter.h"

#include <memory>

#include "platform/foundation/ThreadCheck.h"

RT_DEFINE(UNUserNotificationCenter, rt::Object)

rt::Ref<UNUserNotificationCenter> UNUserNotificationCenter::currentNotificationCenter() {
  static const rt::Ref<UNUserNotificationCenter> center = rt::make<UNUserNotificationCenter>();
  return center;
}

UNUserNotificationCenterDelegate* UNUserNotificationCenter::callee() const {
  rt::Ref<rt::Object> d = delegate_.lock();
  return d ? dynamic_cast<UNUserNotificationCenterDelegate*>(d.get()) : nullptr;
}

std::optional<int64_t> UNUserNotificationCenter::present(UNNotificationRequest* request) {
  VOR_CHECK_MAIN_THREAD("notification center");
  auto shown = std::make_shared<std::optional<int64_t>>();
  rt::Ref<rt::Object> keep = delegate_.lock();
  UNUserNotificationCenterDelegate* d = callee();
  if (!d) return UNNotificationPresentationOptionNone;
  auto notification = rt::make<UNNotification>(rt::Ref<UNNotificationRequest>(request));
  rt::Ref<UNUserNotificationCenter> self(this);
  d->userNotificationCenterWillPresentNotification(this, notification.get(), [self, shown](int64_t options) {
    ++self->completionCalls_;
    if (!*shown) *shown = options;
  });
  return *shown;
}

bool UNUserNotificationCenter::respond(UNNotificationRequest* request) {
  VOR_CHECK_MAIN_THREAD("notification center");
  auto done = std::make_shared<bool>(false);
  rt::Ref<rt::Object> keep = delegate_.lock();
  UNUserNotificationCenterDelegate* d = callee();
  if (!d) return true;
  auto response = rt::make<UNNotificationResponse>(rt::make<UNNotification>(rt::Ref<UNNotificationRequest>(request)));
  rt::Ref<UNUserNotificationCenter> self(this);
  d->userNotificationCenterDidReceiveNotificationResponse(this, response.get(), [self, done] {
    ++self->completionCalls_;
    *done = true;
  });
  return *done;
}

void UNUserNotificationCenter::scheduleLocalNotification(UILocalNotification* notification) {
  VOR_CHECK_MAIN_THREAD("notification center");
  if (notification) legacy_.emplace_back(notification);
}

void UNUserNotificationCenter::resetForTesting() {
  delegate_ = nullptr;
  legacy_.clear();
  completionCalls_ = 0;
}
