/*
 * Walks the shared push client through one whole life: refused before start, delivering while
 * started, still accepting events once its delegate has gone, and refused again after destroy. A
 * recorder turns each callback into a line of text, so a single comparison checks both content and
 * order.
 */
#include "packages/push/YonPushClient.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Must be an `rt::Object` for the client to hold it weakly, and a delegate for the client's
// dynamic cast to succeed.
class Recorder : public rt::Object, public YonPushClientDelegate {
 public:
  void pushClientDidRegisterClient(const std::string& id) override { events.push_back("client " + id); }
  void pushClientDidOccurError(const std::string& d) override { events.push_back("error " + d); }
  void pushClientDidReceivePayloadData(NSData* payload, const std::string& taskId, const std::string& messageId,
                                       bool offline, const std::string& appId) override {
    events.push_back("payload " + (payload ? std::string(payload->view()) : std::string("(none)")) + " " + taskId +
                     " " + messageId + (offline ? " offline " : " online ") + appId);
  }
  std::vector<std::string> events;
};

TEST(YonPushClientTest, DeliversOnlyWhileStartedAndToALiveDelegate) {
  YonPushClient& c = YonPushClient::shared();
  // The client is shared by the whole process, so its state is cleared here and again at the end.
  c.resetForTesting();
  auto r = rt::make<Recorder>();
  EXPECT_FALSE(c.registerClient("early"));
  EXPECT_FALSE(c.emitPassThrough("x", "t", "m", false, "a"));
  EXPECT_EQ(c.clientId(), "");

  c.start("app", "key", "secret", r.get(), {{"k", 1}});
  c.runBackgroundEnable(false);
  c.lbsLocationEnable(false, false);
  const uint8_t token[] = {1, 2};
  // The temporary data object dies with this statement; the client keeps its own copy of the
  // bytes, which is checked below.
  c.registerDeviceTokenData(rt::make<NSData>(token, 2).get());
  c.handleRemoteNotification({{"aps", {{"alert", "hi"}}}});
  EXPECT_TRUE(c.registerClient("cid-1"));
  // The real library calls back on its own threads.
  std::thread([&] { EXPECT_TRUE(c.emitPassThrough("{\"a\":1}", "t1", "m1", false, "app")); }).join();
  // The thread above has been joined, so the recorder needs no lock and the order of events is
  // fixed.
  EXPECT_TRUE(c.emitPassThrough(std::nullopt, "t2", "m2", true, "app"));
  EXPECT_TRUE(c.fail("lost"));
  EXPECT_EQ(r->events, (std::vector<std::string>{"client cid-1", "payload {\"a\":1} t1 m1 online app",
                                                 "payload (none) t2 m2 offline app", "error lost"}));
  YonPushClient::State s = c.stateForTesting();
  EXPECT_EQ(s.appId, "app");
  EXPECT_FALSE(s.backgroundEnabled);
  EXPECT_FALSE(s.locationEnabled);
  EXPECT_EQ(s.deviceToken, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(s.remoteNotifications.size(), 1u);
  EXPECT_EQ(c.clientId(), "cid-1");

  c.registerDeviceTokenData(nullptr);  // registration failed: no token
  EXPECT_FALSE(c.stateForTesting().deviceToken);
  r = nullptr;  // held weakly: nothing to call, still delivered
  // The result reflects the started flag, not whether a delegate was there to hear it.
  EXPECT_TRUE(c.registerClient("cid-2"));
  c.destroy();
  EXPECT_FALSE(c.emitPassThrough("x", "t", "m", false, "a"));
  c.resetForTesting();
}

}  // namespace
