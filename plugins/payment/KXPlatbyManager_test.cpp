/*
 * Drives the payment feature through a test application the way a page would, with calls by
 * feature name and action, and reads the answers back from the application's sink by callback id.
 * The feature's extension table mixes usable and unusable entries, so the first list shows which
 * of them become channels. Later calls depend on that list: a request made before it finds no
 * channel. WeChat's client is shared by the whole process, so the fixture resets it on both sides
 * of a test.
 */
#include "plugins/payment/KXPlatbyManager.h"

#include <gtest/gtest.h>

#include "core/testing/LMRTestApplication.h"
#include "core/app/LMRAppWindow.h"
#include "packages/wechat/WeChatClient.h"
#include "plugins/payment/KXWXPay.h"

namespace {

using vor::Json;

// The channel table sits under "extends" beside the feature's class name, which is where the
// manager looks for it.
Json paymentFeature(Json extends) {
  return {{"features", {{"Payment", {{"class", "KXPlatbyManager"}, {"extends", std::move(extends)}}}}}};
}

class KXPlatbyManagerTest : public ::testing::Test {
 protected:
  KXPlatbyManagerTest() {
    // Payment requests left in the shared client by an earlier test would break the count of
    // exactly one below.
    WeChatClient::shared().resetForTesting();
    // Must be in place before the first "getChannels": the WeChat channel reads its app id when it
    // is made.
    t_.app()->setInfoPlist({{"weixin", {{"appid", "wxdemo"}}}});
  }
  ~KXPlatbyManagerTest() override { WeChatClient::shared().resetForTesting(); }

  // An empty frame id stands for the main frame; a failed lookup gives null.
  rt::Ref<KXPlatbyManager> manager(const std::string& frame = {}) {
    auto p = t_.app()->feature()->pluginFor("Payment", frame.empty() ? t_.mainFrameID() : frame);
    return p.ok() ? rt::cast<KXPlatbyManager>(*p) : nullptr;
  }
  // Also checks that the callback was answered exactly once. With no answer it records the failure
  // and returns an empty value, so the test runs on instead of reading past the end.
  Json answer(const std::string& cb) {
    auto a = t_.sink().answersFor(cb);
    EXPECT_EQ(a.size(), 1u) << cb;
    return a.empty() ? Json() : Json{{"status", a.back().status}, {"message", a.back().message}};
  }

  // In name order the entries are base, none, num, plain, wxpay. "none" has no such class, 5 is
  // not a class name and KXPlugin is not a payment channel, which leaves two channels: base, then
  // wxpay.
  LMRTestApplication t_{paymentFeature(
      {{"wxpay", "KXWXPay"}, {"base", "KXPlatby"}, {"none", "NoSuchChannelClass"}, {"plain", "KXPlugin"}, {"num", 5}})};
};

const Json kOrder = {{"partnerid", "p"}, {"prepayid", "pp"}, {"package", "Sign=WXPay"}, {"noncestr", "n"}, {"sign", "s"}};

TEST_F(KXPlatbyManagerTest, ChannelsAreMadeAtTheFirstListInNameOrderAndOnlyThenFound) {
  // Before the list, even a configured channel is not found.
  ASSERT_TRUE(t_.call("Payment", "request", Json{"wxpay", kOrder, "early"}).ok());
  EXPECT_EQ(answer("early")["message"]["code"], -3);
  ASSERT_TRUE(t_.call("Payment", "requestOrder", Json{"wxpay", "early-order"}).ok());
  EXPECT_EQ(answer("early-order")["message"]["code"], -3);

  ASSERT_TRUE(t_.call("Payment", "getChannels", Json{"list"}).ok());
  // The plain KXPlatby entry comes first because "base" sorts before "wxpay"; it has no id or
  // description of its own.
  EXPECT_EQ(answer("list"), (Json{{"status", 1},
                                  {"message",
                                   {{{"description", ""}, {"id", ""}, {"serviceReady", true}},
                                    {{"description", "WeChat"}, {"id", "wxpay"}, {"serviceReady", true}}}}}));
  // Listed again: the same objects, not new ones.
  auto before = manager()->payServices();
  ASSERT_TRUE(t_.call("Payment", "getChannels", Json{"list2"}).ok());
  // Compares references, so channels made anew with equal contents would fail here.
  EXPECT_EQ(manager()->payServices(), before);
  EXPECT_EQ(before.at(1)->content(), "WeChat");

  // Letter case is ignored; an unknown or missing id is not supported.
  EXPECT_FALSE(t_.core()->isOauth_Pay_Share());
  ASSERT_TRUE(t_.call("Payment", "request", Json{"WXPAY", kOrder, "paid"}).ok());
  EXPECT_TRUE(t_.sink().answersFor("paid").empty()) << "in flight: answered when WeChat returns";
  EXPECT_TRUE(t_.core()->isOauth_Pay_Share());
  EXPECT_EQ(WeChatClient::shared().stateForTesting().payRequests.size(), 1u);
  // An unknown text, a number and a missing id all take the same path: no channel matches, so -3.
  for (Json id : {Json("alipay"), Json(7), Json()}) {
    ASSERT_TRUE(t_.call("Payment", "request", Json{id, kOrder, "unknown"}).ok());
    ASSERT_TRUE(t_.call("Payment", "addRequestListener", Json{id, "unknown-listener"}).ok());
  }
  for (const auto& a : t_.sink().answersFor("unknown")) EXPECT_EQ(a.message["code"], -3);
  // Three calls share one callback name, hence three answers. The counts matter because the loop
  // above would also pass with no answers at all.
  EXPECT_EQ(t_.sink().answersFor("unknown").size(), 3u);
  EXPECT_EQ(t_.sink().answersFor("unknown-listener").size(), 3u);

  // No receipt from a channel that has none, nor for an unknown one.
  for (Json id : {Json("wxpay"), Json("alipay"), Json()}) {
    auto r = t_.call("Payment", "appStoreReceipt", Json{id}, true);
    ASSERT_TRUE(r.ok());
    // The call itself succeeds; only its value is absent.
    EXPECT_FALSE(r->has_value());
  }
}

// Here the feature is a bare class name, so there is no table to read; the page still gets status
// 1 with an empty array.
TEST(KXPlatbyManagerNoChannels, WithoutAPaymentTableTheListIsEmpty) {
  LMRTestApplication t(Json{{"features", {{"Payment", "KXPlatbyManager"}}}});
  ASSERT_TRUE(t.call("Payment", "getChannels", Json{"list"}).ok());
  auto a = t.sink().answersFor("list");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].status, 1);
  EXPECT_EQ(a[0].message, Json::array());
}

TEST_F(KXPlatbyManagerTest, ClosingTheManagersFrameLetsEveryChannelGoOfIt) {
  ASSERT_TRUE(t_.call("Payment", "getChannels", Json{"list"}).ok());
  rt::Ref<KXPlatbyManager> m = manager();
  LMRAppWindow* window = t_.app()->appWindow();
  window->createFrame("Other", "other");
  // Called directly with a frame the manager does not belong to: the channels must keep the main
  // frame they got from "getChannels".
  m->onAppFrameWillClose(window->getFrameByID("Other").get());
  for (const auto& c : m->payServices()) EXPECT_EQ(c->JSFrameContextID(), t_.mainFrameID());
  // Now it is the manager's own frame, so the channels and the manager itself end with an empty
  // frame id.
  m->onAppFrameWillClose(window->getFrameByID(t_.mainFrameID()).get());
  for (const auto& c : m->payServices()) EXPECT_EQ(c->JSFrameContextID(), "");
  EXPECT_EQ(m->JSFrameContextID(), "");
}

TEST_F(KXPlatbyManagerTest, AChannelAnswersThroughTheFrameOfTheLastCall) {
  LMRAppWindow* window = t_.app()->appWindow();
  window->createFrame("Second", "second");
  ASSERT_TRUE(t_.call("Payment", "getChannels", Json{"list"}, false, "Second").ok());
  // The text is not JSON, so the channel refuses it at once and an answer exists without WeChat
  // having to return.
  ASSERT_TRUE(t_.call("Payment", "request", Json{"wxpay", "not an order", "bad"}, false, "Second").ok());
  auto a = t_.sink().answersFor("bad");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].webview, "Second");
  EXPECT_EQ(a[0].status, 2);
}

}  // namespace
