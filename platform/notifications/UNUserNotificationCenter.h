// The user-notification center: the one place notifications reach the application.
//
// The simulated system drives it (`present`, `respond`): a notification arriving while
// the application is active is offered to the delegate (will-present), which answers
// through a completion with the presentation options it wants (badge 1, sound 2,
// alert 4); one the user opens reaches the delegate as a response (did-receive). Each
// completion takes effect exactly once per notification: a second call is ignored (a
// delegate that fans a callback out to several listeners may call it more than once),
// and without a delegate the center completes at once (will-present: nothing shown).
// What was shown, and the legacy local notifications the application scheduled, are
// recorded for tests.
//
// The delegate is held weakly; it is any runtime object, and hears the callbacks when
// it also derives from UNUserNotificationCenterDelegate.
//
// Permission: the user's settings (authorization status and the alert, badge and sound
// settings) are the simulated device's; asking for authorization while it is not
// determined shows the prompt, which the simulated user answers as configured ("allow"
// by default, or left open until `answerPrompt`). Settings and authorization answers
// arrive on the center's own queue, another thread, as the system's do.
//
// Requests: a local notification request (`addNotificationRequest`) waits in the
// pending list (a request of the same identifier replaces it) until its trigger fires:
// a timer on the main run loop, its interval after it was added (so real time in the
// program, virtual time in tests). Fired, it leaves the pending list for the delivered
// one (what the system shows) and, while the application is active, is offered to the
// delegate (will-present). The simulated system may fire one early (`fireRequest`) and
// the user opens a delivered or pending one (`takeDeliveredRequest`,
// `takePendingRequest`, then `respond`). A time-interval trigger of zero seconds or
// less is refused.
//
// Threads: main thread, except the settings (any thread, locked).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifications/UNNotification.h"
#include "runtime/Class.h"
#include "runtime/Ref.h"

class UNUserNotificationCenter;

enum : int64_t {
  UNNotificationPresentationOptionNone = 0,
  UNNotificationPresentationOptionBadge = 1,
  UNNotificationPresentationOptionSound = 2,
  UNNotificationPresentationOptionAlert = 4,
};

enum class UNAuthorizationStatus : int64_t { NotDetermined = 0, Denied = 1, Authorized = 2, Provisional = 3, Ephemeral = 4 };
enum class UNNotificationSetting : int64_t { NotSupported = 0, Disabled = 1, Enabled = 2 };

struct UNNotificationSettings {
  UNAuthorizationStatus authorizationStatus = UNAuthorizationStatus::NotDetermined;
  UNNotificationSetting alertSetting = UNNotificationSetting::NotSupported;
  UNNotificationSetting badgeSetting = UNNotificationSetting::NotSupported;
  UNNotificationSetting soundSetting = UNNotificationSetting::NotSupported;
};

class UNUserNotificationCenterDelegate {
 public:
  virtual ~UNUserNotificationCenterDelegate() = default;
  virtual void userNotificationCenterWillPresentNotification(UNUserNotificationCenter* center,
                                                             UNNotification* notification,
                                                             const std::function<void(int64_t options)>& completion) {
    (void)center;
    (void)notification;
    completion(UNNotificationPresentationOptionNone);
  }
  virtual void userNotificationCenterDidReceiveNotificationResponse(UNUserNotificationCenter* center,
                                                                    UNNotificationResponse* response,
                                                                    const std::function<void()>& completion) {
    (void)center;
    (void)response;
    completion();
  }
};

class UNUserNotificationCenter : public rt::Object {
  RT_DECLARE(UNUserNotificationCenter)

  static rt::Ref<UNUserNotificationCenter> currentNotificationCenter();

  rt::Ref<rt::Object> delegate() const { return delegate_.lock(); }
  void setDelegate(rt::Object* delegate) { delegate_ = delegate; }

  // --- the simulated system ----------------------------------------------------------
  // A notification arrives while the application is in the foreground: the delegate
  // chooses how it is shown. Returns the options it was shown with, or nothing when
  // the completion has not been called (yet).
  std::optional<int64_t> present(UNNotificationRequest* request);
  // The user opens a notification. Returns whether the completion was called.
  bool respond(UNNotificationRequest* request);

  // --- permission ------------------------------------------------------------------------
  // `completion(granted)` runs on the center's queue once the user has answered (at
  // once when the status is already determined).
  void requestAuthorizationWithOptions(int64_t options, std::function<void(bool granted)> completion);
  void getNotificationSettingsWithCompletionHandler(std::function<void(const UNNotificationSettings&)> completion);
  // The simulated user: how the prompt is answered (nothing: left open).
  void setPromptAnswer(std::optional<bool> allow);
  // Answers an open prompt; false when none is open.
  bool answerPrompt(bool allow);
  bool isPromptOpen() const;
  UNNotificationSettings settings() const;
  void setSettings(const UNNotificationSettings& settings);
  std::vector<int64_t> authorizationRequestsForTesting() const;
  // Waits (real time) until the center's queue has run every completion.
  bool waitIdleForTesting();

  // --- local notification requests ------------------------------------------------------
  // `completion(error)` runs before this returns: no error, or why the request was refused.
  void addNotificationRequest(UNNotificationRequest* request,
                              const std::function<void(const std::optional<std::string>& error)>& completion);
  const std::vector<rt::Ref<UNNotificationRequest>>& pendingRequests() const { return pending_; }
  // Removes and answers the pending request of that identifier (the first one with an
  // empty identifier), or null; its trigger will not fire.
  rt::Ref<UNNotificationRequest> takePendingRequest(const std::string& identifier);
  // Fires the pending request of that identifier ("" the first) now, as its trigger
  // would; false when there is none.
  bool fireRequest(const std::string& identifier);
  // Fired requests the user has not opened, oldest first (at most
  // kMaxDeliveredRequests: the system's list drops the oldest).
  static constexpr size_t kMaxDeliveredRequests = 64;
  const std::vector<rt::Ref<UNNotificationRequest>>& deliveredRequests() const { return delivered_; }
  // Removes and answers the delivered request of that identifier ("" the first), or null.
  rt::Ref<UNNotificationRequest> takeDeliveredRequest(const std::string& identifier);

  // --- the application's legacy local notifications ------------------------------------
  void scheduleLocalNotification(UILocalNotification* notification);
  const std::vector<rt::Ref<UILocalNotification>>& scheduledLocalNotificationsForTesting() const { return legacy_; }

  // Told of each notification the system shows the user: a fired one while the
  // application is in the background, or one the delegate presents with the alert
  // option. Process-wide; main thread.
  using ShownHandler = std::function<void(const UNNotificationRequest& request)>;
  static void setShownHandler(ShownHandler handler);

  // How often a delegate called a completion, ignored calls included.
  int completionCallsForTesting() const { return completionCalls_; }
  // No delegate, records cleared.
  void resetForTesting();

 private:
  UNUserNotificationCenterDelegate* callee() const;

  void settle(bool allow);
  // The trigger of a pending request: delivered, and offered while active.
  void fire(const rt::Ref<UNNotificationRequest>& request);
  void cancelTrigger(const UNNotificationRequest* request);

  rt::WeakRef<rt::Object> delegate_;
  std::vector<rt::Ref<UILocalNotification>> legacy_;
  std::vector<rt::Ref<UNNotificationRequest>> pending_;
  std::vector<rt::Ref<UNNotificationRequest>> delivered_;
  std::map<const UNNotificationRequest*, uint64_t> triggers_;  // main run loop work ids
  int completionCalls_ = 0;

  mutable std::mutex mutex_;  // the permission state below
  UNNotificationSettings settings_;
  std::optional<bool> promptAnswer_ = true;
  std::vector<std::function<void(bool)>> waitingForPrompt_;
  std::vector<int64_t> authorizationRequests_;
};
