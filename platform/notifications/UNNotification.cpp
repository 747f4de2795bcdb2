/*
 * Builds notification values from outside input: a local notification from JSON, where a missing
 * or mistyped field keeps its default, and an attachment from a file address, which is refused
 * unless a regular file is there.
 */
#include "platform/notifications/UNNotification.h"

#include <filesystem>

RT_DEFINE(UNNotificationContent, rt::Object)
RT_DEFINE(UNNotificationRequest, rt::Object)
RT_DEFINE(UNNotification, rt::Object)
RT_DEFINE(UNNotificationResponse, rt::Object)
RT_DEFINE(UILocalNotification, rt::Object)

rt::Ref<UILocalNotification> UILocalNotification::fromJson(const vor::Json& json) {
  auto n = rt::make<UILocalNotification>();
  if (!json.is_object()) return n;
  auto text = [&](const char* key, std::string& out) {
    auto it = json.find(key);
    if (it != json.end() && it->is_string()) out = it->get<std::string>();
  };
  text("title", n->alertTitle);
  text("body", n->alertBody);
  text("category", n->category);
  if (auto it = json.find("userInfo"); it != json.end() && it->is_object()) n->userInfo = *it;
  return n;
}

std::optional<UNNotificationAttachment> UNNotificationAttachment::attachmentWithIdentifier(std::string identifier,
                                                                                         std::string url) {
  const std::string scheme = "file://";
  if (url.rfind(scheme, 0) != 0) return std::nullopt;
  std::error_code ec;
  // With the error_code overload a failed lookup reads as false instead of throwing.
  if (!std::filesystem::is_regular_file(url.substr(scheme.size()), ec)) return std::nullopt;
  return UNNotificationAttachment{std::move(identifier), std::move(url)};
}
