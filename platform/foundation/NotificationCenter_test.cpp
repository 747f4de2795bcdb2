/*
 * Checks delivery order, removal, sender matching and threading, each test on a center of its own.
 * Handlers record what they hear in locals of the test, which are compared after the posts. The
 * last two tests post from other threads, so their shared counters and flags are atomic.
 */
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/testing/HangBound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace vor {
namespace {

// Bounds a hang of the other thread, never a speed: a loaded machine may leave a thread
// unscheduled for many seconds.
constexpr auto kHangBound = vor::kTestHangBound;

TEST(NotificationCenter, DeliversInRegistrationOrderAndSurvivesChangesDuringDelivery) {
  NotificationCenter c;
  std::vector<std::string> heard;
  // Only the addresses of these serve, as removal keys; the values are never read, so they stay
  // uninitialized.
  int a, b, d;  // observer keys
  bool addedD = false;
  c.addObserver(&a, "ping", nullptr, [&](const Notification& n) {
    heard.push_back("a:" + (n.userInfo.is_object() ? n.userInfo["k"].get<std::string>() : ""));
    c.removeObserver(&b, "ping");  // b's turn has not come yet
    // This handler runs on every "ping" while registered; without the flag it would add a second
    // "d", and the last round would hear "d" twice.
    if (!addedD) {
      addedD = true;
      c.addObserver(&d, "ping", nullptr, [&](const Notification&) { heard.push_back("d"); });
    }
  });
  c.addObserver(&b, "ping", nullptr, [&](const Notification&) { heard.push_back("b"); });
  // Same key but another name, so removing b for "ping" leaves this one to be heard in the second
  // round.
  c.addObserver(&b, "other", nullptr, [&](const Notification&) { heard.push_back("b-other"); });
  auto t = c.addObserver(&a, "ping", nullptr, [&](const Notification&) { heard.push_back("a2"); });

  c.post("ping", nullptr, Json{{"k", "1"}});
  EXPECT_EQ(heard, (std::vector<std::string>{"a:1", "a2"}));  // d only hears the next post

  heard.clear();
  c.removeObserver(t);
  c.post("ping");
  c.post("other");
  EXPECT_EQ(heard, (std::vector<std::string>{"a:", "d", "b-other"}));

  heard.clear();
  c.removeObserver(&a);  // every name
  c.removeObserver(&b);
  c.post("ping");
  c.post("other");
  EXPECT_EQ(heard, (std::vector<std::string>{"d"}));
}

TEST(NotificationCenter, HandlerMayRemoveItselfAndLaterOnes) {
  NotificationCenter c;
  int calls = 0;
  int self, later;
  c.addObserver(&self, "n", nullptr, [&](const Notification&) {
    ++calls;
    // Removal from inside the handler's own delivery must not wait for that delivery to end, or
    // this call would never return.
    c.removeObserver(&self);
    c.removeObserver(&later);
  });
  c.addObserver(&later, "n", nullptr, [&](const Notification&) { calls += 100; });
  c.post("n");
  c.post("n");
  // A second call of the first handler would give 2, and a call of the later one at least 100, so
  // 1 rules out both.
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenter, SenderFilterMatchesByIdentityAndDiesWithTheSender) {
  NotificationCenter c;
  auto s1 = rt::make<rt::Object>();
  auto s2 = rt::make<rt::Object>();
  std::vector<const rt::Object*> heard;
  int key;
  c.addObserver(&key, "n", s1.get(),
                [&](const Notification& n) { heard.push_back(n.object.get()); });

  // Neither another sender nor a post without one passes the filter.
  c.post("n", s2.get());
  c.post("n");
  c.post("n", s1.get());
  EXPECT_EQ(heard, (std::vector<const rt::Object*>{s1.get()}));

  // Drops the last strong reference; `heard` holds only raw addresses and keeps nothing alive.
  s1.reset();
  // Usually the very same address (outside sanitizers); it must not match either way.
  auto s3 = rt::make<rt::Object>();
  c.post("n", s3.get());
  EXPECT_EQ(heard.size(), 1u);
}

TEST(NotificationCenter, PostsFromTwoThreadsReachEveryHandler) {
  NotificationCenter c;
  constexpr int kPosts = 500;
  std::atomic<int> first{0}, second{0};
  int k1, k2;
  // Each post carries 1, so the sum equals the number of posts: 2 * 500 = 1000.
  c.addObserver(&k1, "n", nullptr, [&](const Notification& n) { first += n.userInfo.get<int>(); });
  c.addObserver(&k2, "n", nullptr, [&](const Notification&) { ++second; });
  auto poster = [&] {
    for (int i = 0; i < kPosts; ++i) c.post("n", nullptr, 1);
  };
  std::thread t1(poster), t2(poster);
  // Churn registrations meanwhile; they must not disturb the stable observers.
  for (int i = 0; i < 200; ++i) {
    int churn;
    c.addObserver(&churn, "n", nullptr, [](const Notification&) {});
    c.removeObserver(&churn);
  }
  t1.join();
  t2.join();
  EXPECT_EQ(first.load(), 2 * kPosts);
  EXPECT_EQ(second.load(), 2 * kPosts);
}

TEST(NotificationCenter, RemovalWaitsForADeliveryUnderWayOnAnotherThread) {
  NotificationCenter c;
  std::atomic<bool> entered{false}, removing{false}, finished{false};
  int key;
  c.addObserver(&key, "n", nullptr, [&](const Notification&) {
    // A handshake puts the removal inside the delivery: the handler reports that it has entered,
    // then stays until the main thread is about to remove it.
    entered = true;
    auto limit = std::chrono::steady_clock::now() + kHangBound;
    while (!removing && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    // Widen the window in which a removal that does not wait would return early.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    finished = true;
  });
  std::thread poster([&] { c.post("n"); });
  auto limit = std::chrono::steady_clock::now() + kHangBound;
  while (!entered && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_TRUE(entered);
  // Must be set before the removal, which blocks until the handler ends, while the handler waits
  // for this flag.
  removing = true;
  c.removeObserver(&key);
  // Checked before the join, so it can hold only because `removeObserver` itself waited.
  EXPECT_TRUE(finished);
  poster.join();
}

}  // namespace
}  // namespace vor
