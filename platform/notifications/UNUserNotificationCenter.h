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
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <functional>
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

  // --- the application's legacy local notifications ------------------------------------
  void scheduleLocalNotification(UILocalNotification* notification);
  const std::vector<rt::Ref<UILocalNotification>>& scheduledLocalNotificationsForTesting() const { return legacy_; }

  // How often a delegate called a completion, ignored calls included.
  int completionCallsForTesting() const { return completionCalls_; }
  // No delegate, records cleared.
  void resetForTesting();

 private:
  UNUserNotificationCenterDelegate* callee() const;

  rt::WeakRef<rt::Object> delegate_;
  std::vector<rt::Ref<UILocalNotification>> legacy_;
  int completionCalls_ = 0;
};
