/*
 * Moves notification requests from a pending list to a delivered one and runs the permission
 * prompt of a simulated system. A request enters through addNotificationRequest and stays pending
 * until it is fired, taken or replaced; once fired it is offered to the delegate or reported
 * straight to the shown handler. The lists, triggers and delegate belong to the main thread and
 * have no lock, while mutex_ guards the settings, the prompt answer and the waiting completions.
 * Permission completions are posted to one process-wide queue after mutex_ is released, so they
 * can call back into the center.
 */
#include "platform/notifications/UNUserNotificationCenter.h"

#include <algorithm>
#include <memory>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/ThreadCheck.h"
#include "platform/ui/UIApplication.h"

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

UNUserNotificationCenter::ShownHandler& shownHandler() {
  static UNUserNotificationCenter::ShownHandler handler;
  return handler;
}

void tellShown(const UNNotificationRequest* request) {
  if (request && shownHandler()) shownHandler()(*request);
}

// One answer decides everything: allowing gives Authorized with alert, badge and sound Enabled,
// refusing gives Denied with all three Disabled.
UNNotificationSettings decided(bool allow) {
  UNNotificationSetting each = allow ? UNNotificationSetting::Enabled : UNNotificationSetting::Disabled;
  return {allow ? UNAuthorizationStatus::Authorized : UNAuthorizationStatus::Denied, each, each, each};
}

}  // namespace

// The strong reference ends on return, so a caller locks delegate_ itself before using the raw
// pointer. The cast gives null for an object that does not derive from the delegate class.
UNUserNotificationCenterDelegate* UNUserNotificationCenter::callee() const {
  rt::Ref<rt::Object> d = delegate_.lock();
  return d ? dynamic_cast<UNUserNotificationCenterDelegate*>(d.get()) : nullptr;
}

std::optional<int64_t> UNUserNotificationCenter::present(UNNotificationRequest* request) {
  VOR_CHECK_MAIN_THREAD("notification center");
  // Shared with the completion, which the delegate may store and call after this method has
  // returned.
  auto shown = std::make_shared<std::optional<int64_t>>();
  // Keeps the delegate alive through the callback, even if the callback drops the last other
  // reference to it.
  rt::Ref<rt::Object> keep = delegate_.lock();
  UNUserNotificationCenterDelegate* d = callee();
  if (!d) return UNNotificationPresentationOptionNone;
  auto notification = rt::make<UNNotification>(rt::Ref<UNNotificationRequest>(request));
  rt::Ref<UNUserNotificationCenter> self(this);
  rt::Ref<UNNotificationRequest> keepRequest(request);
  d->userNotificationCenterWillPresentNotification(this, notification.get(), [self, shown, keepRequest](int64_t options) {
    ++self->completionCalls_;
    // The first answer wins; a later call has only raised the counter above.
    if (*shown) return;
    *shown = options;
    // Tests the alert bit alone: options 6 (sound and alert) report the request as shown, options
    // 3 (badge and sound) do not.
    if (options & UNNotificationPresentationOptionAlert) tellShown(keepRequest.get());
  });
  // Still empty if the delegate has not answered yet; a later answer reaches the shown handler but
  // not this caller.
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
    // An empty completion is queued too, because isPromptOpen judges by this list; settle skips
    // it.
    waitingForPrompt_.push_back(std::move(completion));
    if (!promptAnswer_) return;
    bool allow = *promptAnswer_;
    // settle locks the same non-recursive mutex, so holding it here would deadlock.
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
    // Status and list change under one lock, so a request made meanwhile either joins the list
    // before the swap or sees the decided status.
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

// Applies to later requests only; completions already waiting stay there until answerPrompt.
void UNUserNotificationCenter::setPromptAnswer(std::optional<bool> allow) {
  std::lock_guard<std::mutex> g(mutex_);
  promptAnswer_ = allow;
}

void UNUserNotificationCenter::getNotificationSettingsWithCompletionHandler(
    std::function<void(const UNNotificationSettings&)> completion) {
  if (!completion) return;
  rt::Ref<UNUserNotificationCenter> self(this);
  // The settings are read when the queued work runs, so a change made after the call can still
  // show up in the answer.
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
    // Written as a negated comparison so that NaN is refused along with zero and negative values.
    error = "time interval must be greater than 0";
  } else {
    std::erase_if(pending_, [&](const auto& r) {
      if (r->identifier != request->identifier) return false;
      // The replaced request's timer goes with it, so no entry in triggers_ outlives its request's
      // place in pending_.
      cancelTrigger(r.get());
      return true;
    });
    pending_.emplace_back(request);
    if (request->triggerKind == UNNotificationTriggerKind::TimeInterval) {
      rt::Ref<UNUserNotificationCenter> self(this);
      // The timer holds the request weakly; pending_ is what keeps it alive while it waits.
      rt::WeakRef<UNNotificationRequest> weak(request);
      triggers_[request] = vor::RunLoop::main().after(vor::seconds(request->timeInterval), [self, weak] {
        if (rt::Ref<UNNotificationRequest> r = weak.lock()) self->fire(r);
      });
    }
  }
  if (completion) completion(error);
}

// Finding no entry is normal: a push request gets no timer.
void UNUserNotificationCenter::cancelTrigger(const UNNotificationRequest* request) {
  auto it = triggers_.find(request);
  if (it == triggers_.end()) return;
  vor::RunLoop::main().cancel(it->second);
  triggers_.erase(it);
}

void UNUserNotificationCenter::fire(const rt::Ref<UNNotificationRequest>& request) {
  VOR_CHECK_MAIN_THREAD("notification center");
  // A request taken or replaced meanwhile is no longer this trigger's.
  auto it = std::find(pending_.begin(), pending_.end(), request);
  if (it == pending_.end()) return;
  // Needed when fireRequest runs ahead of the timer, which would otherwise still be scheduled.
  cancelTrigger(request.get());
  pending_.erase(it);
  // Dropping the oldest before the append keeps the list at 64: with 64 delivered, the first goes
  // and the new one becomes the last.
  if (delivered_.size() >= kMaxDeliveredRequests) delivered_.erase(delivered_.begin());
  // Both lists are updated before the delegate is called, so a delegate reading them in its
  // callback finds the request delivered.
  delivered_.push_back(request);
  // In the background the system shows it; the application hears of it only when the
  // user opens it.
  if (UIApplication::sharedApplication()->applicationState() == UIApplicationStateActive) {
    (void)present(request.get());
  } else {
    tellShown(request.get());
  }
}

void UNUserNotificationCenter::setShownHandler(ShownHandler handler) { shownHandler() = std::move(handler); }

bool UNUserNotificationCenter::fireRequest(const std::string& identifier) {
  VOR_CHECK_MAIN_THREAD("notification center");
  for (const auto& r : pending_) {
    if (identifier.empty() || r->identifier == identifier) {
      // Passes its own reference, since fire erases the element r refers to. Returning right after
      // also avoids stepping an invalidated iterator.
      fire(rt::Ref<UNNotificationRequest>(r));
      return true;
    }
  }
  return false;
}

namespace {

rt::Ref<UNNotificationRequest> takeFrom(std::vector<rt::Ref<UNNotificationRequest>>& list,
                                        const std::string& identifier) {
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (identifier.empty() || (*it)->identifier == identifier) {
      // Copied before the erase, which may drop the list's reference, the last one.
      rt::Ref<UNNotificationRequest> r = *it;
      list.erase(it);
      return r;
    }
  }
  return nullptr;
}

}  // namespace

rt::Ref<UNNotificationRequest> UNUserNotificationCenter::takePendingRequest(const std::string& identifier) {
  VOR_CHECK_MAIN_THREAD("notification center");
  rt::Ref<UNNotificationRequest> r = takeFrom(pending_, identifier);
  if (r) cancelTrigger(r.get());
  return r;
}

rt::Ref<UNNotificationRequest> UNUserNotificationCenter::takeDeliveredRequest(const std::string& identifier) {
  VOR_CHECK_MAIN_THREAD("notification center");
  // No trigger to cancel here: fire did that before the request was delivered.
  return takeFrom(delivered_, identifier);
}

void UNUserNotificationCenter::scheduleLocalNotification(UILocalNotification* notification) {
  VOR_CHECK_MAIN_THREAD("notification center");
  if (notification) legacy_.emplace_back(notification);
}

void UNUserNotificationCenter::resetForTesting() {
  delegate_ = nullptr;
  legacy_.clear();
  // The ids are kept only in this map, so the timers are cancelled before it is cleared.
  for (const auto& [request, id] : triggers_) vor::RunLoop::main().cancel(id);
  triggers_.clear();
  pending_.clear();
  delivered_.clear();
  completionCalls_ = 0;
  (void)waitIdleForTesting();
  // Taken only after the wait above, because queued settings work needs this mutex to finish.
  std::lock_guard<std::mutex> g(mutex_);
  settings_ = {};
  promptAnswer_ = true;
  // Completions still waiting for an answer are dropped without being called.
  waitingForPrompt_.clear();
  authorizationRequests_.clear();
}
