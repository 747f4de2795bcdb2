/*
 * Drives one shared notification center through three stages: without a delegate, with one that
 * answers twice, and with one that never answers. Each stage checks what present and respond
 * return. The stages must stay in this order, because the completion count is checked after the
 * first two, and the center is reset before and after so that no state carries over.
 */
#include "platform/notifications/UNUserNotificationCenter.h"

#include <gtest/gtest.h>

namespace {

// Calls each completion `calls` times.
class RepeatingDelegate : public rt::Object, public UNUserNotificationCenterDelegate {
 public:
  explicit RepeatingDelegate(int calls) : calls_(calls) {}
  void userNotificationCenterWillPresentNotification(UNUserNotificationCenter*, UNNotification*,
                                                     const std::function<void(int64_t)>& completion) override {
    // The repeated answer is 7, unlike the first, so a center that let later calls win would
    // return a different value.
    for (int i = 0; i < calls_; ++i) completion(i == 0 ? int64_t{UNNotificationPresentationOptionAlert} : int64_t{7});
  }
  void userNotificationCenterDidReceiveNotificationResponse(UNUserNotificationCenter*, UNNotificationResponse*,
                                                            const std::function<void()>& completion) override {
    for (int i = 0; i < calls_; ++i) completion();
  }

 private:
  int calls_;
};

rt::Ref<UNNotificationRequest> remote() {
  return rt::make<UNNotificationRequest>("r", rt::make<UNNotificationContent>(), UNNotificationTriggerKind::Push);
}

TEST(UNUserNotificationCenterTest, EachCompletionTakesEffectOnceWhateverTheDelegateDoes) {
  auto center = UNUserNotificationCenter::currentNotificationCenter();
  center->resetForTesting();
  // No delegate: the center completes itself, nothing shown.
  EXPECT_EQ(center->present(remote().get()), UNNotificationPresentationOptionNone);
  EXPECT_TRUE(center->respond(remote().get()));

  auto twice = rt::make<RepeatingDelegate>(2);
  center->setDelegate(twice.get());
  EXPECT_EQ(center->present(remote().get()), UNNotificationPresentationOptionAlert);  // the first answer stands
  EXPECT_TRUE(center->respond(remote().get()));
  // Two calls from present and two from respond: ignored repeats are counted, the delegate-less
  // completions are not.
  EXPECT_EQ(center->completionCallsForTesting(), 4);

  auto never = rt::make<RepeatingDelegate>(0);
  center->setDelegate(never.get());
  // nullopt means no answer came, which differs from the answer None.
  EXPECT_EQ(center->present(remote().get()), std::nullopt);
  EXPECT_FALSE(center->respond(remote().get()));

  never = nullptr;  // held weakly
  EXPECT_FALSE(center->delegate());
  center->resetForTesting();
}

}  // namespace
