// What the notification center shows and hands its delegate: content, a request (with
// the kind of trigger that made it), the delivered notification and the user's
// response; and the legacy local notification, which the application schedules itself.
//
// Plain values: build them on any thread, hand them to one thread at a time.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/Class.h"
#include "runtime/Json.h"
#include "runtime/Ref.h"

// An image shown with a notification: a local file the system copies when the request
// is added.
struct UNNotificationAttachment {
  std::string identifier;
  std::string url;  // "file://" and an absolute path
  // Nothing when the address is not a file URL or names no readable regular file.
  static std::optional<UNNotificationAttachment> attachmentWithIdentifier(std::string identifier, std::string url);
};

class UNNotificationContent : public rt::Object {
  RT_DECLARE(UNNotificationContent)

  UNNotificationContent() = default;

  std::string title;
  std::string subtitle;
  std::string body;
  std::string categoryIdentifier;
  vor::Json userInfo = vor::Json::object();
  bool sound = false;  // the default sound, or none
  std::vector<UNNotificationAttachment> attachments;
};

enum class UNNotificationTriggerKind {
  Push,          // a remote notification from the push service
  TimeInterval,  // a local notification after some seconds
};

class UNNotificationRequest : public rt::Object {
  RT_DECLARE(UNNotificationRequest)

  UNNotificationRequest() = default;
  UNNotificationRequest(std::string identifier, rt::Ref<UNNotificationContent> content, UNNotificationTriggerKind kind,
                        double timeInterval = 0)
      : identifier(std::move(identifier)), content(std::move(content)), triggerKind(kind), timeInterval(timeInterval) {}

  std::string identifier;
  rt::Ref<UNNotificationContent> content;
  UNNotificationTriggerKind triggerKind = UNNotificationTriggerKind::TimeInterval;
  double timeInterval = 0;  // seconds, for a time-interval trigger
};

class UNNotification : public rt::Object {
  RT_DECLARE(UNNotification)

  UNNotification() = default;
  explicit UNNotification(rt::Ref<UNNotificationRequest> request) : request(std::move(request)) {}

  rt::Ref<UNNotificationRequest> request;
};

// Launch-option keys: the remote notification's user info, the local notification's JSON form.
inline constexpr const char* UIApplicationLaunchOptionsRemoteNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";
inline constexpr const char* UIApplicationLaunchOptionsLocalNotificationKey = "UIApplicationLaunchOptionsLocalNotificationKey";

inline constexpr const char* UNNotificationDefaultActionIdentifier = "UNNotificationDefaultActionIdentifier";

class UNNotificationResponse : public rt::Object {
  RT_DECLARE(UNNotificationResponse)

  UNNotificationResponse() = default;
  explicit UNNotificationResponse(rt::Ref<UNNotification> notification)
      : notification(std::move(notification)) {}

  rt::Ref<UNNotification> notification;
  std::string actionIdentifier = UNNotificationDefaultActionIdentifier;
};

// The legacy local notification (the application schedules it; it has no request).
class UILocalNotification : public rt::Object {
  RT_DECLARE(UILocalNotification)

  UILocalNotification() = default;
  // From its JSON form {"title", "body", "category", "userInfo"} (how the simulated
  // system and launch options carry it); fields of another type are left out.
  static rt::Ref<UILocalNotification> fromJson(const vor::Json& json);

  std::string alertTitle;
  std::string alertBody;
  std::string category;
  vor::Json userInfo;  // null when none
  double fireDate = 0;  // seconds since 1970; 0: at once
};
