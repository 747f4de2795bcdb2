#include "platform/notifications/UNUserNotificationCenter.h"

#include <memory>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadCheck.h"

RT_DEFINE(UNUserNotificationCenter, rt::Object)

rt::Ref<UNUserNotificationCenter> UNUserNotificationCenter::currentNotificationCenter() {
  static const rt::Ref<UNUserNotificationCenter> center = rt::make<UNUserNotificationCenter>();
  return center;
}

namespace {

// The center's own queue; it lives for the process.
vor::SerialQueue& centerQueue() {
  static vor::SerialQueue* const q = new vor::SerialQueue("UNUserNotificationCenter");
  return *q;
}

UNNotificationSettings decided(bool allow) {
  UNNotificationSetting each = allow ? UNNotificationSetting::Enabled : UNNotificationSetting::Disabled;
  return {allow ? UNAuthorizationStatus::Authorized : UNAuthorizationStatus::Denied, each, each, each};
}

}  // namespace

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

void UNUserNotificationCenter::requestAuthorizationWithOptions(int64_t options, std::function<void(bool)> completion) {
  std::unique_lock<std::mutex> g(mutex_);
  authorizationRequests_.push_back(options);
  if (settings_.authorizationStatus == UNAuthorizationStatus::NotDetermined) {
    waitingForPrompt_.push_back(std::move(completion));
    if (!promptAnswer_) return;
    bool allow = *promptAnswer_;
    g.unlock();
    settle(allow);
    return;
  }
  bool granted = settings_.authorizationStatus == UNAuthorizationStatus::Authorized ||
                 settings_.authorizationStatus == UNAuthorizationStatus::Provisional ||
                 settings_.authorizationStatus == UNAuthorizationStatus::Ephemeral;
  g.unlock();
  if (completion) centerQueue().async([completion, granted] { completion(granted); });
}

void UNUserNotificationCenter::settle(bool allow) {
  std::vector<std::function<void(bool)>> waiting;
  {
    std::lock_guard<std::mutex> g(mutex_);
    settings_ = decided(allow);
    waiting.swap(waitingForPrompt_);
  }
  for (auto& fn : waiting) {
    if (fn) centerQueue().async([fn, allow] { fn(allow); });
  }
}

bool UNUserNotificationCenter::answerPrompt(bool allow) {
  if (!isPromptOpen()) return false;
  settle(allow);
  return true;
}

bool UNUserNotificationCenter::isPromptOpen() const {
  std::lock_guard<std::mutex> g(mutex_);
  return !waitingForPrompt_.empty();
}

void UNUserNotificationCenter::setPromptAnswer(std::optional<bool> allow) {
  std::lock_guard<std::mutex> g(mutex_);
  promptAnswer_ = allow;
}

void UNUserNotificationCenter::getNotificationSettingsWithCompletionHandler(
    std::function<void(const UNNotificationSettings&)> completion) {
  if (!completion) return;
  rt::Ref<UNUserNotificationCenter> self(this);
  centerQueue().async([self, completion] { completion(self->settings()); });
}

UNNotificationSettings UNUserNotificationCenter::settings() const {
  std::lock_guard<std::mutex> g(mutex_);
  return settings_;
}

void UNUserNotificationCenter::setSettings(const UNNotificationSettings& settings) {
  std::lock_guard<std::mutex> g(mutex_);
  settings_ = settings;
}

std::vector<int64_t> UNUserNotificationCenter::authorizationRequestsForTesting() const {
  std::lock_guard<std::mutex> g(mutex_);
  return authorizationRequests_;
}

bool UNUserNotificationCenter::waitIdleForTesting() { return centerQueue().waitIdle(vor::seconds(10)); }

void UNUserNotificationCenter::addNotificationRequest(
    UNNotificationRequest* request, const std::function<void(const std::optional<std::string>&)>& completion) {
  VOR_CHECK_MAIN_THREAD("notification center");
  std::optional<std::string> error;
  if (!request || !request->content) {
    error = "the request has no content";
  } else if (request->triggerKind == UNNotificationTriggerKind::TimeInterval && !(request->timeInterval > 0)) {
    error = "time interval must be greater than 0";
  } else {
    std::erase_if(pending_, [&](const auto& r) { return r->identifier == request->identifier; });
    pending_.emplace_back(request);
  }
  if (completion) completion(error);
}

rt::Ref<UNNotificationRequest> UNUserNotificationCenter::takePendingRequest(const std::string& identifier) {
  VOR_CHECK_MAIN_THREAD("notification center");
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (identifier.empty() || (*it)->identifier == identifier) {
      rt::Ref<UNNotificationRequest> r = *it;
      pending_.erase(it);
      return r;
    }
  }
  return nullptr;
}

void UNUserNotificationCenter::scheduleLocalNotification(UILocalNotification* notification) {
  VOR_CHECK_MAIN_THREAD("notification center");
  if (notification) legacy_.emplace_back(notification);
}

void UNUserNotificationCenter::resetForTesting() {
  delegate_ = nullptr;
  legacy_.clear();
  pending_.clear();
  completionCalls_ = 0;
  (void)waitIdleForTesting();
  std::lock_guard<std::mutex> g(mutex_);
  settings_ = {};
  promptAnswer_ = true;
  waitingForPrompt_.clear();
  authorizationRequests_.clear();
}
